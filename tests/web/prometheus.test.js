'use strict';
// The metrics as Prometheus itself (Debian's package) meets them: scraped every second on
// loopback with the monitor's token, its query API gives the virtual node's temperature and
// up; promtool accepts the text; a node that stops keeps its up gauge and counters, and its
// last reading goes after a few intervals.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Child, startNode, startMonitor, until, tempDir } = require('./lib/harness');

const TOKEN = 'metrics-token-0123456789abcdef';
const NODE_ID = 'attic';

let dir;
let node;
let monitor;
let prometheus;
let prometheusUrl;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function metrics() {
  const response = await fetch(`${monitor.url}metrics`, {
    headers: { Authorization: `Bearer ${TOKEN}` },
  });
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
  return response.text();
}

async function query(expression) {
  const url = `${prometheusUrl}api/v1/query?query=${encodeURIComponent(expression)}`;
  const body = await (await fetch(url)).json();
  return body.status === 'success' ? body.data.result : [];
}

before(async () => {
  dir = tempDir('prometheus');
  const tokenFile = path.join(dir, 'token');
  fs.writeFileSync(tokenFile, `${TOKEN}\n`, { mode: 0o600 });
  node = await startNode(['--temperature', '19.5']);
  monitor = await startMonitor([`tcp://127.0.0.1:${node.port}`, '--node-id', NODE_ID,
    '--interval', '0.5', '--http', '127.0.0.1:0', '--http-token-file', tokenFile]);
  const target = new URL(monitor.url).host;
  const config = path.join(dir, 'prometheus.yml');
  fs.writeFileSync(config, [
    'global:',
    '  scrape_interval: 1s',
    '  evaluation_interval: 1s',
    'scrape_configs:',
    '  - job_name: orvane',
    '    authorization:',
    `      credentials_file: ${tokenFile}`,
    '    static_configs:',
    `      - targets: ['${target}']`,
    '',
  ].join('\n'));
  const port = await freePort();
  prometheusUrl = `http://127.0.0.1:${port}/`;
  prometheus = new Child('prometheus', [`--config.file=${config}`,
    `--storage.tsdb.path=${path.join(dir, 'data')}`, `--web.listen-address=127.0.0.1:${port}`,
    '--log.level=warn']);
  await until('Prometheus ready', async () => (await fetch(`${prometheusUrl}-/ready`)).ok, 60_000, 200);
});

after(async () => {
  if (prometheus) await prometheus.stop();
  if (monitor) await monitor.stop();
  if (node) await node.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('Prometheus scrapes the node\'s temperature and its own up', async () => {
  const temperature = await until('the temperature in Prometheus', async () => {
    const result = await query(`orvane_temperature_celsius{node="${NODE_ID}"}`);
    return result.length === 1 && result[0];
  }, 60_000, 250);
  assert.equal(temperature.value[1], '19.5');
  assert.equal(temperature.metric.job, 'orvane');
  const up = await until('up', async () => (await query('up{job="orvane"}'))[0], 30_000, 250);
  assert.equal(up.value[1], '1');
  const nodeUp = await query(`orvane_node_up{node="${NODE_ID}"}`);
  assert.equal(nodeUp[0].value[1], '1');
});

test('promtool accepts the text as the endpoint serves it', async () => {
  const text = await metrics();
  const promtool = spawn('promtool', ['check', 'metrics'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let said = '';
  promtool.stdout.on('data', (chunk) => { said += chunk; });
  promtool.stderr.on('data', (chunk) => { said += chunk; });
  promtool.stdin.end(text);
  const code = await new Promise((resolve) => promtool.on('exit', resolve));
  assert.equal(code, 0, said);
  assert.equal(said.trim(), '');
  assert.doesNotMatch(text, /^orvane_\w+(\{[^}]*\})? \S+ \d+$/m, 'a sample with a timestamp');
});

test('without the token nothing is served, and a partial Authorization is no token', async () => {
  for (const authorization of [undefined, '', 'Bearer', 'Bearer ', `Bearer ${TOKEN.slice(0, -1)}`,
    'Basic ', 'Basic Og==', `Basic ${Buffer.from(`x:${TOKEN}x`).toString('base64')}`,
    `Token ${TOKEN}`]) {
    const headers = authorization === undefined ? {} : { Authorization: authorization };
    const response = await fetch(`${monitor.url}metrics`, { headers });
    assert.equal(response.status, 401, `Authorization ${JSON.stringify(authorization)}`);
    assert.doesNotMatch(await response.text(), /orvane_temperature/);
  }
  const basic = `Basic ${Buffer.from(`anyone:${TOKEN}`).toString('base64')}`;
  assert.equal((await fetch(`${monitor.url}metrics`, { headers: { Authorization: basic } })).status, 200);
});

// Last: it stops the node.
test('a stopped node keeps its up gauge and counters; its last reading goes', async () => {
  await node.stop();
  const text = await until('the reading left out', async () => {
    const t = await metrics();
    return !/^orvane_temperature_celsius\{/m.test(t) && t;
  }, 20_000, 250);
  assert.match(text, new RegExp(`^orvane_node_up\\{node="${NODE_ID}"\\} 0$`, 'm'));
  assert.match(text, new RegExp(`^orvane_polls_total\\{node="${NODE_ID}"\\} [1-9]\\d*$`, 'm'));
  assert.match(text, new RegExp(`^orvane_poll_failures_total\\{node="${NODE_ID}"\\} \\d+$`, 'm'));
  assert.match(text, /^orvane_node_last_seen_timestamp_seconds\{/m);
  assert.doesNotMatch(text, /^orvane_(humidity_ratio|pressure_pascals|output_on)\{/m);
  const gone = await until('Prometheus sees it go', async () => {
    const result = await query(`orvane_temperature_celsius{node="${NODE_ID}"}`);
    return result.length === 0;
  }, 30_000, 250);
  assert.ok(gone);
});
