'use strict';
// Clients that mean harm, against the monitor's listener: each is refused cleanly, the
// process keeps answering, and the node is polled on time all along. Also the cap on live
// event streams, and what a full set of them costs /metrics.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { startNode, startMonitor, until, tempDir } = require('./lib/harness');

const INTERVAL_S = 0.5;
const MAX_STREAMS = 16; // kMaxEventStreams
let dir;
let csv;
let node;
let monitor;
let host; // "127.0.0.1:PORT"
let port;
let switchToken;
let hostileFrom; // the readings logged before the first hostile client

// One raw exchange, the connection left open: what the server sent until it closed, or until
// `timeoutMs` passed.
function raw(request, { timeoutMs = 15_000 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    const started = Date.now();
    const timer = setTimeout(() => finish('timeout'), timeoutMs);
    function finish(how) {
      clearTimeout(timer);
      socket.destroy();
      resolve({ received, how, ms: Date.now() - started });
    }
    socket.on('connect', () => socket.write(request));
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('end', () => finish('closed'));
    socket.on('error', () => finish('reset'));
  });
}

function status(text) {
  const match = /^HTTP\/1\.1 (\d{3})/.exec(text);
  return match ? Number(match[1]) : null;
}

function request(method, target, headers = {}, body = '') {
  const lines = [`${method} ${target} HTTP/1.1`, `Host: ${host}`, 'Connection: close'];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  if (body) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  return `${lines.join('\r\n')}\r\n\r\n${body}`;
}

// The times of the readings logged so far, in ms.
function readingTimes() {
  return fs.readFileSync(csv, 'utf8').trim().split('\n').slice(1)
    .map((row) => Date.parse(row.split(',')[0]));
}

function gaps(times) {
  const result = [];
  for (let i = 1; i < times.length; i += 1) result.push(times[i] - times[i - 1]);
  return result;
}

before(async () => {
  dir = tempDir('hostile');
  csv = path.join(dir, 'node.csv');
  node = await startNode();
  monitor = await startMonitor([`tcp://127.0.0.1:${node.port}`, '--node-id', 'shed',
    '--interval', String(INTERVAL_S), '--csv', csv, '--http', '127.0.0.1:0']);
  ({ host, port } = new URL(monitor.url));
  port = Number(port);
  const page = await (await fetch(monitor.url)).text();
  [, switchToken] = /name="orvane-switch-token" content="([0-9a-f]{32})"/.exec(page);
  await until('a first reading logged', async () => readingTimes().length >= 1);
  hostileFrom = readingTimes().length;
});

