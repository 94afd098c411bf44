"""The node executables end to end: started as a user would, talked to over TCP as a
Bluetooth terminal would, console and --trace lines read from the process.

The image under test is named by ORVANE_IMAGE and found at ORVANE_NODE."""

import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from board_facts import board_of
from node_process import Node, read_exactly, receive_exactly, run

BINARY = os.environ.get("ORVANE_NODE", "")
IMAGE = os.environ.get("ORVANE_IMAGE", "")

BOARD = board_of(IMAGE)
# Output pins: output 1 ("2"/"3"), 2 ("4"/"5"), 3 ("6"/"7"), and their set-up order.
OUTPUTS = tuple(BOARD["outputPins"])
SETUP_ORDER = tuple(BOARD["outputSetupOrder"])
LAYOUT = BOARD["layout"]
# The record of a node without a sensor, by record layout.
ABSENT_SENSOR_RECORD = {
    "FixedFieldsWithOutputs": b" 0.0, 0.0,   0,0,0,0",
    "NumbersRunTogether": b" 0.0 0.0 0.0",
}[LAYOUT]


def air(temperature, humidity, pressure):
    return ["--temperature", str(temperature), "--humidity", str(humidity),
            "--pressure", str(pressure)]


class CommandLine(unittest.TestCase):
    def test_help_lists_the_options_and_exits_0(self):
        status, out, err = run(BINARY, "--help")
        self.assertEqual(status, 0)
        for option in (b"--port", b"--listen", b"--bd-addr", b"--temperature", b"--humidity",
                       b"--pressure", b"--no-sensor", b"--chip-id", b"--trace",
                       b"--environment-file", b"--help"):
            self.assertIn(option, out)
        # A file rewritten in place can be read half-written; a rename replaces it whole.
        self.assertIn(b"renaming", out)
        self.assertEqual(err, b"")

    def test_bad_arguments_give_one_line_and_status_2(self):
        cases = [
            ["--port", "x"],
            ["--port", "70000"],
            ["--bogus"],
            ["--temperature", "200"],
            ["--humidity"],
            ["--listen", "nowhere"],
            ["--chip-id", "0x1FF"],
            ["--chip-id", "0x0x60"],
            ["--bd-addr", "1:2:3"],
            ["--environment-file", "/nonexistent/air.txt"],
            ["--listen", "224.0.0.1"],
            ["--listen", "255.255.255.255"],
            ["--listen", "ff02::1"],
            ["--temperature", "0x10"],
            ["--temperature", "1e-400"],
            ["--pressure", "29999.99"],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = run(BINARY, *args)
                self.assertEqual(status, 2)
                self.assertEqual(out, b"")
                lines = err.decode().splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(IMAGE + ": "), lines[0])

    def test_a_port_in_use_gives_one_line_and_status_2(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            status, out, err = run(BINARY, "--port", str(port))
        self.assertEqual(status, 2)
        self.assertEqual(err.decode(), "%s: port 127.0.0.1:%d is in use\n" % (IMAGE, port))

    def test_a_second_node_on_the_same_port_is_refused(self):
        with Node(BINARY) as first:
            status, _, err = run(BINARY, "--port", str(first.port))
            self.assertEqual(status, 2)
            self.assertIn(b"is in use", err)
            self.assertEqual(first.stop(), 0)

    def test_sigint_and_sigterm_end_the_node_with_status_0(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), Node(BINARY) as node:
                client = node.connect()
                client.sendall(b"2")
                node.console.wait_for_bytes(b"2\r\n")
                self.assertEqual(node.stop(sig), 0)
                client.close()

    def test_listening_line_names_the_board_and_the_real_port(self):
        with Node(BINARY, "--bd-addr", "0a:1b:2c:3d:4e:5f") as node:
            self.assertEqual(node.bd_address, "0A:1B:2C:3D:4E:5F")
            self.assertEqual(node.address, "127.0.0.1")
            self.assertNotEqual(node.port, 0)
            self.assertEqual(node.stderr_lines(),
                             ['spp: "PicoW Serial 0A:1B:2C:3D:4E:5F" listening on '
                              '127.0.0.1:%d (RFCOMM channel 1)' % node.port])

    def test_a_node_that_ends_before_it_listens_fails_the_start_at_once(self):
        for read_stderr in (True, False):
            with self.subTest(read_stderr=read_stderr):
                start = time.monotonic()
                with self.assertRaisesRegex(AssertionError, "no listening line.*--temperature"):
                    Node(BINARY, "--temperature", "200", read_stderr=read_stderr)
                self.assertLess(time.monotonic() - start, 5.0)

    def test_a_non_loopback_address_is_warned_about(self):
        with Node(BINARY, "--listen", "0.0.0.0") as node:
            lines = node.stderr_lines()
            self.assertEqual(len(lines), 2, lines)
            self.assertIn("0.0.0.0", lines[0])
            self.assertIn("anyone who can reach it can switch the outputs", lines[0])
            self.assertEqual(node.address, "0.0.0.0")


class Link(unittest.TestCase):
    def test_trace_shows_the_outputs_set_up_then_the_listener(self):
        with Node(BINARY, "--trace") as node:
            lines = node.stderr_lines()
            self.assertEqual(lines[:3], ["gpio GP%d OUTPUT" % pin for pin in SETUP_ORDER])
            self.assertTrue(lines[3].startswith('spp: "PicoW Serial'))
            self.assertEqual(len(lines), 4)

    def test_commands_are_echoed_and_traced_and_nothing_is_sent_back(self):
        with Node(BINARY, "--trace") as node:
            client = node.connect()
            client.sendall(b"23a\r\n")
            node.console.wait_for_bytes(b"\n\r\n")
            self.assertEqual(node.console.text(), b"2\r\n3\r\na\r\n\r\r\n\n\r\n")
            client.close()
            self.assertTrue(node.wait_for_stderr_line("spp: disconnected"))
            self.assertEqual(node.stderr_lines()[4:], [
                "spp: connected",
                "gpio GP%d HIGH" % OUTPUTS[0],
                "gpio GP%d LOW" % OUTPUTS[0],
                "spp: disconnected",
            ])
            self.assertEqual(node.stop(), 0)

    def test_a_client_can_come_back_and_a_second_one_is_closed_at_once(self):
        with Node(BINARY, "--trace") as node:
            first = node.connect()
            first.sendall(b"4")
            node.console.wait_for_bytes(b"4\r\n")
            intruder = node.connect()
            intruder.settimeout(5)
            self.assertEqual(intruder.recv(10), b"")  # closed by the node
            first.close()
            self.assertTrue(node.wait_for_stderr_line("spp: disconnected"))
            again = node.connect()
            again.sendall(b"5")
            node.console.wait_for_bytes(b"5\r\n")
            self.assertTrue(node.wait_for_stderr_line("gpio GP%d LOW" % OUTPUTS[1]))
            self.assertIn("spp: refused a second client", node.stderr_lines())
            again.close()

    def test_a_console_nobody_reads_any_more_does_not_stop_the_node(self):
        read_end, write_end = os.pipe()
        try:
            with Node(BINARY, stdout=write_end) as node:
                os.close(write_end)
                write_end = None
                os.close(read_end)  # the console's reader is gone
                read_end = None
                client = node.connect()
                client.sendall(b"21")
                record = client.recv(100)
                self.assertGreater(len(record), 10)
                self.assertIsNone(node.process.poll())
                self.assertEqual(node.stop(), 0)
        finally:
            for fd in (read_end, write_end):
                if fd is not None:
                    os.close(fd)

    def test_a_node_started_without_a_console_keeps_the_link_to_records(self):
        with Node(BINARY, "--no-sensor", close_stdout=True) as node:
            client = node.connect()
            client.sendall(b"a1")
            record = ABSENT_SENSOR_RECORD
            self.assertEqual(receive_exactly(client, len(record)), record)
            self.assertEqual(node.stop(), 0)


class Measurement(unittest.TestCase):
    # Records per record layout for (temperature C, humidity %, pressure Pa, commands before
    # "1"). The simulated chip reports the nearest value its 16-bit codes at x1 can give: within
    # 0.005 C, 0.0065 % and 1.51 Pa of the value asked for. The run-together layout prints
    # pressure in Pa with one decimal, so there the record shows that nearest value (101325 Pa at 23.46 C
    # reads 101325.41). Every test connects as soon as the listening line appears: the link
    # must not answer before the sensor's first conversion.
    CASES = {
        "FixedFieldsWithOutputs": [
            ((23.46, 45.2, 101325), b"26", b"23.5,45.2,1013,1,0,1"),
            ((-12.34, 100, 98760), b"", b"-12.,100., 988,0,0,0"),
            ((-0.04, 45.2, 101325), b"4", b"-0.0,45.2,1013,0,1,0"),
            ((-5.25, 45.2, 101325), b"", b"-5.3,45.2,1013,0,0,0"),
            ((23.46, 45.2, 98765.43), b"2", b"23.5,45.2, 988,1,0,0"),
        ],
        "NumbersRunTogether": [
            ((23.46, 45.2, 101325), b"26", b"23.545.2101325.4"),
            ((-12.34, 45.2, 98765.43), b"", b"-12.45.298766.4"),
            ((23.4, 100, 101325), b"", b"23.4100.101324.4"),
            ((-0.04, 45.2, 101325), b"", b"-0.045.2101325.8"),
            ((-5.25, 45.2, 101325), b"", b"-5.345.2101324.3"),
        ],
    }[LAYOUT]

    def test_records_byte_for_byte_on_the_link_and_the_console(self):
        for (t, h, p), before, record in self.CASES:
            with self.subTest(air=(t, h, p), before=before), Node(BINARY, *air(t, h, p)) as node:
                client = node.connect()
                client.sendall(before + b"1")
                self.assertEqual(receive_exactly(client, len(record)), record)
                console = b"".join(bytes([c]) + b"\r\n" for c in before) + b"1\r\n" + record + b"\r\n"
                self.assertEqual(node.console.wait_for_bytes(record + b"\r\n"), console)
                client.close()

    def test_absent_sensor_gives_zeros(self):
        record = ABSENT_SENSOR_RECORD
        for args in (["--no-sensor"], ["--chip-id", "0x55"]):
            with self.subTest(args=args), Node(BINARY, *args) as node:
                client = node.connect()
                client.sendall(b"1")
                self.assertEqual(receive_exactly(client, len(record)), record)
                client.close()

    def test_two_requests_in_a_row_are_answered_whole_one_after_the_other(self):
        (t, h, p), _, expected = self.CASES[1]
        with Node(BINARY, *air(t, h, p)) as node:
            client = node.connect()
            client.sendall(b"11")
            self.assertEqual(receive_exactly(client, 2 * len(expected)), expected * 2)
            node.console.wait_for_bytes(b"1\r\n" + expected + b"\r\n1\r\n" + expected + b"\r\n")
            self.assertEqual(node.console.text(), (b"1\r\n" + expected + b"\r\n") * 2)

    def test_a_client_gone_before_its_reply_leaves_the_console_copy_and_the_loop_going(self):
        (t, h, p), _, expected = self.CASES[1]
        with Node(BINARY, "--trace", *air(t, h, p)) as node:
            client = node.connect()
            client.sendall(b"1")
            client.close()
            node.console.wait_for_bytes(b"1\r\n" + expected + b"\r\n")
            self.assertTrue(node.wait_for_stderr_line("spp: disconnected"))
            again = node.connect()
            again.sendall(b"1")
            self.assertEqual(receive_exactly(again, len(expected)), expected)
            self.assertEqual(node.stop(), 0)

    def test_a_client_that_stops_sending_still_gets_its_record(self):
        (t, h, p), _, expected = self.CASES[1]
        with Node(BINARY, *air(t, h, p)) as node:
            client = node.connect()
            client.sendall(b"1")
            client.shutdown(socket.SHUT_WR)  # as `printf 1 | nc -N` does
            self.assertEqual(receive_exactly(client, len(expected) + 1), expected)

    def test_the_air_can_change_while_the_node_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "air.txt")
            with open(path, "w") as f:
                f.write("temperature 23.46\nhumidity 45.2\npressure 98765.43\n")
            with Node(BINARY, "--trace", "--environment-file", path) as node:
                client = node.connect()
                client.sendall(b"1")
                first = receive_exactly(client, 15)
                with open(path, "w") as f:
                    f.write("# colder now\ntemperature -5.25\n")
                node.process.send_signal(signal.SIGUSR1)
                self.assertTrue(node.wait_for_stderr_line(
                    "bme280: environment -5.25 C, 45.2 %, 98765.4 Pa"))
                time.sleep(0.05)  # a few normal-mode periods: a fresh conversion
                client.sendall(b"1")
                second = receive_exactly(client, 15)
                self.assertTrue(first.startswith(b"23.5"), first)
                self.assertTrue(second.startswith(b"-5.3"), second)

                with open(path, "w") as f:
                    f.write("temperature hot\n")
                node.process.send_signal(signal.SIGUSR1)
                node.stderr.wait_for_bytes(b"the air stays as it was")
                self.assertIn("line 1: 'hot' is not a number", node.stderr.text().decode())
                client.sendall(b"1")
                self.assertTrue(receive_exactly(client, 15).startswith(b"-5.3"))
                self.assertEqual(node.stop(), 0)


