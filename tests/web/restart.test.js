'use strict';
// A monitor started again over the same CSV log: its page's history starts from the log, so a
// restart loses no plot. Started read-only, it shows the outputs and refuses to switch them.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { startNode, startMonitor, until, tempDir } = require('./lib/harness');

let dir;
let csv;
let node;

function rows() {
  return fs.readFileSync(csv, 'utf8').trim().split('\n').slice(1);
}

function monitorArgs(extra = []) {
  return [`tcp://127.0.0.1:${node.port}`, '--node-id', 'porch', '--interval', '0.3', '--csv', csv,
    '--http', '127.0.0.1:0', ...extra];
}

before(async () => {
  dir = tempDir('restart');
  csv = path.join(dir, 'porch.csv');
  node = await startNode(['--temperature', '18.5']);
});

after(async () => {
  if (node) await node.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the page of a monitor started again has the history its log holds', async () => {
  const first = await startMonitor(monitorArgs());
  await until('a few readings logged', async () => fs.existsSync(csv) && rows().length >= 4);
  await first.stop();
  const logged = rows().map((row) => Date.parse(row.split(',')[0]));

  const second = await startMonitor(monitorArgs(['--http-read-only']));
  try {
    // Before its first poll is certain to have come: what it serves is the log's.
    const history = await (await fetch(`${second.url}api/history?node=porch`)).json();
    const times = history.points.map(([time]) => time);
    assert.deepEqual(times.slice(0, logged.length), logged);
    assert.ok(history.points.every(([, t]) => t === 18.5), JSON.stringify(history.points));
    const since = await (await fetch(`${second.url}api/history?node=porch&since=${logged[1]}`)).json();
    assert.equal(since.points[0][0], logged[2]);
    assert.equal((await fetch(`${second.url}api/history?node=nobody`)).status, 404);
    assert.equal((await fetch(`${second.url}api/history?node=porch&since=soon`)).status, 400);
  } finally {
    await second.stop();
  }
});

test('read-only, the page shows the outputs and nothing switches them', async () => {
  const monitor = await startMonitor(monitorArgs(['--http-read-only']));
  try {
    const page = await (await fetch(monitor.url)).text();
    const [, token] = /name="orvane-switch-token" content="([0-9a-f]{32})"/.exec(page);
    const state = await until('a reading', async () => {
      const s = await (await fetch(`${monitor.url}api/state`)).json();
      return s.nodes[0].outputs[0] !== null && s;
    });
    assert.equal(state.read_only, true);
    const before = node.stderr.length;
    const response = await fetch(`${monitor.url}api/switch`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Orvane-Token': token },
      body: JSON.stringify({ node: 'porch', output: 1, on: true }),
    });
    assert.equal(response.status, 403);
    assert.match((await response.json()).error, /read-only/);
    // A few polls later the pin has not moved.
    const polled = rows().length;
    await until('two more polls', async () => rows().length >= polled + 2);
    assert.doesNotMatch(node.stderr.slice(before), /gpio GP1 HIGH/);
  } finally {
    await monitor.stop();
  }
});
