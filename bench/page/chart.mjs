// Page benchmark of the chart view: 20,000 one-minute candles in headless Chromium, 200 scripted
// pans in footprint mode; prints the median and worst time the view spends on one range change
// and how many bars its footprint detail check samples.
//
//   node bench/page/chart.mjs
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const requireWeb = createRequire(join(root, 'web', 'package.json'));
const { chromium } = requireWeb('playwright-core');
const { build } = requireWeb('esbuild');

const ENTRY = `
import { ChartView } from './src/chart/view';
const N = 20000, PANS = 200, T0 = 1_700_000_000_000;
const candles = [];
let p = 50000;
for (let i = 0; i < N; i++) {
  const o = p; p = Math.max(100, p + Math.sin(i / 17) * 40 + ((i * 7919) % 13) - 6);
  candles.push({ t: T0 + i * 60000, o, h: Math.max(o, p) + 15, l: Math.min(o, p) - 15, c: p, v: 10, tb: 5 });
}
const api = {
  candles: async (_s, _tf, before) => (before ? { candles: [], reached_start: true } : { candles, reached_start: false, source: 'binance', partial: false }),
  tickCandles: async () => ({ candles: [] }),
  bufferInfo: async () => ({ buffer_start: 0, live_start: 0 }),
};
const host = document.getElementById('host');
const ws = { id: 't', name: 'BTCUSDT', symbol: 'BTCUSDT', tfMin: 1, mode: 'footprint', groupMult: 0, mask: 65535, bubbles: false, bubbleMin: 250000 };
window.runBench = async () => {
  const view = new ChartView(host, ws, { tick_size: 0.1, price_precision: 1 }, { api, tz: () => 'UTC', chartStyle: () => ({}), now: () => T0 + N * 60000 });
  await view.loadInitial();
  const times = [];
  const handle = view.rangeChanged.bind(view);
  view.rangeChanged = () => { const a = performance.now(); handle(); times.push(performance.now() - a); };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  view.setVisibleRange(N - 2100, N - 100);
  await frame();
  times.length = 0;
  let samples = 0;
  for (let i = 0; i < PANS; i++) {
    const shift = (i % 40) * 25;
    view.setVisibleRange(N - 2100 - shift, N - 100 - shift);
    await frame();
    samples = Math.max(samples, view.lodSamples);
  }
  times.sort((a, b) => a - b);
  return { n: times.length, median: times[times.length >> 1], worst: times[times.length - 1], samples, bars: view.candles.length };
};
`;

let browser;
try {
  const out = await build({
    stdin: { contents: ENTRY, resolveDir: join(root, 'web'), loader: 'ts' },
    bundle: true,
    format: 'iife',
    write: false,
    target: 'es2022',
    logLevel: 'error',
  });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1400, height: 800 } });
  await page.setContent('<!doctype html><html><body style="margin:0"><div id="host" style="position:relative;width:1400px;height:760px"></div></body></html>');
  await page.addScriptTag({ content: out.outputFiles[0].text });
  const r = await page.evaluate(() => window.runBench());
  const target = 2;
  console.log(`chart pans: ${r.bars} candles, ${r.n} range changes`);
  console.log(`  range-change handling: median ${r.median.toFixed(3)} ms (target ≤ ${target} ms, ${(r.median / target).toFixed(2)} of it), worst ${r.worst.toFixed(3)} ms`);
  console.log(`  footprint detail check samples at most ${r.samples} bars (target about 40)`);
} finally {
  await browser?.close();
}
