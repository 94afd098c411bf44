'use strict';
// The parts a user of the page meets, as processes: a virtual node, the monitor serving its
// page, Debian's chromium driven by playwright-core and Debian's Prometheus. Each waits on a
// condition (a line, an answer), never on a fixed time, within generous bounds.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPO_ROOT = path.resolve(__dirname, '../../..');
const BUILD = process.env.ORVANE_HOST_BUILD || path.join(REPO_ROOT, 'build/host');
const MONITOR = path.join(BUILD, 'tools/orvane-monitor/orvane-monitor');
// A machine loaded down by other stages may be slow; a part that works goes on at once.
const START_TIMEOUT_MS = 30_000;
const WAIT_TIMEOUT_MS = 20_000;
const MAX_BYTES = 1024 * 1024;

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `orvane-web-${name}-`));
}

// The listening line's pattern, as the build writes it beside the board facts.
function listeningPattern() {
  const facts = JSON.parse(fs.readFileSync(path.join(BUILD, 'boards/host-node.json'), 'utf8'));
  const { pattern, groups } = facts.listeningLine;
  return { regex: new RegExp(pattern), port: groups.indexOf('port') + 1 };
}

// A child whose standard error is kept, so that tests can wait for a line in it.
class Child {
  constructor(exe, args, options = {}) {
    this.exe = exe;
    this.stderr = '';
    this.exited = null;
    this.waiters = new Set();
    this.child = spawn(exe, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => {
      if (this.stderr.length < MAX_BYTES) this.stderr += chunk;
      for (const check of this.waiters) check();
    });
    this.child.on('exit', (code, signal) => {
      this.exited = signal ?? code;
      for (const check of this.waiters) check();
    });
  }

  // Resolves with the match once `regex` matches standard error.
  waitFor(regex, timeoutMs = WAIT_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const match = regex.exec(this.stderr);
        if (match) {
          done();
          resolve(match);
        } else if (this.exited !== null) {
          done();
          reject(new Error(`${path.basename(this.exe)} ended (${this.exited}) before ${regex}; ` +
            `standard error: ${this.stderr.slice(-2000)}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`${path.basename(this.exe)}: no ${regex} in ${timeoutMs} ms; ` +
          `standard error: ${this.stderr.slice(-2000)}`));
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        this.waiters.delete(check);
      };
      this.waiters.add(check);
      check();
    });
  }

  stop(signal = 'SIGTERM') {
    if (this.exited !== null) return Promise.resolve(this.exited);
    return new Promise((resolve) => {
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
      this.child.once('exit', (code, sig) => {
        clearTimeout(timer);
        resolve(sig ?? code);
      });
      this.child.kill(signal);
    });
  }
}

// The virtual node with --trace; `port` once it listens.
async function startNode(args = [], image = 'Orvane') {
  const node = new Child(path.join(BUILD, 'sketch', image), ['--port', '0', '--trace', ...args]);
  const { regex, port } = listeningPattern();
  const match = await node.waitFor(new RegExp(regex.source, 'm'), START_TIMEOUT_MS);
  node.port = Number(match[port]);
  return node;
}

// The monitor with its page; `url` once it listens ("http://127.0.0.1:PORT/").
async function startMonitor(args) {
  const monitor = new Child(MONITOR, args);
  const match = await monitor.waitFor(/page and metrics on (http:\/\/\S+\/)/, START_TIMEOUT_MS);
  monitor.url = match[1];
  return monitor;
}

// Debian's chromium, found on PATH; never a browser of playwright's own.
function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('chromium is not on PATH (Debian: apt-get install chromium)');
}

async function launchBrowser() {
  const { chromium } = require('playwright-core');
  const profile = tempDir('chromium');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.profileDir = profile;
  return context;
}

async function closeBrowser(context) {
  await context.close();
  fs.rmSync(context.profileDir, { recursive: true, force: true });
}

// Polls `probe` until it returns something truthy; its last error or value in the failure.
async function until(what, probe, timeoutMs = WAIT_TIMEOUT_MS, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms (last: ${last})`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

module.exports = {
  REPO_ROOT, BUILD, MONITOR, Child, startNode, startMonitor, launchBrowser, closeBrowser, until,
  tempDir,
};
