'use strict';
// Prints how long a console line takes on the emulated chip, for each image:
//   node usb/measure-console.js        (from tests/emulator, after building the images)
// from the byte's stop bit arriving in UART1 to the line's last byte delivered to the USB
// host, for the echo of an output command and for the echo and record of a "1". The host
// takes a bulk IN packet a fixed time after the device makes it available (printed beside);
// a packet that comes due in the last 200 us of a frame waits for the next SOF (erratum
// RP2040-E15).

const { OrvaneNode, PROFILES } = require('../lib/node');
const { ConsoleHost, BULK_POLL_NANOS } = require('./console-host');

// Index in `host.received` of the first "\r\n" ending at or after `from`, as the byte index
// of its "\n".
function lineEnd(host, from) {
  for (let i = from + 1; i < host.received.length; i++) {
    if (host.received[i].value === 0x0a && host.received[i - 1].value === 0x0d) return i;
  }
  return -1;
}

function measure(name) {
  const node = new OrvaneNode(name);
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  const results = {};
  for (const [label, byte] of [['echo of "2"', '2'], ['echo of "1"', '1']]) {
    const fedBefore = node.link.fed.length;
    const from = host.received.length;
    node.send(byte, 10e6);
    const arrived = node.link.fed[fedBefore].nanos;
    const echoEnd = lineEnd(host, from);
    results[label] = host.received[echoEnd].nanos - arrived;
    if (byte === '1') {
      results['record line after "1"'] = host.received[lineEnd(host, echoEnd + 1)].nanos - arrived;
    }
  }
  return { results, pollDelayUs: BULK_POLL_NANOS / 1e3 };
}

for (const name of Object.keys(PROFILES)) {
  const { results, pollDelayUs } = measure(name);
  for (const [label, nanos] of Object.entries(results)) {
    console.log(`${name}: ${label}: ${(nanos / 1e3).toFixed(1)} us from UART1 RX to the USB host` +
      ` (host polls ${pollDelayUs} us after a packet is made available)`);
  }
}
