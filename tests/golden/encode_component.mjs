// Writes tests/golden/encode_component.json: encodeURIComponent of every ASCII character and a few
// texts of several bytes, the encoding the CoinGecko search query is built with.
//
//   node tests/golden/encode_component.mjs           rewrites the file
//   node tests/golden/encode_component.mjs --check   fails when the file differs from what node answers now
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), 'encode_component.json');
const texts = [];
for (let c = 0; c < 128; c++) texts.push(String.fromCharCode(c));
texts.push('\u00e9', '\u20ac\u20ac', '\u65e5\u672c', '\u{1f680}', 'a b&c=d/e?f#g', "pepe-1_2.3!~*'()");
const text = `${JSON.stringify(texts.map((t) => [t, encodeURIComponent(t)])).replace(/\],\[/g, '],\n[')}\n`;
if (process.argv.includes('--check')) {
  if (readFileSync(out, 'utf8') !== text) {
    console.error('tests/golden/encode_component.json differs from what node answers: run node tests/golden/encode_component.mjs');
    process.exit(1);
  }
  console.log('golden encode_component: up to date');
} else {
  writeFileSync(out, text);
}
