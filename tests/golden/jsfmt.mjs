// Writes tests/golden/jsfmt.json: what JavaScript itself answers for parseFloat, toFixed and the two
// price forms (toLocaleString in English with at most 4 decimals, toPrecision(4)), over texts and
// seeded doubles. The backend's number texts and the page's formatters are both checked against it.
// Left out on purpose: magnitudes of 1e21 and above and prices below 1e-6 (JavaScript switches to
// exponents there), prices of 1e8 and above (toLocaleString rounds the shortest decimal form, the
// backend the exact value; they differ once 17 digits do not hold the value), and U+0085 and U+FEFF
// (white space to one reader and not to the other).
//
//   node tests/golden/jsfmt.mjs           rewrites the file
//   node tests/golden/jsfmt.mjs --check   fails when the file differs from what node answers now
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), 'jsfmt.json');

// mulberry32: a small seeded generator, so the file is the same on every run.
let seed = 0x5eed1234;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rand() * list.length)];

function texts() {
  const spaces = ['', ' ', '  ', '\t', '\n', '\r\n', '\v', '\f', '\u00a0', '\u1680', '\u2000', '\u2005', '\u200a', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000'];
  const signs = ['', '', '+', '-'];
  const bodies = [
    '42.5abc', '.5', '5.', '1e', '1e+', '1e-', '12.5e3x', '0x1A', 'Infinity', 'Infinityx', 'infinity', 'NaN', '', '.', '-', 'e5',
    '.e1', '1.e2', '00012', '1_000', '1,5', '1e400', '1e-400', '2e-324', '4e-324', '1.7976931348623157e308', '1.7976931348623159e308',
    '123456789012345678901234567890', '0.1e1x', '9007199254740993', '0.000000000000000000000000000001', '5e-7', '1E3', '3.14.15',
    '0.00010000', '27123.45678', '-0', '1e0000000000000000000005', '0.30000000000000004', '.1234567890123456789',
  ];
  const list = [];
  for (const b of bodies) list.push(b, ` ${b}`, `-${b}`, `+${b}`);
  while (list.length < 400) {
    const mantissa = (rand() * 10 ** Math.floor(rand() * 12)).toFixed(Math.floor(rand() * 10));
    const exponent = rand() < 0.3 ? `${pick(['e', 'E'])}${pick(['', '+', '-'])}${Math.floor(rand() * 30)}` : '';
    const tail = pick(['', '', 'x', ' ', '%', 'e', '.5']);
    list.push(`${pick(spaces)}${pick(signs)}${mantissa}${exponent}${tail}`);
  }
  return list;
}

function randomDouble() {
  const magnitude = 10 ** (rand() * 28 - 8);  // 1e-8 .. 1e20
  const x = rand() < 0.15 ? Math.round(magnitude * 1000) / 1000 : magnitude;  // some short decimals, near ties
  return rand() < 0.3 ? -x : x;
}

function build() {
  const parse = texts().map((t) => [t, Object.is(parseFloat(t), -0) ? '-0' : String(parseFloat(t))]);
  const fixed = [];
  for (const x of [1.005, 1.255, 0.5, 2.5, 9.995, 99.996, -0.004, 123.456, 0, 1e20, 999.995, 0.125, 1.45]) {
    for (let d = 0; d <= 6; d++) fixed.push([x, d, x.toFixed(d)]);
  }
  while (fixed.length < 3000) {
    const x = randomDouble();
    const d = Math.floor(rand() * 7);
    fixed.push([x, d, x.toFixed(d)]);
  }
  const prices = [];
  while (prices.length < 1500) {
    if (rand() < 0.5) {
      const x = 10 ** (rand() * 8);  // 1 .. 1e8
      prices.push([x, x.toLocaleString('en-US', { maximumFractionDigits: 4 })]);
    } else {
      const x = (rand() < 0.2 ? -1 : 1) * 10 ** (rand() * 6 - 6);  // 1e-6 .. 1
      prices.push([x, x.toPrecision(4)]);
    }
  }
  return { parse_float: parse, to_fixed: fixed, prices };
}

const text = `${JSON.stringify(build(), null, 0).replace(/\],\[/g, '],\n[')}\n`;
if (process.argv.includes('--check')) {
  if (readFileSync(out, 'utf8') !== text) {
    console.error('tests/golden/jsfmt.json differs from what node answers: run node tests/golden/jsfmt.mjs and review the change');
    process.exit(1);
  }
  console.log('golden jsfmt: up to date');
} else {
  writeFileSync(out, text);
}
