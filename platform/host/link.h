// The stand-in for the Bluetooth serial port: a TCP listener, one client at a time. Opening a
// connection is opening the RFCOMM channel; closing it closes the channel. The listener and
// the client are event sources of the board, registered when the port starts.
//
// A second client while one is served is accepted and closed at once, so it sees the
// connection end instead of hanging. A client that shuts down only its sending side is served
// until every byte it sent has been handled (so `printf 1 | nc -N` gets its record), then
// closed. The next client is taken only once the last one is wholly finished, the bytes of
// one that went away included, so no client is sent replies to another's requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::link {

bool listening();
uint16_t port();
// Nothing to do: the ring is empty, no client is knocking and no bytes wait on the socket.
bool idle();

// Bytes as though the client had sent them: each goes into the ring, or is dropped when 31
// wait already. Returns how many were queued; 0 before the port is started.
size_t inject(const uint8_t* bytes, size_t length);
// Bytes dropped because the ring was full, since the port started.
uint32_t droppedBytes();

}  // namespace host::link