GOOD_AIR = "temperature 23.46\nhumidity 45.2\npressure 98765.43\n"


def make_directory(path):
    os.mkdir(path)


def make_fifo(path):
    os.mkfifo(path)


def make_zero_link(path):
    os.symlink("/dev/zero", path)


def make_writer(content):
    def make(path):
        with open(path, "wb") as f:
            f.write(content)
    return make


def make_sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.truncate(size)
    return make


class EnvironmentFile(unittest.TestCase):
    """Files the node refuses: at start it exits with status 2 and one line; on SIGUSR1 it says
    why in one line and keeps the air it had. None of them may hold the node."""

    BAD_FILES = [
        ("directory", make_directory, "is a directory, not a regular file"),
        ("fifo", make_fifo, "is a FIFO, not a regular file"),
        ("link to /dev/zero", make_zero_link, "is a character device, not a regular file"),
        ("too large", make_writer(b"# " + b"x" * 5000 + b"\n"), "is larger than 4096 bytes"),
        ("200 MB", make_sparse(200 << 20), "is larger than 4096 bytes"),
        ("missing", lambda path: None, "cannot be read: No such file or directory"),
        ("not a number", make_writer(b"temperature hot\n"), "line 1: 'hot' is not a number"),
        ("hex", make_writer(b"temperature 0x10\n"), "line 1: '0x10' is not a number"),
        ("out of range", make_writer(b"pressure 29999.99\n"),
         "line 1: pressure 29999.99 Pa is outside the sensor's range 30000 to 110000 Pa"),
        ("a NUL byte", make_writer(b"temperature 2\x000\n"), "line 1: holds a byte that is not text"),
        ("unknown quantity", make_writer(b"wind 3\n"), "line 1: unknown quantity 'wind'"),
        # Caught while being written: what is there so far would read as good air.
        ("half-written line", make_writer(b"temperature 23.46\nhumidity 4"),
         "line 2: has no line end, so the file may be half-written (write it whole elsewhere,"
         " then rename it over this one)"),
        ("one line, no line end", make_writer(b"temperature 2"),
         "line 1: has no line end, so the file may be half-written (write it whole elsewhere,"
         " then rename it over this one)"),
    ]

    def test_a_bad_file_at_start_gives_one_line_and_status_2(self):
        for name, make, said in self.BAD_FILES:
            with self.subTest(file=name), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "air.txt")
                make(path)
                start = time.monotonic()
                status, out, err = run(BINARY, "--environment-file", path, timeout=5)
                self.assertLess(time.monotonic() - start, 2.0)
                self.assertEqual(status, 2)
                self.assertEqual(out, b"")
                lines = err.decode(errors="replace").splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(IMAGE + ": environment file " + path), lines[0])
                self.assertIn(said, lines[0])

    def test_a_bad_file_on_reload_is_refused_and_the_air_stays(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "air.txt")
            with open(path, "w") as f:
                f.write(GOOD_AIR)
            with Node(BINARY, "--environment-file", path) as node:
                client = node.connect()
                client.sendall(b"1")
                before = receive_exactly(client, 15)
                self.assertTrue(before.startswith(b"23.5"), before)
                for name, make, said in self.BAD_FILES:
                    with self.subTest(file=name):
                        if os.path.isdir(path) and not os.path.islink(path):
                            os.rmdir(path)
                        elif os.path.lexists(path):
                            os.unlink(path)
                        make(path)
                        refusals = node.stderr.text().count(b"the air stays as it was")
                        node.process.send_signal(signal.SIGUSR1)
                        node.stderr.wait_for(
                            lambda d: d.count(b"the air stays as it was") > refusals)
                        last = node.stderr_lines()[-1]
                        self.assertEqual(
                            last, "%s: environment file %s%s%s; the air stays as it was"
                            % (IMAGE, path, ", " if said.startswith("line") else " ", said))
                        client.sendall(b"1")
                        self.assertEqual(receive_exactly(client, 15), before)
                self.assertEqual(node.stop(), 0)