after(async () => {
  if (monitor) await monitor.stop();
  if (node) await node.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

const switchBody = JSON.stringify({ node: 'shed', output: 2, on: true });
const jsonType = { 'Content-Type': 'application/json' };

const refusals = [
  { what: 'a foreign Host (DNS rebinding)', send: () => request('GET', '/api/state').replace(`Host: ${host}`, 'Host: evil.example:80'), status: 421 },
  { what: 'a Host of the right name on another port', send: () => request('GET', '/metrics').replace(`Host: ${host}`, 'Host: 127.0.0.1:1'), status: 421 },
  { what: 'no Host at all', send: () => request('GET', '/').replace(`Host: ${host}\r\n`, ''), status: [400, 421] },
  { what: 'a cross-site POST with the token', send: () => request('POST', '/api/switch', { ...jsonType, 'X-Orvane-Token': switchToken, Origin: 'http://evil.example' }, switchBody), status: 403 },
  { what: 'a POST without the page\'s token', send: () => request('POST', '/api/switch', jsonType, switchBody), status: 403 },
  { what: 'a POST with a wrong token', send: () => request('POST', '/api/switch', { ...jsonType, 'X-Orvane-Token': '0'.repeat(32) }, switchBody), status: 403 },
  { what: 'a switch by GET', send: () => request('GET', '/api/switch?node=shed&output=2&on=true'), status: 405 },
  { what: 'a body past the bound', send: () => request('POST', '/api/switch', { ...jsonType, 'X-Orvane-Token': switchToken }, 'x'.repeat(64 * 1024)), status: 413 },
  { what: 'a huge header', send: () => request('GET', '/', { 'X-Big': 'a'.repeat(64 * 1024) }), status: [400, 431, null] },
  { what: 'thousands of headers', send: () => request('GET', '/', Object.fromEntries(Array.from({ length: 5000 }, (_, i) => [`X-H${i}`, 'v']))), status: 431 },
  { what: 'a request line past the bound', send: () => request('GET', `/${'a'.repeat(20000)}`), status: [400, 414, null] },
  ...['/assets/../../../etc/passwd', '/assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd', '/assets/..%2f..%2f..%2fetc%2fpasswd',
    '/..%2f..%2f..%2fetc%2fpasswd', '/assets//etc/passwd', '/assets/app.js/../../../../etc/passwd']
    .map((target) => ({ what: `path traversal ${target}`, send: () => request('GET', target), status: [400, 404] })),
];

test('hostile requests are refused cleanly, and none switches anything', async () => {
  const before = node.stderr.length;
  for (const { what, send, status: wanted } of refusals) {
    const { received, how } = await raw(send());
    const got = status(received);
    const allowed = Array.isArray(wanted) ? wanted : [wanted];
    assert.ok(allowed.includes(got), `${what}: answered ${got} (${how}): ${received.slice(0, 200)}`);
    assert.doesNotMatch(received, /root:/, `${what}: a file outside the page's`);
    assert.doesNotMatch(received, /Access-Control-Allow/i, `${what}: a CORS header`);
  }
  assert.doesNotMatch(node.stderr.slice(before), /gpio GP0 HIGH/);
  const state = await (await fetch(`${monitor.url}api/state`)).json();
  assert.equal(state.nodes[0].outputs[1], false);
});

test('the page\'s own POST switches, with the headers a page sends', async () => {
  const before = node.stderr.length;
  const { received } = await raw(request('POST', '/api/switch',
    { ...jsonType, 'X-Orvane-Token': switchToken, Origin: `http://${host}` }, switchBody));
  assert.equal(status(received), 202);
  await until('output 2 on the pin', async () => node.stderr.slice(before).includes('gpio GP0 HIGH'));
});

test('every answer carries the safe headers and no CORS ones', async () => {
  for (const target of ['/', '/api/state', '/metrics', '/nothing']) {
    const response = await fetch(`${monitor.url}${target.slice(1)}`, { headers: { Origin: 'http://evil.example' } });
    assert.equal(response.headers.get('content-security-policy').split(';')[0], "default-src 'self'");
    assert.match(response.headers.get('content-security-policy'), /frame-ancestors 'none'/);
    assert.equal(response.headers.get('x-content-type-options'), 'nosniff');
    assert.equal(response.headers.get('cache-control'), 'no-store');
    for (const name of response.headers.keys()) assert.doesNotMatch(name, /^access-control-/);
  }
});

test('a client that stalls half way is dropped, and 1000 at once are all answered or refused', async () => {
  const from = readingTimes().length;
  // Stalled: half a request line, then nothing; the server closes it after its read timeout.
  const stalled = Array.from({ length: 8 }, () => raw('GET /api/st', { timeoutMs: 30_000 }));
  // A burst of a thousand connections, each with a whole request.
  const burst = Array.from({ length: 1000 }, () => raw(request('GET', '/api/state'), { timeoutMs: 60_000 }));
  const burstResults = await Promise.all(burst);
  const counts = {};
  for (const { received, how } of burstResults) {
    const key = status(received) ?? how;
    counts[key] = (counts[key] || 0) + 1;
  }
  assert.deepEqual(Object.keys(counts).filter((k) => !['200', '503'].includes(k)), [],
    `every one answered: ${JSON.stringify(counts)}`);
  for (const { how, ms } of await Promise.all(stalled)) {
    assert.equal(how, 'closed');
    assert.ok(ms < 20_000, `a stalled client held on for ${ms} ms`);
  }
  // Still serving, and still polling.
  assert.equal((await fetch(`${monitor.url}api/state`)).status, 200);
  await until('readings after the storm', async () => readingTimes().length >= from + 2);
});

test('1000 connections that send nothing never hold up a scrape', async () => {
  const idle = await Promise.all(Array.from({ length: 1000 }, () => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('connect', () => resolve(socket));
  })));
  try {
    const started = Date.now();
    const response = await fetch(`${monitor.url}metrics`);
    await response.text();
    const ms = Date.now() - started;
    console.log(`# /metrics behind 1000 idle connections: ${ms} ms`);
    assert.equal(response.status, 200);
    // At worst a worker's wait for an idle client to speak (1 s); in turn behind all of them
    // it would be 25 s.
    assert.ok(ms < 6000, `/metrics took ${ms} ms`);
  } finally {
    for (const socket of idle) socket.destroy();
  }
});

test('live streams are capped (503 and Retry-After beyond), and a full set never delays /metrics', async () => {
  const streams = [];
  for (let i = 0; i < MAX_STREAMS; i += 1) {
    const controller = new AbortController();
    const response = await fetch(`${monitor.url}api/events`, { signal: controller.signal });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'text/event-stream');
    const reader = response.body.getReader();
    const first = new TextDecoder().decode((await reader.read()).value);
    assert.match(first, /^retry: \d+/);
    streams.push({ controller, reader });
  }
  const beyond = await fetch(`${monitor.url}api/events`);
  assert.equal(beyond.status, 503);
  assert.match(beyond.headers.get('retry-after'), /^\d+$/);
  await beyond.text();

  const from = readingTimes().length;
  const latencies = [];
  for (let i = 0; i < 50; i += 1) {
    const started = process.hrtime.bigint();
    const response = await fetch(`${monitor.url}metrics`);
    await response.text();
    latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
    assert.equal(response.status, 200);
  }
  latencies.sort((a, b) => a - b);
  console.log(`# /metrics with ${MAX_STREAMS} streams open: p50 ${latencies[25].toFixed(2)} ms, ` +
    `longest ${latencies[49].toFixed(2)} ms`);
  // A worker held by a stream would make these wait seconds; none may.
  assert.ok(latencies[49] < 2000, `a /metrics answer took ${latencies[49]} ms`);
  await until('polling goes on', async () => readingTimes().length >= from + 3);
  for (const { controller } of streams) controller.abort();
  // The slots come back once the streams end.
  await until('a stream can be opened again', async () => {
    const response = await fetch(`${monitor.url}api/events`);
    const ok = response.status === 200;
    await response.body.cancel();
    return ok;
  });
});

