"""The node executables end to end: started as a user would, talked to over TCP as a
Bluetooth terminal would, console and --trace lines read from the process.

The image under test is named by ORVANE_IMAGE and found at ORVANE_NODE."""

import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from node_process import Node, receive_exactly, run

BINARY = os.environ.get("ORVANE_NODE", "")
IMAGE = os.environ.get("ORVANE_IMAGE", "")

# Output pins per image: output 1 ("2"/"3"), 2 ("4"/"5"), 3 ("6"/"7"), and their set-up order.
OUTPUTS = {"Orvane": (1, 0, 2), "Orvane_I2C1": (20, 22, 21)}[IMAGE]
SETUP_ORDER = {"Orvane": (1, 0, 2), "Orvane_I2C1": (20, 21, 22)}[IMAGE]
FIXED_FIELDS = IMAGE == "Orvane"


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
            ["--bd-addr", "1:2:3"],
            ["--environment-file", "/nonexistent/air.txt"],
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
            record = b" 0.0, 0.0,   0,0,0,0" if FIXED_FIELDS else b" 0.0 0.0 0.0"
            self.assertEqual(receive_exactly(client, len(record)), record)
            self.assertEqual(node.stop(), 0)


class Measurement(unittest.TestCase):
    # Records per image for (temperature C, humidity %, pressure Pa, commands before "1").
    # The simulated chip reports the nearest value its 16-bit codes at x1 can give: within
    # 0.005 C, 0.0065 % and 1.51 Pa of the value asked for. Orvane_I2C1 prints pressure in Pa
    # with one decimal, so there the record shows that nearest value (101325 Pa at 23.46 C
    # reads 101325.41). Every test connects as soon as the listening line appears: the link
    # must not answer before the sensor's first conversion.
    CASES = {
        "Orvane": [
            ((23.46, 45.2, 101325), b"26", b"23.5,45.2,1013,1,0,1"),
            ((-12.34, 100, 98760), b"", b"-12.,100., 988,0,0,0"),
            ((-0.04, 45.2, 101325), b"4", b"-0.0,45.2,1013,0,1,0"),
            ((-5.25, 45.2, 101325), b"", b"-5.3,45.2,1013,0,0,0"),
            ((23.46, 45.2, 98765.43), b"2", b"23.5,45.2, 988,1,0,0"),
        ],
        "Orvane_I2C1": [
            ((23.46, 45.2, 101325), b"26", b"23.545.2101325.4"),
            ((-12.34, 45.2, 98765.43), b"", b"-12.45.298766.4"),
            ((23.4, 100, 101325), b"", b"23.4100.101324.4"),
            ((-0.04, 45.2, 101325), b"", b"-0.045.2101325.8"),
            ((-5.25, 45.2, 101325), b"", b"-5.345.2101324.3"),
        ],
    }[IMAGE]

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
        record = b" 0.0, 0.0,   0,0,0,0" if FIXED_FIELDS else b" 0.0 0.0 0.0"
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


if __name__ == "__main__":
    unittest.main()
