"""The node executables under faults and load, talked to over TCP as Bluetooth terminals
would: clients that vanish mid-request, a console nobody reads, floods, many short
connections and a long soak. Each test checks that every reply owed arrives whole, that
nothing is sent unasked, and that the process keeps its descriptors and memory.

The image under test is named by ORVANE_IMAGE and found at ORVANE_NODE; node_process comes
from the end-to-end tests (PYTHONPATH)."""

import os
import random
import re
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from board_facts import board_of
from node_process import Node, read_exactly

BINARY = os.environ.get("ORVANE_NODE", "")
IMAGE = os.environ.get("ORVANE_IMAGE", "")
FIXED_FIELDS = board_of(IMAGE)["layout"] == "FixedFieldsWithOutputs"

SOAK_ROUNDS = int(os.environ.get("ORVANE_SOAK_ROUNDS", "100000"))
CYCLES = int(os.environ.get("ORVANE_CONNECT_CYCLES", "1000"))
FLOOD_BYTES = 1 << 20

# A record in the image's layout, its numbers captured. Both hold for the node's default air.
LAYOUT = re.compile(rb"([- \d]\d\.\d,[ \d]\d\.\d, *\d{1,4}),[01],[01],[01]" if FIXED_FIELDS
                    else rb"((?: *-?\d+\.\d){3})")
# Growth of resident memory that still counts as flat: page-granular noise, not a leak.
FLAT_RSS_KB = 256
# Under AddressSanitizer freed memory sits in quarantine and stack frames live on the heap,
# so resident memory grows without a leak; there LeakSanitizer checks at the node's exit.
SANITIZED = os.environ.get("ORVANE_SANITIZED", "") not in ("", "0", "OFF")
# How long the node may take to close a connection its client has just closed.
SETTLE_S = 0.1


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def open_descriptors(pid):
    time.sleep(SETTLE_S)
    return len(os.listdir("/proc/%d/fd" % pid))


def reset(client):
    """Closes with SO_LINGER 0: the node sees a connection reset, not an orderly end."""
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()


def anything_more(client, wait):
    """What has arrived beyond what was read, waiting up to `wait` seconds for it."""
    client.settimeout(wait if wait > 0 else 0.0)
    try:
        return client.recv(4096)
    except (BlockingIOError, socket.timeout):
        return b""
    finally:
        client.settimeout(5.0)


class Collector:
    """Reads everything a client is sent, on a thread, so the node never waits on us."""

    def __init__(self, client):
        self.client = client
        self.data = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while True:
            try:
                chunk = self.client.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def close(self):
        # A thread blocked in recv() keeps the socket open past close(); shutdown() ends both.
        self.client.shutdown(socket.SHUT_RDWR)
        self.thread.join(5)
        self.client.close()

    def received(self):
        with self.lock:
            return bytes(self.data)

    def wait_for_length(self, length, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.received()) < length and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.received()


class NodeTest(unittest.TestCase):
    """Starts a node per test and learns the record it answers with, outputs off."""

    node_args = ()
    console = subprocess.PIPE

    def setUp(self):
        self.node = Node(BINARY, *self.node_args, stdout=self.console)
        self.addCleanup(self.node.__exit__, None, None, None)
        client = self.node.connect()
        client.sendall(b"1")
        client.settimeout(5)
        first = client.recv(100)
        client.close()
        self.assertIsNotNone(LAYOUT.fullmatch(first), first)
        self.record = first
        self.numbers = LAYOUT.fullmatch(first).group(1)

    def records_in(self, data):
        """The records `data` is made of, in order; fails on anything else."""
        one = re.compile(re.escape(self.numbers) + (rb",[01],[01],[01]" if FIXED_FIELDS else b""))
        records = []
        at = 0
        while at < len(data):
            match = one.match(data, at)
            self.assertIsNotNone(match, "not a record at offset %d: %r" % (at, data[at:at + 40]))
            records.append(match.group(0))
            at = match.end()
        return records

    def ask(self, client, times=1, extra_wait=0.0):
        """Sends "1" `times` times; returns the replies' bytes, and whatever else arrives
        within `extra_wait` seconds of them."""
        client.sendall(b"1" * times)
        return read_exactly(client, times * len(self.record)) + anything_more(client, extra_wait)

    def assert_memory_flat(self, before_kb, after_kb):
        if not SANITIZED:
            self.assertLessEqual(after_kb - before_kb, FLAT_RSS_KB)
        self.assertEqual(self.node.stop(), 0)  # and, sanitized, no leak reported at exit

    def assert_still_serving(self):
        client = self.node.connect()
        self.assertEqual(self.ask(client, 3), self.record * 3)
        client.close()
        self.assertIsNone(self.node.process.poll())


