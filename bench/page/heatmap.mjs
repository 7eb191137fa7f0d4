// Page benchmark of the order-book heat map at pixel ratio 2 in headless Chromium: 30 minutes of
// one-second samples (1,800 samples of 220 buckets, bids below the mid and asks above) drawn
// across a 1,400 px plot. Times passes of a pan (the plot moved by a fraction of a pixel each
// pass) against the 6 ms target, and passes that follow a new sample (the image built again).
// Beside each, one translucent fill of the same area timed right after every pass: the least any
// picture over the whole plot costs the canvas on this machine at that moment.
//
//   node bench/page/heatmap.mjs
import { runInPage } from './lib.mjs';

const ENTRY = `
import { drawHeatMap } from './src/chart/studies/heat_draw';
import { ensureSo } from './src/chart/studies/options';
const T0 = 1_700_006_400_000;
const N = 1800, BUCKETS = 220, A = 13.6, MID = 50_000;
function samples() {
  const out = [];
  const k0 = Math.round((MID - (BUCKETS / 2) * A) / A);
  for (let i = 0; i < N; i++) {
    const l = [];
    for (let j = 0; j < BUCKETS; j++) {
      const k = k0 + j;
      const size = 1 + ((i * 7 + j * 13) % 23) + (j % 37 === 5 ? 120 : 0);
      l.push(k * A < MID ? [k, size, 0] : [k, 0, size]);
    }
    out.push({ t: T0 + i * 1000, m: MID, l });
  }
  return out;
}
window.heat = (newSamples) => {
  const w = 1400, h = 760, ratio = window.devicePixelRatio;
  const canvas = document.createElement('canvas');
  canvas.width = w * ratio;
  canvas.height = h * ratio;
  document.getElementById('host').appendChild(canvas);
  const ctx = canvas.getContext('2d');
  const so = ensureSo({ so: { heatWindow: 30 } });
  const data = samples();
  const times = [];
  const floor = [];
  let fills = 0;
  for (let i = 0; i < 24; i++) {
    const shift = i * 7.37, lift = i * 1.3;
    const geo = { width: w, height: h, precision: 1, x: (ms) => ((ms - T0) / (N * 1000)) * (w - 60) - shift, y: (p) => h / 2 - (p - MID) * (h / (BUCKETS * A)) + lift };
    // A new sample drops the oldest one from the window.
    if (newSamples) { const last = data[data.length - 1]; data.push({ ...last, t: last.t + 1000 }); data.shift(); }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    const a = performance.now();
    fills = drawHeatMap(ctx, geo, data, A, so, data[data.length - 1].t + 1000).fills;
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - a);
    // The same area in one translucent fill, right after: what any full-plot picture costs here.
    ctx.clearRect(0, 0, w, h);
    const b = performance.now();
    ctx.fillStyle = 'rgba(46, 189, 133, 0.5)';
    ctx.fillRect(geo.x(T0), 0, w - 60, h);
    ctx.getImageData(0, 0, 1, 1);
    floor.push(performance.now() - b);
  }
  times.sort((x, y) => x - y);
  floor.sort((x, y) => x - y);
  return { median: times[times.length >> 1], worst: times[times.length - 1], fills, floor: floor[floor.length >> 1] };
};
window.pan = () => window.heat(false);
window.grow = () => window.heat(true);
`;

const TARGET_MS = 6;
const line = (name, r) =>
  console.log(`  ${name}: median ${r.median.toFixed(2)} ms, worst ${r.worst.toFixed(2)} ms (target ≤ ${TARGET_MS} ms, ${(r.median / TARGET_MS).toFixed(2)} of it); ${r.fills} fill a pass; one plain fill of that area ${r.floor.toFixed(2)} ms`);
console.log('order-book heat map at pixel ratio 2, 30 minutes of samples (1,800 × 220 buckets):');
line('pan', await runInPage(ENTRY, 'pan', { ratio: 2 }));
line('a new sample each pass', await runInPage(ENTRY, 'grow', { ratio: 2 }));
