'use strict';
// The host build's node executable as a process, started with --port 0 and known by the port
// its listening line names. Every JavaScript test that starts a host node starts it here. The
// line's pattern is the one the build writes beside the board facts (host-node.json), from the
// function the host backend prints it with.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { REPO_ROOT, boardFactsPath } = require('./profiles');

// A node loaded down by its neighbours may take a while; one that listens goes on at once.
const LISTENING_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 10_000;
// More than any node writes before it listens, and more than any facts file holds.
const MAX_BYTES = 64 * 1024;

function hostNodeDir() {
  return process.env.ORVANE_HOST_NODE_DIR || path.join(REPO_ROOT, 'build/host/sketch');
}

function readFacts(file) {
  const text = fs.readFileSync(file, 'utf8');
  if (text.length > MAX_BYTES) throw new Error(`${file}: larger than ${MAX_BYTES} bytes`);
  return JSON.parse(text);
}

// { pattern, groups: { bdAddress, address, port } as group numbers }.
function readListeningLine() {
  const file = path.join(path.dirname(boardFactsPath()), 'host-node.json');
  const { pattern, groups } = readFacts(file).listeningLine;
  return {
    pattern: new RegExp(pattern),
    groups: Object.fromEntries(groups.map((name, index) => [name, index + 1])),
  };
}

const LISTENING = readListeningLine();

// The listening line's values among the whole lines of `text`, or null.
function listeningIn(text) {
  for (const line of text.split('\n').slice(0, -1)) {
    const match = LISTENING.pattern.exec(line);
    if (match) {
      const { bdAddress, address, port } = LISTENING.groups;
      return { bdAddress: match[bdAddress], address: match[address], port: Number(match[port]) };
    }
  }
  return null;
}

class HostNode {
  // Resolves once the node for `profileName` listens; rejects with its standard error if it
  // ends or stays silent first.
  static start(profileName, args = []) {
    const exe = path.join(hostNodeDir(), profileName);
    const child = spawn(exe, ['--port', '0', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    return new Promise((resolve, reject) => {
      let text = '';
      const fail = (why) => {
        clearTimeout(timer);
        child.kill('SIGKILL');
        reject(new Error(`${exe}: ${why}; standard error was ${JSON.stringify(text)}`));
      };
      const timer = setTimeout(() => fail(`no listening line in ${LISTENING_TIMEOUT_MS} ms`),
        LISTENING_TIMEOUT_MS);
      child.on('error', (error) => fail(error.message));
      child.on('exit', (code, signal) => fail(`ended (${signal ?? code}) before it listened`));
      child.stderr.setEncoding('latin1');
      child.stderr.on('data', (chunk) => {
        text += chunk;
        const listening = listeningIn(text);
        if (listening) {
          clearTimeout(timer);
          child.removeAllListeners('exit');
          child.removeAllListeners('error');
          child.stderr.removeAllListeners('data');
          child.stderr.resume(); // what it writes later is not needed, but must not hold it
          resolve(new HostNode(child, listening));
        } else if (text.length > MAX_BYTES) {
          fail(`more than ${MAX_BYTES} bytes before a listening line`);
        }
      });
    });
  }

  constructor(child, { bdAddress, address, port }) {
    this.child = child;
    this.bdAddress = bdAddress;
    this.address = address;
    this.port = port;
  }

  // Ends the node and resolves once it has gone; one that ignores SIGTERM is killed.
  stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return Promise.resolve();
    const gone = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), STOP_TIMEOUT_MS);
    return gone.finally(() => clearTimeout(timer));
  }
}

module.exports = { HostNode, hostNodeDir };