class StuckStandardError(unittest.TestCase):
    """Standard error goes to a pipe nobody reads: the node must go on serving, drop what does
    not fit, say how much it dropped once the reader is back, and still stop on a signal."""

    def setUp(self):
        self.node = Node(BINARY, *self.extra_args(), stdout=subprocess.DEVNULL,
                         read_stderr=False)
        self.addCleanup(self.cleanUp)
        self.process = self.node.process
        self.stderr = self.node.stderr_pipe.fileno()
        self.client = self.node.connect()
        self.client.sendall(b"1")
        self.record = self.client.recv(100)
        # From here on nobody reads standard error.

    def extra_args(self):
        return ["--trace"]

    def provoke_one_line(self):
        """Makes the node write one more line; returns it."""
        self.client.sendall(b"2")
        return "gpio GP%d HIGH" % OUTPUTS[0]

    def cleanUp(self):
        if hasattr(self, "client"):
            self.client.close()
        self.node.close()

    def fill_standard_error(self):
        """Rounds of ten output commands and a request, far more trace than pipe and queue
        hold; returns the slowest round."""
        slowest = 0.0
        for _ in range(1000):
            start = time.monotonic()
            self.client.sendall(b"23" * 15 + b"1")
            self.assertEqual(read_exactly(self.client, len(self.record)), self.record)
            slowest = max(slowest, time.monotonic() - start)
        return slowest

    def test_the_link_is_served_and_a_stop_ends_the_node(self):
        slowest = self.fill_standard_error()
        self.assertLess(slowest, 0.5, "standard error held the node")
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(5), 0)
        self.assertLess(time.monotonic() - start, 1.0)

    def test_the_reader_is_told_how_many_lines_it_missed(self):
        self.fill_standard_error()
        read = bytearray()
        done = threading.Event()

        def pump():
            while not done.is_set():
                chunk = os.read(self.stderr, 65536)
                if not chunk:
                    return
                read.extend(chunk)
        reader = threading.Thread(target=pump, daemon=True)
        reader.start()
        deadline = time.monotonic() + 5
        while b"dropped while nobody read it" not in read and time.monotonic() < deadline:
            time.sleep(0.01)
        newest = self.provoke_one_line()
        deadline = time.monotonic() + 5
        while not read.endswith(newest.encode() + b"\n") and time.monotonic() < deadline:
            time.sleep(0.01)
        lines = read.decode().splitlines()
        notes = [line for line in lines if "dropped" in line]
        self.assertEqual(len(notes), 1, notes)
        self.assertRegex(notes[0], r"^%s: (1 line|\d+ lines) of standard error dropped while "
                         r"nobody read it$" % IMAGE)
        # Every line around the note is whole, and the newest comes after it.
        for line in lines:
            self.assertRegex(line, r"^(gpio GP\d+ (HIGH|LOW)|spp: connected|%s: .*)$" % IMAGE)
        self.assertEqual(lines[-1], newest)
        self.assertGreater(lines.index(notes[0]), 0)
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(5), 0)
        done.set()


class StuckStandardErrorWithBadReloads(StuckStandardError):
    """The same without --trace: the errors of a bad environment file reloaded again and again."""

    def extra_args(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "air.txt")
        with open(self.path, "w") as f:
            f.write(GOOD_AIR)
        return ["--environment-file", self.path]

    def fill_standard_error(self):
        with open(self.path, "w") as f:
            f.write("temperature hot\n")
        slowest = 0.0
        # Reloads asked for while one is pending make one line, so send twice the rounds the
        # pipe and the queue hold at one line each.
        for _ in range(3000):
            start = time.monotonic()
            self.process.send_signal(signal.SIGUSR1)
            self.client.sendall(b"1")
            self.assertEqual(read_exactly(self.client, len(self.record)), self.record)
            slowest = max(slowest, time.monotonic() - start)
        return slowest

    def provoke_one_line(self):
        self.process.send_signal(signal.SIGUSR1)
        return ("%s: environment file %s, line 1: 'hot' is not a number; the air stays as it was"
                % (IMAGE, self.path))

    def cleanUp(self):
        super().cleanUp()
        self.folder.cleanup()


if __name__ == "__main__":
    unittest.main()
