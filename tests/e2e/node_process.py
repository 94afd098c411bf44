"""A node executable run as a user would: its console (stdout) and stderr read as they come,
its Bluetooth stand-in reached over loopback TCP."""

import os
import re
import signal
import socket
import subprocess
import threading
import time

LISTENING = re.compile(
    rb'^spp: "PicoW Serial ([0-9A-F:]{17})" listening on (\S+):(\d+) \(RFCOMM channel 1\)$',
    re.M)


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
    def __init__(self, binary, *args, stdout=subprocess.PIPE, close_stdout=False):
        """stdout: where the console goes (a pipe read by self.console by default);
        close_stdout: start the node with neither standard input nor standard output."""
        self.args = [binary, "--port", "0", *args]
        if close_stdout:
            stdout = subprocess.DEVNULL
        self.process = subprocess.Popen(
            self.args, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
            preexec_fn=(lambda: os.closerange(0, 2)) if close_stdout else None)
        self.console = Stream(self.process.stdout) if stdout == subprocess.PIPE else None
        self.stderr = Stream(self.process.stderr)
        found = self.stderr.wait_for(lambda d: LISTENING.search(d) is not None)
        match = LISTENING.search(found)
        if match is None:
            self.process.kill()
            raise AssertionError("no listening line; stderr was %r" % found)
        self.bd_address = match.group(1).decode()
        self.address = match.group(2).decode()
        self.port = int(match.group(3))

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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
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
