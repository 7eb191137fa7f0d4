// Page benchmark of the order-book heat map at pixel ratio 2 in headless Chromium: 30 minutes of
// one-second samples (1,800 samples of 220 buckets, bids below the mid and asks above) drawn
// across a 1,400 px plot, the plot moved by a fraction of a pixel each pass.
//
// Each pan pass runs in an animation frame as the chart's overlay pass does: the overlay cleared,
// the heat map's pass, the overlay read back (so its drawing is done), and then the page's own
// rendering of that frame (style, layout, paint, the hand-over of the changed canvases to the
// compositor), timed to a message posted at the end of the frame's script, which runs once the
// frame's rendering is done. That is what a pan costs the page's main thread. The compositor's
// placing of the layers on screen runs on its own thread and is not in the figures.
//
// - pan on its layer, as the chart does it: the heat map's picture on its own canvas under the
//   overlay, moved by a transform. Beside it, the heat map's call alone.
// - pan drawn into the overlay: no layer, the kept picture copied into the overlay each pass (what
//   a chart does when the sessions are drawn under the heat map). Beside it, one translucent fill
//   of the same area outside a frame: the least any picture over the whole plot costs this canvas.
// - an overlay frame with nothing in it: the clear, the read-back and the rendering, which any
//   overlay pass costs; a frame's figure less this one is the heat map's share.
// - a new sample each pass: the picture built again (on the layer).
//
//   node bench/page/heatmap.mjs
import { runInPage } from './lib.mjs';

const ENTRY = `
import { drawHeatMap } from './src/chart/studies/heat_draw';
import { ensureSo } from './src/chart/studies/options';
import { PictureLayer } from './src/chart/core/picture_layer';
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
// Resolves after the rendering of the frame that fn runs in, with the time from the start of the
// frame's script to then and the time of fn alone.
// The first passes pay for the page's first frames with the canvases (their backing stores and the
// compositor's buffers for them are made then) and run code not yet optimised; they are shown apart.
const WARM = 3;
const framed = (fn) => new Promise((done) => requestAnimationFrame(() => {
  const a = performance.now();
  fn();
  const script = performance.now() - a;
  const ch = new MessageChannel();
  ch.port1.onmessage = () => done({ whole: performance.now() - a, script });
  ch.port2.postMessage(0);
}));
window.heat = async (newSamples, onLayer, draw = true) => {
  const w = 1400, h = 760, ratio = window.devicePixelRatio;
  const canvas = document.createElement('canvas');
  canvas.width = w * ratio;
  canvas.height = h * ratio;
  Object.assign(canvas.style, { position: 'absolute', left: '0', top: '0', width: w + 'px', height: h + 'px', zIndex: '2' });
  document.getElementById('host').appendChild(canvas);
  const ctx = canvas.getContext('2d');
  const layer = onLayer ? new PictureLayer(canvas, 'cv-heat') : undefined;
  const so = ensureSo({ so: { heatWindow: 30 } });
  const data = samples();
  const times = [];
  const scripts = [];
  const floor = [];
  let fills = 0;
  for (let i = 0; i < 24; i++) {
    const shift = i * 7.37, lift = i * 1.3;
    const geo = { width: w, height: h, precision: 1, x: (ms) => ((ms - T0) / (N * 1000)) * (w - 60) - shift, y: (p) => h / 2 - (p - MID) * (h / (BUCKETS * A)) + lift };
    // A new sample drops the oldest one from the window.
    if (newSamples) { const last = data[data.length - 1]; data.push({ ...last, t: last.t + 1000 }); data.shift(); }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    let call = 0;
    const t = await framed(() => {
      ctx.clearRect(0, 0, w, h);
      const a = performance.now();
      if (draw) fills = drawHeatMap(ctx, geo, data, A, so, data[data.length - 1].t + 1000, layer, true).fills;
      layer?.end();
      if (!layer) ctx.getImageData(0, 0, 1, 1);
      call = performance.now() - a;
      if (layer) ctx.getImageData(0, 0, 1, 1);
    });
    times.push(t.whole);
    scripts.push(call);
    if (onLayer || !draw) continue;
    // The same area in one translucent fill, right after: what any full-plot picture costs here.
    ctx.clearRect(0, 0, w, h);
    const b = performance.now();
    ctx.fillStyle = 'rgba(46, 189, 133, 0.5)';
    ctx.fillRect(geo.x(T0), 0, w - 60, h);
    ctx.getImageData(0, 0, 1, 1);
    floor.push(performance.now() - b);
  }
  const median = (v) => v.sort((x, y) => x - y)[v.length >> 1];
  const first = times.slice(0, WARM);
  const settled = times.slice(WARM).sort((x, y) => x - y);
  times.sort((x, y) => x - y);
  return { median: times[times.length >> 1], worst: settled[settled.length - 1], first, fills, floor: floor.length ? median(floor) : undefined, script: scripts.length ? median(scripts) : undefined };
};
window.pan = () => window.heat(false, true);
window.panInOverlay = () => window.heat(false, false);
window.empty = () => window.heat(false, false, false);
window.grow = () => window.heat(true, true);
`;

const TARGET_MS = 6;
const line = (name, r, target = true) => {
  const extra = [`${r.fills} picture a pass`];
  if (r.fills) extra.push(`the heat map's call alone ${r.script.toFixed(2)} ms`);
  if (r.floor !== undefined) extra.push(`one plain fill of that area ${r.floor.toFixed(2)} ms`);
  console.log(`  ${name}: median ${r.median.toFixed(2)} ms, worst ${r.worst.toFixed(2)} ms after the first passes (${r.first.map((t) => t.toFixed(0)).join(', ')} ms)${target ? ` (target ≤ ${TARGET_MS} ms, ${(r.median / TARGET_MS).toFixed(2)} of it)` : ''}; ${extra.join('; ')}`);
};
console.log('order-book heat map at pixel ratio 2, 30 minutes of samples (1,800 × 220 buckets):');
console.log('main thread per frame, the compositor aside:');
line('pan on its layer', await runInPage(ENTRY, 'pan', { ratio: 2 }));
line('pan drawn into the overlay', await runInPage(ENTRY, 'panInOverlay', { ratio: 2 }));
line('an overlay frame with nothing in it', await runInPage(ENTRY, 'empty', { ratio: 2 }), false);
line('a new sample each pass', await runInPage(ENTRY, 'grow', { ratio: 2 }));
