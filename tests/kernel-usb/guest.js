'use strict';
// The QEMU guest whose kernel is the console's USB host: QEMU started on our two sockets (the
// usb-redir device and the control port, the guest's ttyS1), and the control port's lines.
// The guest's /init says where it is with "ask NAME" and waits for our answer; what it saw
// comes as "attr NAME VALUE", "read HEX", "dmesg <LEVEL>TEXT", "fail WHY", "left", "done".

const { spawn } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const fs = require('node:fs');

const MAX_LINE = 64 * 1024;
const MAX_KEPT_OUTPUT = 256 * 1024;

class Guest {
  // `guestDir` holds vmlinuz and initramfs.cpio.gz (make-guest.sh); `workDir` gets the sockets
  // and the guest's console log.
  constructor({ guestDir, workDir, onUsbRedir, log = () => {} }) {
    this.guestDir = guestDir;
    this.workDir = workDir;
    this.onUsbRedir = onUsbRedir;
    this.log = log;
    this.lines = [];
    this.waiter = null;
    this.control = null;
    this.exited = null;
    this.output = '';
    this.servers = [];
    this.failure = null;
  }

  // Ends every wait for the guest at once: the other side of the test has failed.
  abort(error) {
    this.failure = error;
    this.wake();
  }

  async start() {
    const redirPath = path.join(this.workDir, 'usbredir.sock');
    const controlPath = path.join(this.workDir, 'control.sock');
    await this.listen(redirPath, (socket) => this.onUsbRedir(socket));
    await this.listen(controlPath, (socket) => this.controlConnected(socket));
    this.consoleLog = path.join(this.workDir, 'guest-console.log');
    const args = [
      '-accel', 'tcg', '-machine', 'pc', '-m', '256M', '-smp', '1',
      '-display', 'none', '-monitor', 'none', '-no-reboot', '-nodefaults',
      '-kernel', path.join(this.guestDir, 'vmlinuz'),
      '-initrd', path.join(this.guestDir, 'initramfs.cpio.gz'),
      '-append', 'console=ttyS0 quiet panic=-1',
      '-serial', `file:${this.consoleLog}`,
      '-chardev', `socket,id=control,path=${controlPath}`, '-serial', 'chardev:control',
      '-device', 'qemu-xhci,id=xhci',
      '-chardev', `socket,id=usbredir,path=${redirPath}`,
      '-device', 'usb-redir,chardev=usbredir,bus=xhci.0',
    ];
    this.process = spawn('qemu-system-x86_64', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString('latin1')).slice(-MAX_KEPT_OUTPUT);
    };
    this.process.stdout.on('data', keep);
    this.process.stderr.on('data', keep);
    this.exitedPromise = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => {
        this.exited = { code, signal };
        this.wake();
        resolve(this.exited);
      });
      this.process.on('error', (error) => {
        this.exited = { code: null, signal: null, error };
        this.wake();
        resolve(this.exited);
      });
    });
  }

  listen(socketPath, onConnection) {
    fs.rmSync(socketPath, { force: true });
    return new Promise((resolve, reject) => {
      let taken = false;
      const server = net.createServer((socket) => {
        // QEMU connects once; anything else is not ours to serve.
        if (taken) {
          socket.destroy();
          return;
        }
        taken = true;
        onConnection(socket);
      });
      server.on('error', reject);
      server.listen(socketPath, () => resolve());
      this.servers.push(server);
    });
  }

  controlConnected(socket) {
    this.control = socket;
    let pending = '';
    socket.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      if (pending.length > MAX_LINE && !pending.includes('\n')) {
        this.lines.push('fail a line from the guest longer than 64 KiB');
        pending = '';
      }
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, at).replace(/\r$/, '');
        pending = pending.slice(at + 1);
        this.lines.push(line);
      }
      this.wake();
    });
    socket.on('close', () => this.wake());
  }

  wake() {
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.();
  }

  // The next line from the guest, within `timeoutMs` of wall time.
  async nextLine(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (this.lines.length === 0) {
      if (this.failure) throw this.failure;
      if (this.exited) throw new Error(`the guest stopped (${this.describeExit()})`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no line from the guest within ${timeoutMs / 1000} s`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiter = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
    return this.lines.shift();
  }

  // Reads lines up to the guest's "ask NAME"; returns the attributes, reads and other lines
  // seen on the way. A "fail" line from the guest ends the wait with its reason.
  async until(name, timeoutMs = 60e3) {
    const seen = { attrs: {}, reads: [], other: [] };
    for (;;) {
      const line = await this.nextLine(timeoutMs);
      const [word, ...rest] = line.split(' ');
      const value = rest.join(' ');
      if (word === 'ask') {
        if (value !== name) throw new Error(`the guest is at "${value}", not "${name}"`);
        return seen;
      }
      if (word === 'fail') throw new Error(`guest: ${value}`);
      if (word === 'attr') seen.attrs[rest[0]] = rest.slice(1).join(' ');
      else if (word === 'read') seen.reads.push(Buffer.from(value, 'hex'));
      else seen.other.push(line);
    }
  }

  answer(text = 'ok') {
    this.control.write(`${text}\n`);
  }

  // Everything the guest sends from here until it says "done": its kernel log among it.
  async rest(timeoutMs = 60e3) {
    const lines = [];
    for (;;) {
      const line = await this.nextLine(timeoutMs);
      if (line === 'done') return lines;
      lines.push(line);
    }
  }

  async stop(timeoutMs = 30e3) {
    const timer = setTimeout(() => this.process?.kill('SIGKILL'), timeoutMs);
    if (this.process && !this.exited) await this.exitedPromise;
    clearTimeout(timer);
    for (const server of this.servers) server.close();
    this.control?.destroy();
  }

  kill() {
    if (this.process && !this.exited) this.process.kill('SIGKILL');
  }

  describeExit() {
    const { code, signal, error } = this.exited;
    if (error) return error.message;
    return `exit ${code ?? signal}; QEMU said: ${this.output.trim().slice(-500) || 'nothing'}`;
  }

  consoleText() {
    try {
      return fs.readFileSync(this.consoleLog, 'latin1').slice(-8192);
    } catch {
      return '';
    }
  }
}

module.exports = { Guest };