class ClientGoneBeforeItsReply(NodeTest):
    ROUNDS = 50

    def test_the_next_client_gets_every_reply_it_asks_for_and_nothing_else(self):
        for how, leave in (("close", socket.socket.close), ("reset", reset)):
            with self.subTest(client_ends_by=how):
                for _ in range(self.ROUNDS):
                    leaving = self.node.connect()
                    leaving.sendall(b"1")
                    leave(leaving)
                    # The newcomer dials at once, while the node may still be answering.
                    newcomer = self.node.connect()
                    # A reply to the one that left would come first, ahead of ours.
                    self.assertEqual(self.ask(newcomer, extra_wait=0.05), self.record)
                    newcomer.close()
                self.assert_still_serving()


class ConsoleReaderStops(NodeTest):
    ROUNDS = 200

    def setUp(self):
        self.read_end, write_end = os.pipe()
        self.console = write_end
        super().setUp()
        os.close(write_end)
        self.addCleanup(os.close, self.read_end)

    def timed_rounds(self, client):
        start = time.monotonic()
        for _ in range(self.ROUNDS):
            self.assertEqual(self.ask(client), self.record)
        return time.monotonic() - start

    def drain_console(self):
        os.set_blocking(self.read_end, False)
        data = b""
        while True:
            try:
                chunk = os.read(self.read_end, 65536)
            except BlockingIOError:
                return data
            if not chunk:
                return data
            data += chunk

    def test_the_link_is_served_at_full_speed_and_the_console_comes_back(self):
        client = self.node.connect()
        self.drain_console()
        reading = self.timed_rounds(client)
        self.drain_console()

        # Nobody reads from here on. Each round's echoes and record go into the pipe until it
        # is full; then one console write waits out the give-up time and the rest are dropped.
        filler = b"a" * 30 + b"1"
        held = 0.0
        for rounds in range(1, 5001):
            start = time.monotonic()
            client.sendall(filler)
            self.assertEqual(read_exactly(client, len(self.record)), self.record)
            held = time.monotonic() - start
            if held > 0.5:
                break
        self.assertGreater(held, 0.5, "the console never filled up")
        stalled = self.timed_rounds(client)

        stuck = self.drain_console()
        produced = rounds * (len(filler) * 3 + len(self.record) + 2)
        self.assertLess(len(stuck), produced, "no console output was dropped")
        client.sendall(b"b1")
        self.assertEqual(read_exactly(client, len(self.record)), self.record)
        time.sleep(0.05)
        back = self.drain_console()
        self.assertTrue(back.endswith(b"b\r\n1\r\n" + self.record + b"\r\n"), back[-80:])

        print("\n%s: console full after %d rounds, node held %.3f s; %d rounds took %.3f s "
              "reading, %.3f s stalled" % (IMAGE, rounds, held, self.ROUNDS, reading, stalled))
        self.assertLess(held, 1.5, "the node was held by the console too long")
        self.assertLess(stalled, 3 * reading + 0.2,
                        "link slower with the console stalled: %.3f s vs %.3f s for %d rounds"
                        % (stalled, reading, self.ROUNDS))


    def test_a_stop_ends_a_console_write_that_waits_for_the_reader(self):
        client = self.node.connect()
        filler = b"a" * 30 + b"1"
        # Fill the pipe until the console gives up on it.
        for _ in range(5000):
            start = time.monotonic()
            client.sendall(filler)
            self.assertEqual(read_exactly(client, len(self.record)), self.record)
            if time.monotonic() - start > 0.5:
                break
        # The reader takes a page: the console makes progress, fills it, and waits again.
        os.read(self.read_end, 4096)
        for _ in range(500):
            client.sendall(filler)
            client.settimeout(0.2)
            try:
                self.assertEqual(read_exactly(client, len(self.record), timeout=0.2),
                                 self.record)
            except socket.timeout:
                break  # the node is in the console's wait
        else:
            self.fail("the console never waited for its reader again")
        start = time.monotonic()
        self.assertEqual(self.node.stop(signal.SIGTERM), 0)
        self.assertLess(time.monotonic() - start, 0.5, "the stop waited for the console")