// A connection that sends `head` and then one byte of `drip` every `everyMs`, for as long as
// the server keeps it: when and how it ended, what it was answered, how many bytes it dripped.
function dripFeed(head, { drip = 'a', everyMs = 300, giveUpMs = 20_000 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    let dripped = 0;
    let ticker;
    const started = Date.now();
    const timer = setTimeout(() => finish('held'), giveUpMs);
    function finish(how) {
      clearTimeout(timer);
      clearInterval(ticker);
      socket.destroy();
      resolve({ received, how, dripped, ms: Date.now() - started });
    }
    socket.on('connect', () => {
      socket.write(head);
      ticker = setInterval(() => {
        socket.write(drip);
        dripped += 1;
      }, everyMs);
    });
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('end', () => finish('closed'));
    socket.on('error', () => finish('reset'));
  });
}

test('clients that drip-feed their requests are cut off in time, and hold up neither a scrape nor a poll', async () => {
  const BOUND_MS = 3000; // the gate's time for a whole request
  const from = readingTimes().length;
  // More than the server has workers (40): were each one holding a worker, nothing else
  // would be answered while they drip.
  const headDrips = Array.from({ length: 40 }, () => dripFeed(
    `GET /metrics HTTP/1.1\r\nHost: ${host}\r\nX-Slow: `));
  const bodyDrips = Array.from({ length: 8 }, () => dripFeed(
    `POST /api/switch HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/json\r\n` +
    `X-Orvane-Token: ${switchToken}\r\nContent-Length: 200\r\n\r\n`, { drip: ' ' }));
  const drips = Promise.all([...headDrips, ...bodyDrips]);
  let dripping = true;
  drips.then(() => { dripping = false; });

  const latencies = [];
  while (dripping) {
    const started = process.hrtime.bigint();
    const response = await fetch(`${monitor.url}metrics`);
    await response.text();
    latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
    assert.equal(response.status, 200);
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
  const results = await drips;
  const times = readingTimes().slice(from - 1);
  const during = gaps(times);

  for (const { received, how, dripped, ms } of results) {
    assert.equal(how, 'closed', `a dripping client was ${how} after ${ms} ms`);
    assert.equal(status(received), 408, received.slice(0, 200));
    // Still sending when cut: no wait between two bytes ran out, only the time for the whole.
    assert.ok(dripped >= 3, `cut after ${dripped} bytes`);
    // The bound and the gate's sweep, with room for a loaded machine.
    assert.ok(ms < BOUND_MS + 4000, `a dripping client held on for ${ms} ms`);
  }
  latencies.sort((a, b) => a - b);
  const mean = during.reduce((a, b) => a + b, 0) / during.length;
  console.log(`# /metrics while ${results.length} clients drip-feed: ${latencies.length} scrapes, ` +
    `p50 ${latencies[Math.floor(latencies.length / 2)].toFixed(2)} ms, longest ` +
    `${latencies[latencies.length - 1].toFixed(2)} ms; poll gaps mean ${mean.toFixed(0)} ms, ` +
    `longest ${Math.max(...during)} ms over ${during.length} polls`);
  assert.ok(latencies.length >= 5, `only ${latencies.length} scrapes while they dripped`);
  assert.ok(latencies[latencies.length - 1] < 1500, `a scrape took ${latencies[latencies.length - 1]} ms`);
  assert.ok(during.length >= 3, `only ${during.length} polls while they dripped`);
  assert.ok(Math.max(...during) < INTERVAL_S * 1000 + 1000, `a poll came ${Math.max(...during)} ms after the one before`);
  assert.equal((await fetch(`${monitor.url}api/state`)).status, 200);
});

// Last: over every hostile client above.
test('the node was polled on time while all of them ran', async () => {
  const during = gaps(readingTimes().slice(hostileFrom - 1));
  const mean = during.reduce((a, b) => a + b, 0) / during.length;
  const longest = Math.max(...during);
  console.log(`# poll gaps under the hostile clients: mean ${mean.toFixed(0)} ms, longest ` +
    `${longest} ms over ${during.length} polls (interval ${INTERVAL_S * 1000} ms)`);
  assert.ok(during.length >= 10, `only ${during.length} polls`);
  // Late by a second would be a poll held up; a loaded machine may be late by less.
  assert.ok(longest < INTERVAL_S * 1000 + 1000, `a poll ${longest} ms after the one before`);
});
