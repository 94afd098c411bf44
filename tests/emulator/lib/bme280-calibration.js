'use strict';
// An independent check of the host build's simulated chip, which the emulated sensor takes
// its registers from: BME280 calibration as register bytes, the datasheet's integer
// compensation and the choice of raw codes for given air, written again here from the
// datasheet so a fault in the C++ shows as a difference rather than being copied.

// The example calibration, written out independently of drivers/BME280/emul: the datasheet's
// worked example for temperature and pressure, and typical humidity words.
const DEFAULT_CALIBRATION = Object.freeze({
  T1: 27504, T2: 26435, T3: -1000,
  P1: 36477, P2: -10685, P3: 3024, P4: 2855, P5: 140, P6: -7, P7: 15500, P8: -14600, P9: 6000,
  H1: 75, H2: 362, H3: 0, H4: 313, H5: 50, H6: 30,
});

const BLOCK1_LENGTH = 26; // 0x88..0xA1
const BLOCK2_LENGTH = 7; // 0xE1..0xE7

// Registers 0x88..0xA1 and 0xE1..0xE7 holding `cal`.
function calibrationBlocks(cal) {
  const block1 = new Uint8Array(BLOCK1_LENGTH);
  const view1 = new DataView(block1.buffer);
  const words = ['T1', 'T2', 'T3', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6', 'P7', 'P8', 'P9'];
  words.forEach((name, i) => view1.setUint16(2 * i, cal[name] & 0xffff, true));
  block1[25] = cal.H1 & 0xff;
  const block2 = new Uint8Array(BLOCK2_LENGTH);
  new DataView(block2.buffer).setUint16(0, cal.H2 & 0xffff, true);
  const h4 = cal.H4 & 0xfff;
  const h5 = cal.H5 & 0xfff;
  block2[2] = cal.H3 & 0xff;
  block2[3] = h4 >> 4; // 0xE4
  block2[4] = (h4 & 0x0f) | ((h5 & 0x0f) << 4); // 0xE5
  block2[5] = h5 >> 4; // 0xE6
  block2[6] = cal.H6 & 0xff;
  return { block1, block2 };
}

const i32 = (x) => x | 0;
const mul32 = Math.imul;

function fineTemperature(adcT, cal) {
  const var1 = mul32(i32((adcT >> 3) - (cal.T1 << 1)), cal.T2) >> 11;
  const d = i32((adcT >> 4) - cal.T1);
  const var2 = mul32(mul32(d, d) >> 12, cal.T3) >> 14;
  return i32(var1 + var2);
}

function temperatureCenti(tFine) {
  return i32(mul32(tFine, 5) + 128) >> 8;
}

const i64 = (x) => BigInt.asIntN(64, x);

// Pascals in steps of 1/256.
function pressureQ24_8(adcP, tFine, cal) {
  const P = (name) => BigInt(cal[name]);
  let v1 = BigInt(tFine) - 128000n;
  let v2 = i64(v1 * v1 * P('P6'));
  v2 = i64(v2 + i64(i64(v1 * P('P5')) << 17n));
  v2 = i64(v2 + i64(P('P4') << 35n));
  v1 = i64((i64(v1 * v1 * P('P3')) >> 8n) + i64(i64(v1 * P('P2')) << 12n));
  v1 = i64(i64(((1n << 47n) + v1) * P('P1')) >> 33n);
  if (v1 === 0n) return 0;
  let p = BigInt(i32(1048576 - adcP));
  p = i64(i64(i64(i64(p << 31n) - v2) * 3125n) / v1);
  v1 = i64(i64(P('P9') * (p >> 13n) * (p >> 13n)) >> 25n);
  v2 = i64(P('P8') * p) >> 19n;
  p = i64(((p + v1 + v2) >> 8n) + (P('P7') << 4n));
  return Number(BigInt.asUintN(32, p));
}

// Percent relative humidity in steps of 1/1024.
function humidityQ22_10(adcH, tFine, cal) {
  let x = i32(tFine - 76800);
  const a =
    i32(i32(i32(adcH << 14) - i32(cal.H4 << 20) - mul32(cal.H5, x)) + 16384) >> 15;
  const b =
    i32(
      mul32(
        i32(
          (mul32(mul32(x, cal.H6) >> 10, i32((mul32(x, cal.H3) >> 11) + 32768)) >> 10) + 2097152,
        ),
        cal.H2,
      ) + 8192,
    ) >> 14;
  x = mul32(a, b);
  x = i32(x - (mul32(mul32(x >> 15, x >> 15) >> 7, cal.H1) >> 4));
  x = Math.min(Math.max(x, 0), 419430400);
  return x >>> 12;
}

// Temperature and pressure carry 16 significant bits at oversampling x1, so the four lowest
// bits of their 20-bit codes read 0; humidity always has 16.
const X1_CODE_STEP = 16;

// The code with `bits` significant bits (of `codeBits`) whose value is nearest `target`, for a
// value that rises or falls steadily with the code. Ties go to the code before the target, as
// in the host board's simulated sensor, so both pick the same codes.
function nearestCode(codeBits, bits, target, valueOf) {
  const shift = codeBits - bits;
  const last = 2 ** bits - 1;
  const at = (index) => valueOf(index * 2 ** shift);
  const rising = at(last) >= at(0);
  let low = 0;
  let high = last;
  while (low < high) {
    const mid = low + Math.floor((high - low) / 2);
    const reached = rising ? at(mid) >= target : at(mid) <= target;
    if (reached) high = mid;
    else low = mid + 1;
  }
  let best = low;
  if (low > 0 && Math.abs(at(low - 1) - target) <= Math.abs(at(low) - target)) best = low - 1;
  return best * 2 ** shift;
}

// Pressure read as signed: near the top of the code range the formula goes below zero and its
// unsigned result wraps; read signed it falls steadily over every code.
const signedPressure = (code, tFine, cal) => (pressureQ24_8(code, tFine, cal) | 0) / 256;

// The raw codes (at oversampling x1) whose compensated readings come nearest to `env`
// (degrees Celsius, percent, pascals), and the readings they give.
function rawCodesFor(env, cal = DEFAULT_CALIBRATION) {
  const adcT = nearestCode(20, 16, env.temperature,
    (code) => temperatureCenti(fineTemperature(code, cal)) / 100);
  const tFine = fineTemperature(adcT, cal);
  const adcP = nearestCode(20, 16, env.pressure, (code) => signedPressure(code, tFine, cal));
  const adcH = nearestCode(16, 16, env.humidity,
    (code) => humidityQ22_10(code, tFine, cal) / 1024);
  return {
    adcT, adcP, adcH,
    temperature: temperatureCenti(tFine) / 100,
    pressure: pressureQ24_8(adcP, tFine, cal) / 256,
    humidity: humidityQ22_10(adcH, tFine, cal) / 1024,
  };
}

module.exports = {
  DEFAULT_CALIBRATION, calibrationBlocks, fineTemperature, temperatureCenti, pressureQ24_8,
  humidityQ22_10, rawCodesFor, X1_CODE_STEP,
};
