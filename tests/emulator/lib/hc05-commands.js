'use strict';
// The AT command set of an HC-05-class module, as its public command sheets and its users'
// reports describe it: one command line in, the reply lines out, the settings kept as the
// module keeps them in flash. Both firmware variants: 2.0 takes the PIN bare and four digits
// long and answers "+PSWD:1234"; 3.0 takes it quoted, up to 16 digits, and answers
// "+PIN:\"1234\"".

const MODULE_BAUDS = Object.freeze([4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800,
  921600, 1382400]);

const VERSIONS = Object.freeze({ '2.0': '2.0-20100601', '3.0': '3.0-20170601' });

const NOT_UNDERSTOOD = 'ERROR:(0)';
const BAD_PARAMETER = 'ERROR:(1D)';

// What a module leaves the factory with: the address is the module's own for life.
function factorySettings({ address = '98d3:31:fb1234', baud = 9600, name = 'HC-05',
  pin = '1234' } = {}) {
  return { address, name, role: 0, uart: { baud, stop: 0, parity: 0 }, pin };
}

// Settings that persist across power-ups, with a log of every write to the module's flash.
class ModuleFlash {
  constructor(settings = factorySettings()) {
    this.settings = structuredClone(settings);
    this.factory = structuredClone(settings);
    this.writes = [];
  }

  write(command, change) {
    change(this.settings);
    this.writes.push(command);
  }
}

class Hc05Commands {
  // `flash`: a ModuleFlash; `firmware`: '2.0' or '3.0'; `refuse`: command prefixes answered
  // with the given error line instead of being carried out, as in { 'AT+NAME=': 'FAIL' };
  // `nameNeedsKey`: AT+NAME? answers only while KEY is high (`keyHigh()`).
  constructor(flash, { firmware = '2.0', refuse = {}, keyHigh = () => true, nameNeedsKey = true } = {}) {
    if (!(firmware in VERSIONS)) throw new Error(`no firmware variant ${firmware}`);
    this.flash = flash;
    this.firmware = firmware;
    this.refuse = refuse;
    this.keyHigh = keyHigh;
    this.nameNeedsKey = nameNeedsKey;
    this.commands = [];
  }

  get settings() { return this.flash.settings; }

  // The reply lines for one command line (without its CR LF), and what the module does after
  // answering: { lines, reset }.
  execute(line) {
    this.commands.push(line);
    for (const [prefix, reply] of Object.entries(this.refuse)) {
      if (line.startsWith(prefix)) return { lines: [reply] };
    }
    const ok = (...lines) => ({ lines: [...lines, 'OK'] });
    const error = (code = NOT_UNDERSTOOD) => ({ lines: [code] });
    const s = this.settings;
    const match = /^AT(?:\+([A-Z]+)(\?|=(.*))?)?$/.exec(line);
    if (!match) return error();
    const [, command, form, argument] = match;
    const query = form === '?';
    if (command === undefined) return ok();
    switch (command) {
      case 'VERSION':
        return query ? ok(`+VERSION:${VERSIONS[this.firmware]}`) : error();
      case 'ADDR':
        return query ? ok(`+ADDR:${s.address}`) : error();
      case 'NAME':
        if (query) {
          // Such firmware says nothing at all rather than an error.
          if (this.nameNeedsKey && !this.keyHigh()) return { lines: [] };
          return ok(`+NAME:${s.name}`);
        }
        if (argument === undefined || !/^[A-Za-z0-9 :-]{1,31}$/.test(argument)) {
          return error(BAD_PARAMETER);
        }
        this.flash.write(line, (f) => { f.name = argument; });
        return ok();
      case 'ROLE':
        if (query) return ok(`+ROLE:${s.role}`);
        if (!/^[012]$/.test(argument ?? '')) return error(BAD_PARAMETER);
        this.flash.write(line, (f) => { f.role = Number(argument); });
        return ok();
      case 'UART': {
        if (query) return ok(`+UART:${s.uart.baud},${s.uart.stop},${s.uart.parity}`);
        const parts = /^(\d+),([01]),([012])$/.exec(argument ?? '');
        if (!parts || !MODULE_BAUDS.includes(Number(parts[1]))) return error(BAD_PARAMETER);
        this.flash.write(line, (f) => {
          f.uart = { baud: Number(parts[1]), stop: Number(parts[2]), parity: Number(parts[3]) };
        });
        return ok();
      }
      case 'PSWD':
        if (query) {
          return ok(this.firmware === '3.0' ? `+PIN:"${s.pin}"` : `+PSWD:${s.pin}`);
        }
        return this.setPin(line, argument ?? '');
      case 'RESET':
        return form === undefined ? { lines: ['OK'], reset: true } : error();
      case 'ORGL':
        if (form !== undefined) return error();
        this.flash.write(line, (f) => Object.assign(f, structuredClone(this.flash.factory)));
        return ok();
      default:
        return error();
    }
  }

  setPin(line, argument) {
    const pin = this.firmware === '3.0' ? /^"(\d{1,16})"$/.exec(argument) : /^(\d{4})$/.exec(argument);
    if (!pin) return { lines: [BAD_PARAMETER] };
    this.flash.write(line, (f) => { f.pin = pin[1]; });
    return { lines: ['OK'] };
  }
}

module.exports = { Hc05Commands, ModuleFlash, factorySettings, MODULE_BAUDS, VERSIONS };
