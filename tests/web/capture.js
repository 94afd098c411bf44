'use strict';
// The README's pictures of the page, at a phone's width and a desktop's: a virtual node
// whose CSV log already holds a few hours of readings, so the plots show what a reload keeps.
//   node tests/web/capture.js OUT_DIR      (scripts/update-page-screenshot.sh runs it)

const fs = require('node:fs');
const path = require('node:path');
const { startNode, startMonitor, launchBrowser, closeBrowser, until, tempDir } = require('./lib/harness');

function isoTime(ms) {
  return new Date(ms).toISOString();
}

// Six hours every two minutes: a day's warming and the humidity falling with it.
function earlierLog(now) {
  const rows = ['time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3'];
  for (let minutes = 360; minutes > 0; minutes -= 2) {
    const phase = ((360 - minutes) / 360) * Math.PI;
    const t = (20.5 + 2.6 * Math.sin(phase)).toFixed(1);
    const h = (52 - 7 * Math.sin(phase)).toFixed(1);
    const p = Math.round(1011 + 2 * Math.cos(phase / 2)) * 100;
    rows.push(`${isoTime(now - minutes * 60_000)},${t},${h},${p},0,0,0`);
  }
  return `${rows.join('\n')}\n`;
}

async function main() {
  const out = path.resolve(process.argv[2] || '.');
  fs.mkdirSync(out, { recursive: true });
  const dir = tempDir('capture');
  const csv = path.join(dir, 'greenhouse.csv');
  fs.writeFileSync(csv, earlierLog(Date.now()));
  const node = await startNode(['--temperature', '22.9', '--humidity', '46', '--pressure', '101300']);
  const config = path.join(dir, 'monitor.yaml');
  fs.writeFileSync(config, ['http:', '  listen: 127.0.0.1:0', 'nodes:', '  - id: greenhouse',
    `    link: tcp://127.0.0.1:${node.port}`, '    name: Greenhouse', '    interval: 1',
    `    csv: ${csv}`, ''].join('\n'));
  const monitor = await startMonitor(['--config', config]);
  const browser = await launchBrowser();
  try {
    for (const [name, viewport] of [['phone', { width: 390, height: 844 }],
      ['desktop', { width: 1100, height: 760 }]]) {
      const page = await browser.newPage();
      await page.setViewportSize(viewport);
      await page.goto(monitor.url);
      await until('the live value', async () =>
        (await page.locator('[data-testid="temperature"]').textContent()) === '22.9 °C');
      // Switched on once, on the first page; the second finds it on.
      const output = page.locator('[data-testid="output-2"]');
      await until('the switch usable', async () => output.isEnabled());
      if ((await output.getAttribute('aria-checked')) !== 'true') await output.click();
      await until('output 2 confirmed', async () =>
        (await page.locator('[data-testid="output-2"]').getAttribute('aria-checked')) === 'true');
      const file = path.join(out, `page-${name}.png`);
      await page.screenshot({ path: file, fullPage: name === 'phone' });
      console.log(file);
      await page.close();
    }
  } finally {
    await closeBrowser(browser);
    await monitor.stop();
    await node.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`capture: ${error.message}`);
  process.exit(1);
});
