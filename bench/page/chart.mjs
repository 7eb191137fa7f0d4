// Page benchmark of the chart view: 20,000 one-minute candles in headless Chromium, 200 scripted
// pans in footprint mode; prints the median and worst time the view spends on one range change
// and how many bars its footprint detail check samples.
//
//   node bench/page/chart.mjs
import { STUB_API, runInPage } from './lib.mjs';

const ENTRY = `
import { ChartView } from './src/chart/view/view';
${STUB_API}
const N = 20000, PANS = 200, T0 = 1_700_000_000_000;
const candles = [];
let p = 50000;
for (let i = 0; i < N; i++) {
  const o = p; p = Math.max(100, p + Math.sin(i / 17) * 40 + ((i * 7919) % 13) - 6);
  candles.push({ t: T0 + i * 60000, o, h: Math.max(o, p) + 15, l: Math.min(o, p) - 15, c: p, v: 10, tb: 5 });
}
const api = stubApi(candles);
const host = document.getElementById('host');
const ws = { id: 't', name: 'BTCUSDT', symbol: 'BTCUSDT', tfMin: 1, mode: 'footprint', groupMult: 0, mask: 65535, bubbles: false, bubbleMin: 250000 };
window.runBench = async () => {
  const view = new ChartView(host, ws, { tick_size: 0.1, price_precision: 1 }, { api, tz: () => 'UTC', chartStyle: () => ({}), now: () => T0 + N * 60000 });
  await view.loadInitial();
  const times = [];
  // The view's one handler of visible-range changes, timed where the chart calls it.
  const watch = view.rangeWatch;
  const handle = watch.changed.bind(watch);
  watch.changed = () => { const a = performance.now(); handle(); times.push(performance.now() - a); };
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

const r = await runInPage(ENTRY, 'runBench');
const target = 2;
console.log(`chart pans: ${r.bars} candles, ${r.n} range changes`);
console.log(`  range-change handling: median ${r.median.toFixed(3)} ms (target ≤ ${target} ms, ${(r.median / target).toFixed(2)} of it), worst ${r.worst.toFixed(3)} ms`);
console.log(`  footprint detail check samples at most ${r.samples} bars (target about 40)`);