class Flood(NodeTest):
    QUIET_S = 0.5

    def records_on_console(self, console):
        """How many bytes the node took and how many records it printed, reading the console
        line by line as the node wrote it: each byte taken on a line of its own, a "1"
        followed by its record's line."""
        one = re.compile(re.escape(self.numbers) + (rb",[01],[01],[01]" if FIXED_FIELDS else b""))
        at = records = taken_count = 0
        while at < len(console):
            taken_count += 1
            self.assertEqual(console[at + 1:at + 3], b"\r\n", "echo line broken at %d" % at)
            taken = console[at]
            at += 3
            if taken == ord("1"):
                match = one.match(console, at)
                self.assertIsNotNone(match, "no record after a 1 at %d" % at)
                at = match.end()
                self.assertEqual(console[at:at + 2], b"\r\n")
                at += 2
                records += 1
        return taken_count, records

    def test_a_megabyte_of_random_bytes_then_a_request_is_answered(self):
        client = self.node.connect()
        collector = Collector(client)
        flood = random.Random(4).randbytes(FLOOD_BYTES)
        client.sendall(flood)
        # The node is done with the flood once console and client have both been quiet a while.
        last = None
        while last != (len(self.node.console.text()), len(collector.received())):
            last = (len(self.node.console.text()), len(collector.received()))
            time.sleep(self.QUIET_S)
        taken, printed = self.records_on_console(self.node.console.text())
        answered = printed - 1  # one was setUp's
        received = collector.received()
        self.assertEqual(len(received), answered * len(self.record),
                         "the flood's %d requests were not each answered once" % answered)
        self.records_in(received)

        client.sendall(b"3571")
        after = collector.wait_for_length(len(received) + len(self.record))
        time.sleep(0.05)
        self.assertEqual(collector.received()[len(received):], self.record)
        print("\n%s: %d-byte flood, %d bytes taken (the rest dropped by the full ring), %d "
              "requests among them answered, then the request after it"
              % (IMAGE, FLOOD_BYTES, taken - 1, answered))
        collector.close()
        self.assert_still_serving()


class StopDuringAFlood(NodeTest):
    """A client that sends commands and requests without pause and never reads its replies."""

    console = subprocess.DEVNULL

    def test_a_stop_ends_the_node_however_fast_the_client_sends(self):
        client = self.node.connect()
        stop = threading.Event()

        def flood():
            chunk = b"2345671" * 1000
            try:
                while not stop.is_set():
                    client.sendall(chunk)
            except OSError:
                pass  # the node has gone
        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        time.sleep(0.3)
        start = time.monotonic()
        status = self.node.stop(signal.SIGTERM)
        took = time.monotonic() - start
        stop.set()
        flooder.join(5)
        client.close()
        self.assertEqual(status, 0)
        self.assertLess(took, 1.0, "the stop waited on the flood")


