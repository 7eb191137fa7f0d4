// Page benchmark of the order-flow overlay at pixel ratio 2 in headless Chromium, on fixture bars
// of 40 footprint rows each: one pass over a day of one-minute bars in the cell layout (far below
// the 12 px spacing at which the chart shows cells: a worst case), one at that spacing, one over
// 60 bars in the bid/ask layout with numbers, and one profile and TPO pass of a three-day
// five-minute chart. Each prints the median and worst of its passes against the 8 ms target, the
// first passes apart.
// Those passes draw the same bars again (what a crosshair move or another layer asks for); the two
// pan lines move the bars by a fraction of a pixel before each pass, no new data, as a drag does:
// the chart takes the new range in an animation frame and the timed pass follows it (the chart's
// own repaint of its candles is not in the figure).
//
//   node bench/page/overlay.mjs
import { STUB_API, runInPage } from './lib.mjs';

const ENTRY = `
import { ChartView } from './src/chart/view/view';
${STUB_API}
const T0 = 1_700_006_400_000;
const TICK = 0.1;
// n bars of tfMin minutes, each spanning 40 rows of the tick around a slow wave.
function fixture(n, tfMin) {
  const candles = [], fp = [];
  for (let i = 0; i < n; i++) {
    const t = T0 + i * tfMin * 60000;
    const base = 50000 + Math.round(Math.sin(i / 30) * 20) * TICK;
    const lo = base, hi = base + 39 * TICK;
    const up = i % 3 !== 0;
    candles.push({ t, o: up ? lo + TICK : hi - TICK, h: hi, l: lo, c: up ? hi - TICK : lo + TICK, v: 400, tb: up ? 240 : 160 });
    const r0 = Math.round(lo / TICK);
    const cells = [];
    for (let r = 0; r < 40; r++) cells.push([r0 + r, 3 + ((i * 7 + r * 13) % 17), 2 + ((i * 11 + r * 5) % 19)]);
    fp.push({ t, cells, poc: r0 + 20, delta: 80, vol: 400 });
  }
  return { candles, fp };
}
// pan: each pass moves the bars by this many pixels first (no new data), as a drag does.
// The first passes pay for the page's first frames with the canvases and run code not yet
// optimised; they are shown apart from the worst of the rest.
const WARM = 3;
async function passes(n, tfMin, visible, setup, { count = 16, pan = 0 } = {}) {
  const { candles, fp } = fixture(n, tfMin);
  const host = document.getElementById('host');
  // Loaded as candles (no footprint fit), then switched: the pass is forced over the whole range.
  const ws = { id: 't', name: 'BTCUSDT', symbol: 'BTCUSDT', tfMin, mode: 'candles', groupMult: 1, mask: 65535, bubbles: false,
    bubbleMin: 250000, fpImbalance: 3, fpImbalanceMin: 0, fpNumbers: 'bidask', fpUnit: 'base', vpVa: 70, vpWidth: 160,
    vpPlacement: 'right', vpSplit: true, vpRowMult: 1, vpMode: 'session' };
  const view = new ChartView(host, ws, { tick_size: TICK, price_precision: 1 }, { api: stubApi(candles, fp), tz: () => 'UTC', chartStyle: () => ({ fpFont: 12 }), now: () => T0 + n * tfMin * 60000 });
  await view.loadInitial();
  ws.mode = 'footprint';
  setup(ws);
  for (const b of fp) view.fp.set(b.t, b);
  view.setVisibleRange(n - visible, n - 1);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  view.fpWide = ws.mode === 'footprint';
  // Only the timed passes draw (the chart's own pass on a range change would come first).
  if (pan) view.overlay.schedule = () => {};
  const times = [];
  const start = view.visibleRange();
  const perPx = (start.to - start.from) / view.plotSize().width;
  for (let i = 0; i < count; i++) {
    if (pan) {
      // The chart takes a new range in its next animation frame (which runs before this one's).
      view.setVisibleRange(start.from - (i + 1) * pan * perPx, start.to - (i + 1) * pan * perPx);
      await new Promise((r) => requestAnimationFrame(r));
      // The chart would leave the cells at this spacing; the pass is forced as above.
      view.fpWide = ws.mode === 'footprint';
    }
    const a = performance.now();
    view.overlay.draw();
    // Reading a pixel makes the canvas finish its drawing, so the time is the whole pass.
    view.overlay.canvas.getContext('2d').getImageData(0, 0, 1, 1);
    times.push(performance.now() - a);
  }
  const spacing = view.barSpacing();
  view.destroy();
  const first = times.slice(0, WARM);
  const settled = times.slice(WARM).sort((a, b) => a - b);
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], worst: settled[settled.length - 1], first, spacing };
}
window.cells = () => passes(1440, 1, 1440, () => {});
// The widest view that still shows footprint cells: bars 12 px apart.
window.cellsAtDetail = () => passes(1440, 1, 112, () => {});
window.cellsPan = () => passes(1440, 1, 1440, () => {}, { pan: 0.37 });
window.cellsAtDetailPan = () => passes(1440, 1, 112, () => {}, { pan: 0.37 });
window.bidAsk = () => passes(60, 1, 60, () => {});
window.profiles = () => passes(864, 5, 864, (ws) => { ws.mode = 'tpo'; ws.vpAuto = true; ws.tpo = true; });
`;

const TARGET_MS = 8;
const line = (name, r) =>
  console.log(`  ${name}: median ${r.median.toFixed(2)} ms, worst ${r.worst.toFixed(2)} ms after the first passes (${r.first.map((t) => t.toFixed(0)).join(', ')} ms) (target ≤ ${TARGET_MS} ms, ${(r.median / TARGET_MS).toFixed(2)} of it; bar spacing ${r.spacing.toFixed(1)} px)`);

console.log('overlay passes at pixel ratio 2, 40 rows per bar:');
line('cell layout, 1,440 one-minute bars', await runInPage(ENTRY, 'cells', { ratio: 2 }));
line('cell layout at the footprint detail threshold, 112 bars', await runInPage(ENTRY, 'cellsAtDetail', { ratio: 2 }));
line('cell layout, 1,440 bars, each pass a pan of 0.37 px', await runInPage(ENTRY, 'cellsPan', { ratio: 2 }));
line('cell layout at the detail threshold, each pass a pan of 0.37 px', await runInPage(ENTRY, 'cellsAtDetailPan', { ratio: 2 }));
line('bid/ask layout with numbers, 60 bars', await runInPage(ENTRY, 'bidAsk', { width: 6000, height: 900, ratio: 2 }));
line('profiles and TPO, three days of five-minute bars', await runInPage(ENTRY, 'profiles', { ratio: 2 }));
