#!/usr/bin/env python3
"""The test node end to end over TCP: ordinary bytes answered through the HELLO gate, an update
from a signed .update file with a dropped link resumed, START, and the flash file it saved."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

NODE, SIGN = sys.argv[1], sys.argv[2]
PREAMBLE = b"\x00\xF0\x4F\x55"


def frame(kind, seq, payload=b""):
    body = bytes([kind, seq]) + struct.pack("<H", len(payload)) + payload
    return PREAMBLE + body + struct.pack("<I", zlib.crc32(body))


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise SystemExit("node closed the link")
        data += chunk
    return data


def reply(sock):
    head = read_exact(sock, 8)
    assert head[:4] == PREAMBLE, head
    (length,) = struct.unpack("<H", head[6:8])
    rest = read_exact(sock, length + 4)
    payload, crc = rest[:length], struct.unpack("<I", rest[length:])[0]
    assert crc == zlib.crc32(head[4:] + payload), "bad CRC from node"
    return head[4], head[5], payload


def expect(cond, what):
    if not cond:
        raise SystemExit("test node: " + what)


with tempfile.TemporaryDirectory() as tmp:
    key, flash, update = (os.path.join(tmp, n) for n in ("key.pub", "flash.bin", "x.update"))
    image_a, image_b = os.path.join(tmp, "a.bin"), os.path.join(tmp, "b.bin")
    image = bytes((i * 7 + i // 256) & 0xFF for i in range(5000))
    for path in (image_a, image_b):
        with open(path, "wb") as f:
            f.write(image)
    subprocess.run([SIGN, "public-key", "--seed", "3", "--out", key], check=True)
    subprocess.run([SIGN, "update", "--seed", "3", "--version", "0.2.0", "--slot-a", image_a,
                    "--slot-b", image_b, "--out", update], check=True)
    with open(update, "rb") as f:
        data = f.read()
    expect(data[:8] == b"ORVUPDT1", "update file magic")
    entry_b = 12 + 152 + len(image)
    header_b = data[entry_b:entry_b + 152]
    expect(struct.unpack("<I", header_b[16:20])[0] == 0x100000, "second entry is slot B's")

    node = subprocess.Popen([NODE, "--port", "0", "--public-key", key, "--version", "0.1.0",
                             "--flash", flash], stdout=subprocess.PIPE, text=True)
    try:
        line = node.stdout.readline()
        expect(line.startswith("listening on 127.0.0.1:"), "first line: " + line)
        port = int(line.rsplit(":", 1)[1])

        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"1")
        expect(read_exact(s, 20) == b"21.5,45.0,1013,0,0,0", "record for '1'")
        # A 0x00 that leads nowhere is held, then released: the '1' behind it is answered.
        s.sendall(b"\x00\xF0")
        time.sleep(0.15)
        s.sendall(b"1")
        expect(read_exact(s, 20) == b"21.5,45.0,1013,0,0,0", "record after held bytes")

        s.sendall(frame(0x01, 5, b"ORVUPDAT"))
        kind, seq, payload = reply(s)
        expect((kind, seq, len(payload)) == (0x81, 5, 84), "HELLO_REPLY")
        expect(struct.unpack("<I", payload[10:14])[0] == 0x100000, "free slot B")
        s.sendall(frame(0x02, 6, header_b))
        expect(reply(s) == (0x82, 6, struct.pack("<I", 0)), "ACCEPT 0")
        body = data[entry_b + 152:entry_b + 152 + len(image)]
        for off in range(0, 2048, 256):
            s.sendall(frame(0x03, 7, struct.pack("<I", off) + body[off:off + 256]))
            expect(reply(s)[0] == 0x83, "ACK")
        s.close()  # the link drops mid-transfer

        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(frame(0x01, 8, b"ORVUPDAT"))
        kind, _, payload = reply(s)
        expect(struct.unpack("<I", payload[48:52])[0] == 2048, "held bytes after the drop")
        s.sendall(frame(0x02, 9, header_b))
        expect(reply(s) == (0x82, 9, struct.pack("<I", 2048)), "ACCEPT at the held offset")
        for off in range(2048, len(body), 256):
            s.sendall(frame(0x03, 10, struct.pack("<I", off) + body[off:off + 256]))
            expect(reply(s)[0] == 0x83, "ACK after resume")
        s.sendall(frame(0x04, 11))
        expect(reply(s)[0] == 0x84, "DONE")
        s.sendall(frame(0x05, 12))
        expect(reply(s)[0] == 0x85, "STARTING")
        line = node.stdout.readline()
        while line and not line.startswith("restarted"):
            line = node.stdout.readline()
        expect(line.strip() == "restarted: slot B version 0.2.0", "restart line: " + line)
        # Back in ordinary mode, as the new image.
        s.sendall(b"1")
        expect(read_exact(s, 20) == b"21.5,45.0,1013,0,0,0", "record after the update")
        s.close()
    finally:
        node.terminate()
        node.wait(timeout=10)
    with open(flash, "rb") as f:
        saved = f.read()
    expect(saved[0x100000:0x100000 + 152] == header_b, "header page in the saved flash")
    expect(saved[0x101000:0x101000 + len(image)] == image, "image in the saved flash")
    expect(saved[0x100100] != 0xFF, "trial page programmed by the restart")
print("test node: update, resume, start and the saved flash all as expected")