class ConnectCycles(NodeTest):
    console = subprocess.DEVNULL

    def cycle(self):
        client = self.node.connect()
        reply = self.ask(client)
        # A client that closes and dials again at once may find the node still serving it, if
        # its close reaches the node after the new connection (loopback packets sent from two
        # processors can pass each other on a loaded machine), and is then rightly turned away
        # as a second client. Ending the way a careful peer does makes the next one welcome:
        # stop sending, and wait until the node has let go of this connection.
        client.shutdown(socket.SHUT_WR)
        client.settimeout(5.0)
        left_over = client.recv(100)
        client.close()
        return reply + left_over

    def test_a_thousand_connections_each_served_with_descriptors_and_memory_flat(self):
        pid = self.node.process.pid
        for _ in range(50):  # warm-up: whatever is allocated once is allocated now
            self.assertEqual(self.cycle(), self.record)
        fds_before, rss_before = open_descriptors(pid), resident_kb(pid)
        served = sum(self.cycle() == self.record for _ in range(CYCLES))
        fds_after, rss_after = open_descriptors(pid), resident_kb(pid)
        print("\n%s: %d of %d connections served; fds %d -> %d; VmRSS %d -> %d kB"
              % (IMAGE, served, CYCLES, fds_before, fds_after, rss_before, rss_after))
        self.assertEqual(served, CYCLES)
        self.assertEqual(fds_after, fds_before)
        self.assert_memory_flat(rss_before, rss_after)


class Soak(NodeTest):
    console = subprocess.DEVNULL

    def test_every_round_is_answered_whole_and_memory_stays_flat(self):
        pid = self.node.process.pid
        client = self.node.connect()
        size = len(self.record)
        for _ in range(1000):
            self.assertEqual(self.ask(client), self.record)
        rss_before = resident_kb(pid)
        bad = 0
        start = time.monotonic()
        for _ in range(SOAK_ROUNDS):
            client.sendall(b"1")
            reply = b""
            while len(reply) < size:
                chunk = client.recv(size - len(reply))
                if not chunk:
                    break
                reply += chunk
            bad += reply != self.record
            if not reply:
                break
        took = time.monotonic() - start
        rss_after = resident_kb(pid)
        self.assertEqual(anything_more(client, 0.2), b"", "sent unasked")
        print("\n%s: %d rounds in %.1f s, %d lost or malformed; VmRSS %d -> %d kB"
              % (IMAGE, SOAK_ROUNDS, took, bad, rss_before, rss_after))
        self.assertEqual(bad, 0)
        client.close()
        self.assert_memory_flat(rss_before, rss_after)


class ReconnectStorm(NodeTest):
    """Clients dialling in and leaving as fast as the node turns them over: each stops sending
    at once and waits for the node to close, or resets the connection."""

    console = subprocess.DEVNULL
    SECONDS = 3.0

    def test_clients_dialling_and_leaving_as_fast_as_they_can_leave_the_node_serving(self):
        pid = self.node.process.pid
        fds_before = open_descriptors(pid)
        cycles = 0
        deadline = time.monotonic() + self.SECONDS
        while time.monotonic() < deadline:
            client = self.node.connect()
            if cycles % 10 == 9:
                reset(client)
            else:
                client.shutdown(socket.SHUT_WR)
                self.assertEqual(client.recv(10), b"", "sent unasked")
                client.close()
            cycles += 1
        self.assert_still_serving()
        fds_after = open_descriptors(pid)
        print("\n%s: %d connections opened and dropped in %.0f s; fds %d -> %d"
              % (IMAGE, cycles, self.SECONDS, fds_before, fds_after))
        self.assertGreater(cycles, 100)
        self.assertEqual(fds_after, fds_before)
        self.assertEqual(self.node.stop(), 0)


