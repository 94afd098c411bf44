"""A node executable run as a user would: its console (stdout) and stderr read as they come,
its Bluetooth stand-in reached over loopback TCP. Every Python test that starts a node starts
it here."""

import os
import select
import signal
import socket
import subprocess
import threading
import time

from board_facts import listening_line

LISTENING = listening_line()
# A node loaded down by its neighbours may take a while; one that listens goes on at once.
LISTENING_TIMEOUT_S = 30.0
# More than any node writes before it listens.
_MAX_BYTES_BEFORE_LISTENING = 64 * 1024


def _listening_match(data):
    """The listening line's match among the whole lines of `data`, or None."""
    for line in data.split(b"\n")[:-1]:
        match = LISTENING.match(line)
        if match is not None:
            return match
    return None


def _read_until_listening(descriptor, timeout):
    """Reads a pipe byte by byte up to the end of the listening line and not a byte further;
    returns what it read."""
    seen = b""
    deadline = time.monotonic() + timeout
    while len(seen) < _MAX_BYTES_BEFORE_LISTENING:
        if seen.endswith(b"\n") and _listening_match(seen) is not None:
            break
        ready, _, _ = select.select([descriptor], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        byte = os.read(descriptor, 1)
        if not byte:
            break
        seen += byte
    return seen


class Stream:
    """Collects what a pipe delivers on a thread of its own, so tests can wait for text."""

    def __init__(self, pipe):
        self._data = bytearray()
        self._closed = False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._pump, args=(pipe,), daemon=True)
        self._thread.start()

    def _pump(self, pipe):
        descriptor = pipe.fileno()
        while True:
            chunk = os.read(descriptor, 4096)
            with self._changed:
                if not chunk:
                    self._closed = True
                    self._changed.notify_all()
                    return
                self._data += chunk
                self._changed.notify_all()

    def text(self):
        with self._changed:
            return bytes(self._data)

    def wait_for(self, predicate, timeout=5.0):
        """Waits until predicate(all bytes so far) is true; returns the bytes either way."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(bytes(self._data)) and not self._closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(left)
            return bytes(self._data)

    def wait_for_bytes(self, expected, timeout=5.0):
        return self.wait_for(lambda d: expected in d, timeout)

    def wait_closed(self, timeout=5.0):
        self._thread.join(timeout)


class Node:
    def __init__(self, binary, *args, stdout=subprocess.PIPE, close_stdout=False,
                 read_stderr=True):
        """stdout: where the console goes (a pipe read by self.console by default);
        close_stdout: start the node with neither standard input nor standard output;
        read_stderr: read standard error as it comes into self.stderr; if False, it is read up
        to the listening line and then left to the test (self.stderr_pipe), unread."""
        self.args = [binary, "--port", "0", *args]
        if close_stdout:
            stdout = subprocess.DEVNULL
        self.process = subprocess.Popen(
            self.args, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
            preexec_fn=(lambda: os.closerange(0, 2)) if close_stdout else None)
        self.console = Stream(self.process.stdout) if stdout == subprocess.PIPE else None
        self.stderr_pipe = self.process.stderr
        if read_stderr:
            self.stderr = Stream(self.process.stderr)
            found = self.stderr.wait_for(lambda d: _listening_match(d) is not None,
                                         LISTENING_TIMEOUT_S)
        else:
            self.stderr = None
            found = _read_until_listening(self.process.stderr.fileno(), LISTENING_TIMEOUT_S)
        match = _listening_match(found)
        if match is None:
            self.close()
            raise AssertionError("no listening line; stderr was %r" % found)
        self.bd_address = LISTENING.group(match, "bdAddress")
        self.address = LISTENING.group(match, "address")
        self.port = int(LISTENING.group(match, "port"))

    def connect(self):
        client = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return client

    def stderr_lines(self):
        return self.stderr.text().decode(errors="replace").splitlines()

    def wait_for_stderr_line(self, line, timeout=5.0):
        wanted = line.encode() + b"\n"
        self.stderr.wait_for(lambda d: d.startswith(wanted) or b"\n" + wanted in d, timeout)
        return line in self.stderr_lines()

    def stop(self, sig=signal.SIGINT, timeout=5.0):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def close(self):
        """Kills the node if it still runs and closes its pipes."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # The readers must have seen the end of their pipes before the pipes are closed: a
        # reader still looping would otherwise read from whatever descriptor the next node's
        # pipe is given under the same number, and take that node's listening line.
        for stream in (self.console, self.stderr):
            if stream is not None:
                stream.wait_closed()
        for pipe in (self.process.stdout, self.process.stderr):
            if pipe is not None:
                pipe.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def read_exactly(client, count, timeout=5.0):
    """Reads until `count` bytes have arrived or the node closes the connection."""
    client.settimeout(timeout)
    data = b""
    while len(data) < count:
        chunk = client.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def receive_exactly(client, count, timeout=5.0):
    """Reads `count` bytes, then checks briefly that nothing else follows."""
    data = read_exactly(client, count, timeout)
    client.settimeout(0.2)
    try:
        extra = client.recv(100)
    except socket.timeout:
        extra = b""
    return data + extra


def run(binary, *args, timeout=10):
    """Runs the executable to its end; returns (status, stdout, stderr)."""
    done = subprocess.run([binary, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr
