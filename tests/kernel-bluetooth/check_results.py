#!/usr/bin/env python3
"""Boots the Bluetooth guest (make-guest.sh) under QEMU, then judges what its /init reported.

    check_results.py GUEST_DIR      (ORVANE_IMAGE, ORVANE_BOARDS_JSON in the environment)

The guest writes one line a fact to its second serial port, a file here: "status STEP N",
"time STEP CENTISECONDS", "line NAME TEXT" (a line of a program's output or of the kernel's
log), "fail WHY" and "done". Each behaviour is a test below; the figures are printed.
"""
import json
import os
import re
import subprocess
import sys
import time
import unittest
from collections import defaultdict

GUEST = sys.argv[1] if len(sys.argv) > 1 else None
IMAGE = os.environ.get("ORVANE_IMAGE", "Orvane")
NODE = "00:AA:01:00:00:00"
# The monitor gives up on a connect after this; a failure must come well within it.
CONNECT_BOUND_CS = 1000
QEMU_SECONDS = 300
RECORD = re.compile(r"^(.{4}),(.{4}),(.{4}),([01]),([01]),([01])$")


def boot(guest):
    results = os.path.join(guest, "results.log")
    console = os.path.join(guest, "console.log")
    for path in (results, console):
        if os.path.exists(path):
            os.remove(path)
    started = time.monotonic()
    qemu = subprocess.run(
        ["qemu-system-x86_64", "-accel", "tcg", "-machine", "pc", "-m", "256M", "-smp", "1",
         "-display", "none", "-monitor", "none", "-no-reboot", "-nodefaults",
         "-kernel", os.path.join(guest, "vmlinuz"),
         "-initrd", os.path.join(guest, "initramfs.cpio.gz"),
         "-append", f"console=ttyS0 quiet panic=-1 orvane_image={IMAGE}",
         "-serial", f"file:{console}", "-serial", f"file:{results}"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=QEMU_SECONDS, check=False)
    print(f"guest: QEMU ran {time.monotonic() - started:.1f} s (status {qemu.returncode})")
    with open(results, encoding="utf-8", errors="replace") as f:
        return [l.rstrip("\r\n") for l in f], qemu


class Report:
    def __init__(self, lines):
        self.status, self.time, self.output = {}, {}, defaultdict(list)
        self.fails, self.done = [], False
        for line in lines:
            word, _, rest = line.partition(" ")
            if word == "status":
                step, _, value = rest.partition(" ")
                self.status[step] = int(value)
            elif word == "time":
                step, _, value = rest.partition(" ")
                self.time[step] = int(value)
            elif word == "line":
                name, _, text = rest.partition(" ")
                self.output[name].append(text.rstrip("\r"))
            elif word == "fail":
                self.fails.append(rest)
            elif word == "done":
                self.done = True

    def records(self):
        return [l for l in self.output["node.out"] if RECORD.match(l)]


REPORT = None


class KernelBluetooth(unittest.TestCase):
    def test_the_guest_went_through_every_step(self):
        self.assertEqual(REPORT.fails, [])
        self.assertTrue(REPORT.done, "the guest did not finish")

    def test_the_node_announces_itself_on_its_adapter(self):
        self.assertIn(f'spp: "PicoW Serial {NODE}" listening on bt://{NODE}/1 (RFCOMM channel 1)',
                      REPORT.output["node.err"])

    def test_readings_arrive_and_match_the_node_records(self):
        self.assertEqual(REPORT.status.get("readings"), 0, REPORT.output["readings.err"])
        readings = [json.loads(l) for l in REPORT.output["readings.out"]]
        records = REPORT.records()
        self.assertEqual(len(readings), 3)
        self.assertGreaterEqual(len(records), 3)
        for reading, record in zip(readings, records):
            t, h, p, *outputs = RECORD.match(record).groups()
            self.assertEqual(reading["temperature_c"], float(t), record)
            self.assertEqual(reading["humidity_pct"], float(h), record)
            self.assertEqual(reading["pressure_pa"], int(p) * 100, record)
            self.assertEqual(reading["outputs"], [int(o) for o in outputs], record)
            self.assertTrue(reading["sensor"])

    def test_set_switches_the_output_on_the_node(self):
        self.assertEqual(REPORT.status.get("switch"), 0, REPORT.output["switch.err"])
        with open(os.environ["ORVANE_BOARDS_JSON"], encoding="utf-8") as f:
            pin = json.load(f)[IMAGE]["outputPins"][1]
        trace = REPORT.output["node.err"]
        # Only the second client (the switching monitor) switched anything, and only output 2.
        second = [i for i, l in enumerate(trace) if l == "spp: connected"][1]
        ended = trace.index("spp: disconnected", second)
        switched = [l for l in trace if re.match(r"^gpio GP\d+ (HIGH|LOW)$", l)]
        self.assertEqual(switched, [f"gpio GP{pin} HIGH"])
        self.assertIn(f"gpio GP{pin} HIGH", trace[second:ended])

    def test_the_node_stopped_turns_availability_offline_and_back_online(self):
        self.assertEqual(REPORT.status.get("bridge"), 0, REPORT.output["bridge.err"])
        seen = [l.split()[-1] for l in REPORT.output["availability"]
                if l.startswith("orvane/hall/availability ")]
        collapsed = [s for i, s in enumerate(seen) if i == 0 or seen[i - 1] != s]
        # The last offline is the bridge's own as it stops.
        self.assertEqual(collapsed, ["online", "offline", "online", "offline"])
        # The guest's clock counts centiseconds, so two steps in a row may share a tick.
        t = REPORT.time
        self.assertLessEqual(t["bridge-online"], t["node-stopped"])
        self.assertLessEqual(t["node-stopped"], t["offline"])
        self.assertLessEqual(t["offline"], t["node-started"])
        self.assertLessEqual(t["node-started"], t["back-online"])
        lost = [l for l in REPORT.output["bridge.err"] if "lost the connection" in l]
        self.assertTrue(lost and "the node closed the link" in lost[0], lost)

    def test_more_nodes_than_links_take_turns(self):
        self.assertEqual(REPORT.status.get("turns"), 0, REPORT.output["turns.err"])
        self.assertIn("orvane-monitor: 2 bt:// nodes for 1 Bluetooth links: they take turns, "
                      "each connecting for a reading", REPORT.output["turns.err"])
        for log, air in (("first.csv", ("22.3", "41.5", "100600")),
                         ("second.csv", ("18.5", "60.0", "99800"))):
            rows = [r.split(",") for r in REPORT.output[log][1:]]
            self.assertGreaterEqual(len(rows), 3, log)
            for row in rows:
                self.assertEqual(tuple(row[1:4]), air, log)
        # The second node saw one connection for each reading, each ended before the next.
        trace = [l for l in REPORT.output["second.err"] if l.startswith("spp: ")][1:]
        connected = trace.count("spp: connected")
        self.assertGreaterEqual(connected, len(REPORT.output["second.csv"]) - 1)
        self.assertEqual(trace[:2 * connected:2], ["spp: connected"] * connected)
        self.assertNotIn("spp: refused a second client", trace)

    def check_one_line_failure(self, step, words):
        self.assertEqual(REPORT.status.get(step), 1)
        errors = REPORT.output[f"{step}.err"]
        self.assertEqual(len(errors), 1, errors)
        self.assertIn(words, errors[0])
        self.assertLess(REPORT.time[step], CONNECT_BOUND_CS)

    def test_an_unknown_address_is_one_line_within_the_bound(self):
        self.check_one_line_failure("unknown-address", "nobody answers at 00:AA:01:00:00:42")

    def test_an_unserved_channel_is_one_line_within_the_bound(self):
        self.check_one_line_failure("unserved-channel", f"{NODE} serves no RFCOMM channel 7")

    def test_the_bluetooth_stack_logs_no_error(self):
        # Under software emulation the kernel's own crypto self-test fails and warns with a
        # trace: that block, and its first line, are the crypto manager's, not Bluetooth's.
        problems, block = [], None
        for line in REPORT.output["dmesg"]:
            m = re.match(r"^<(\d)>\[[^\]]*\] ?(.*)$", line)
            if not m:
                continue
            level, text = int(m.group(1)), m.group(2)
            if "[ cut here ]" in text:
                block = []
            if block is not None:
                block.append(text)
                if text.startswith("---[ end trace"):
                    if not any(l.startswith("alg: self-tests for") for l in block):
                        problems += block
                    block = None
                continue
            if level <= 4 and not text.startswith("alg: ") and re.search(
                    r"bluetooth|hci|rfcomm|l2cap|vhci|btvirt|sco", text, re.I):
                problems.append(text)
        self.assertEqual(problems, [])

    def test_round_trips_over_rfcomm_and_tcp(self):
        for step in ("rfcomm-round-trip", "tcp-round-trip"):
            self.assertEqual(REPORT.status.get(step), 0, REPORT.output[f"{step}.err"])
            print(f"figures: {step}: {REPORT.output[step + '.out'][0]}")


if __name__ == "__main__":
    lines, qemu = boot(GUEST)
    REPORT = Report(lines)
    if not REPORT.done:
        sys.stderr.write(qemu.stderr.decode(errors="replace")[-2000:])
    print(f"guest: boot {REPORT.time.get('boot', 0) / 100} s, both controllers up at "
          f"{REPORT.time.get('adapters', 0) / 100} s")
    unittest.main(argv=[sys.argv[0], "-v"])