class SignalStorm(NodeTest):
    """SIGUSR1 as fast as it can be sent, the environment file rewritten between two airs,
    while a client asks for records: every reply whole, the node never stopped or held."""

    console = subprocess.DEVNULL
    SIGNALS = 5000

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "air.txt")
        with open(self.path, "w") as f:
            f.write("humidity 45\n")
        self.node_args = ("--environment-file", self.path)
        super().setUp()

    def test_every_request_is_answered_whole_through_the_storm(self):
        pid = self.node.process.pid
        fds_before, rss_before = open_descriptors(pid), resident_kb(pid)
        client = self.node.connect()
        stop = threading.Event()
        answered = [0]
        bad = []

        def ask():
            while not stop.is_set():
                client.sendall(b"1")
                reply = read_exactly(client, len(self.record))
                if LAYOUT.fullmatch(reply) is None:
                    bad.append(reply)
                    return
                answered[0] += 1
        asker = threading.Thread(target=ask, daemon=True)
        asker.start()
        for i in range(self.SIGNALS):
            if i % 100 == 0:
                with open(self.path + ".new", "w") as f:
                    f.write("humidity %d\n" % (40 + (i // 100) % 2 * 10))
                os.replace(self.path + ".new", self.path)
            self.node.process.send_signal(signal.SIGUSR1)
        time.sleep(0.2)
        stop.set()
        asker.join(10)
        self.assertFalse(asker.is_alive(), "a request went unanswered")
        self.assertEqual(bad, [])
        self.assertGreater(answered[0], 0)
        client.close()
        self.assertIsNone(self.node.process.poll())
        fds_after, rss_after = open_descriptors(pid), resident_kb(pid)
        print("\n%s: %d SIGUSR1 while %d requests were answered; fds %d -> %d; VmRSS %d -> %d kB"
              % (IMAGE, self.SIGNALS, answered[0], fds_before, fds_after, rss_before, rss_after))
        self.assertEqual(fds_after, fds_before)
        self.assert_memory_flat(rss_before, rss_after)


def processor_ns(pid):
    """Processor time the process has used, from the scheduler's own account."""
    with open("/proc/%d/schedstat" % pid) as schedstat:
        return int(schedstat.read().split()[0])


class Idle(NodeTest):
    """An idle node sleeps until a client, a signal or a deadline needs it: it takes next to no
    processor time, with a client connected and with none (the chip's loop spins; the host
    must not)."""

    console = subprocess.DEVNULL
    SECONDS = 1.0
    # A node woken every millisecond takes 2 to 3 % of a core; one that sleeps, about nothing.
    MAX_SHARE = 0.002

    def share_over(self, seconds):
        pid = self.node.process.pid
        before = processor_ns(pid)
        time.sleep(seconds)
        return (processor_ns(pid) - before) / 1e9 / seconds

    def test_an_idle_node_takes_no_processor_time(self):
        time.sleep(SETTLE_S)
        alone = self.share_over(self.SECONDS)
        client = self.node.connect()
        self.assertEqual(self.ask(client), self.record)
        connected = self.share_over(self.SECONDS)
        print("\n%s: idle %.3f %% of a core with no client, %.3f %% with one connected"
              % (IMAGE, 100 * alone, 100 * connected))
        self.assertLess(alone, self.MAX_SHARE)
        self.assertLess(connected, self.MAX_SHARE)
        # And it wakes at once when asked.
        self.assertEqual(self.ask(client), self.record)
        client.close()


class Exposure(unittest.TestCase):
    def listening_sockets(self, pid):
        """(address, port) of every socket of the process in the LISTEN state, any family."""
        inodes = set()
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        found = []
        for table in ("tcp", "tcp6"):
            with open("/proc/net/" + table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    if fields[9] in inodes and fields[3] == "0A":  # TCP_LISTEN
                        address, port = fields[1].split(":")
                        found.append((address, int(port, 16)))
        return found, len(inodes)

    def test_by_default_the_only_socket_listens_on_loopback(self):
        with Node(BINARY) as node:
            listening, sockets = self.listening_sockets(node.process.pid)
            self.assertEqual(listening, [("0100007F", node.port)])  # 127.0.0.1, little-endian
            self.assertEqual(sockets, 1)
            self.assertEqual(len(node.stderr_lines()), 1, node.stderr_lines())  # no warning

    def test_only_a_non_loopback_address_is_warned_about(self):
        for address, warned in (("127.0.0.1", False), ("127.0.0.2", False), ("0.0.0.0", True)):
            with self.subTest(listen=address), Node(BINARY, "--listen", address) as node:
                warnings = [line for line in node.stderr_lines() if "warning" in line]
                self.assertEqual(len(warnings), 1 if warned else 0, node.stderr_lines())
                if warned:
                    self.assertIn("anyone who can reach it can switch the outputs", warnings[0])


if __name__ == "__main__":
    unittest.main()
