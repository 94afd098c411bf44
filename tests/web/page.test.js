'use strict';
// The page in Debian's chromium, as a user meets it: the virtual node's values on its card, a
// switch that reaches the node's pin, a live reading without reload, a reload that keeps the
// plot, a stopped node shown offline, and the page at a phone's and a desktop's width.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const {
  BUILD, startNode, startMonitor, launchBrowser, closeBrowser, until, tempDir,
} = require('./lib/harness');

// Chosen so that the record carries them exactly: 23.4 °C, 52.0 %, 1005 hPa.
const AIR = { temperature: '23.4', humidity: '52', pressure: '100500' };
// A name that would run script if it were put into the page as HTML.
const HOSTILE_NAME = 'Kitchen <img src=x onerror="window.pwned=1">';
const SHOTS = process.env.ORVANE_WEB_SHOTS || path.join(BUILD, 'web-shots');

let dir;
let envFile;
let node;
let monitor;
let browser;

function writeEnvironment(values) {
  const text = Object.entries(values).map(([k, v]) => `${k} ${v}\n`).join('');
  fs.writeFileSync(`${envFile}.new`, text);
  fs.renameSync(`${envFile}.new`, envFile);
}

before(async () => {
  dir = tempDir('page');
  envFile = path.join(dir, 'air');
  writeEnvironment(AIR);
  node = await startNode(['--environment-file', envFile]);
  const config = path.join(dir, 'monitor.yaml');
  fs.writeFileSync(config, [
    'http:',
    '  listen: 127.0.0.1:0',
    '  history: 500',
    'nodes:',
    '  - id: kitchen',
    `    link: tcp://127.0.0.1:${node.port}`,
    '    interval: 0.5',
    `    name: '${HOSTILE_NAME}'`,
    `    csv: ${path.join(dir, 'kitchen.csv')}`,
    '',
  ].join('\n'));
  monitor = await startMonitor(['--config', config]);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await closeBrowser(browser);
  if (monitor) await monitor.stop();
  if (node) await node.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

function card(page) {
  return page.locator('[data-testid="card"][data-node="kitchen"]');
}

async function text(page, id) {
  return card(page).locator(`[data-testid="${id}"]`).textContent();
}

test('the card shows the node\'s record, its name as text, and the first value soon', async () => {
  const page = await browser.newPage();
  // Everything the page loads but the event stream, which never ends.
  const loads = [];
  page.on('response', (response) => {
    if (!response.url().endsWith('/api/events')) loads.push(response.body().then((b) => b.length));
  });
  const started = Date.now();
  await page.goto(monitor.url);
  await until('a temperature on the card', async () => (await text(page, 'temperature')) === '23.4 °C');
  const firstValueMs = Date.now() - started;
  const bytes = (await Promise.all(loads)).reduce((a, b) => a + b, 0);
  console.log(`# load to first value: ${firstValueMs} ms; page weight ${bytes} bytes in ${loads.length} requests`);
  assert.ok(loads.length <= 8, `${loads.length} requests`);
  assert.equal(await text(page, 'humidity'), '52.0 %');
  assert.equal(await text(page, 'pressure'), '1005 hPa');
  assert.equal(await text(page, 'status'), 'online');
  assert.equal(await text(page, 'name'), HOSTILE_NAME);
  assert.equal(await card(page).locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.match(await text(page, 'age'), /^last reading \d+ s ago$/);
  await page.close();
});

test('a click on a switch turns the node\'s output on, and the card shows it confirmed',
  async () => {
    const page = await browser.newPage();
    await page.goto(monitor.url);
    const output = card(page).locator('[data-testid="output-1"]');
    await until('the switch enabled', async () => output.isEnabled());
    assert.equal(await output.getAttribute('aria-checked'), 'false');
    const before = node.stderr.length;
    await output.click();
    // Output 1 of this image is GP1 (the board table's).
    await until('the pin high', async () => node.stderr.slice(before).includes('gpio GP1 HIGH'));
    await until('the switch shown on', async () => (await output.getAttribute('aria-checked')) === 'true'
      && !(await output.getAttribute('class') || '').includes('pending'));
    await output.click();
    await until('the pin low again', async () => /gpio GP1 LOW/.test(node.stderr.slice(before)));
    await until('the switch shown off', async () => (await output.getAttribute('aria-checked')) === 'false');
    await page.close();
  });

test('a new reading arrives without a reload, and a reload keeps the plot\'s history', async () => {
  const page = await browser.newPage();
  await page.goto(monitor.url);
  await until('the first value', async () => (await text(page, 'temperature')) === '23.4 °C');
  writeEnvironment({ ...AIR, temperature: '25.1' });
  node.child.kill('SIGUSR1');
  await until('the new value live', async () => (await text(page, 'temperature')) === '25.1 °C');
  const plot = card(page).locator('[data-testid="plot-temperature"]');
  const points = async () => Number(await plot.getAttribute('data-points'));
  await until('a few points plotted', async () => (await points()) >= 5);
  const held = await points();
  await page.reload();
  await until('the plot back after the reload', async () => (await points()) >= held);
  await page.close();
});

test('the page fits a phone\'s width and a desktop\'s, each captured', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const [name, viewport] of [['phone', { width: 390, height: 844 }],
    ['desktop', { width: 1280, height: 800 }]]) {
    const page = await browser.newPage();
    await page.setViewportSize(viewport);
    await page.goto(monitor.url);
    await until('values and a plot', async () => (await text(page, 'pressure')) === '1005 hPa'
      && Number(await card(page).locator('[data-testid="plot-pressure"]').getAttribute('data-points')) >= 3);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name}: the page is ${overflow} px wider than the screen`);
    const box = await card(page).boundingBox();
    await page.screenshot({ path: path.join(SHOTS, `page-${name}.png`), fullPage: name === "phone" });
    assert.ok(box.x >= 0 && box.x + box.width <= viewport.width,
      `${name}: the card (${box.x} + ${box.width} px) is wider than the screen`);
    await page.screenshot({ path: path.join(SHOTS, `page-${name}.png`), fullPage: name === 'phone' });
    await page.close();
  }
});

// Last: it stops the node.
test('a stopped node turns its card offline within a few intervals', async () => {
  const page = await browser.newPage();
  await page.goto(monitor.url);
  await until('online first', async () => (await text(page, 'status')) === 'online');
  await node.stop();
  await until('offline', async () => (await text(page, 'status')) === 'offline', 10_000);
  assert.equal(await card(page).locator('[data-testid="output-1"]').isDisabled(), true);
  await page.close();
});
