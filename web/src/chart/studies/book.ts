// The order-book studies: the automatic bucket, the sample store, the legend value, and the heat
// map, profile and depth drawings over the plot. Levels with a price or size that is not a finite
// number are skipped everywhere, and no division is made by a zero reference or bucket.
import { fmtCompact, fmtNum, parseColor, rgba } from '../../kit';
import { soNum, soText, type StudyOptions } from './options';

// [bucket index, bid size, ask size]
export type SampleLevel = [number, number, number];
export interface BookSample {
  t: number;
  m: number;
  l: SampleLevel[];
}
// [bucket index, size]
export type LiveLevel = [number, number];
export interface LiveBook {
  bids: LiveLevel[];
  asks: LiveLevel[];
}

// What a drawing needs of the chart: the plot, x of a time, y of a price.
export interface StudyGeo {
  width: number;
  height: number;
  x(ms: number): number | null;
  y(price: number): number;
  precision: number;
}

export const SAMPLE_KEEP_MS = 30 * 60_000;
const BUCKETS_IN_RANGE = 220;
const HEAT_STEPS = 12;
const REF_SAMPLES = 40;

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// Ticks per bucket: the option when set, else about 220 buckets over the range.
export function bookBucket(obBucket: number, rangeFrac: number, price: number, tick: number): number {
  if (obBucket > 0) return Math.max(1, Math.round(obBucket));
  if (!(tick > 0) || !fin(price) || !fin(rangeFrac)) return 1;
  return Math.max(1, Math.round((2 * rangeFrac * price) / tick / BUCKETS_IN_RANGE));
}

// The samples of a reply, levels checked.
export function readSamples(v: unknown): BookSample[] {
  if (!Array.isArray(v)) return [];
  const out: BookSample[] = [];
  for (const s of v as { t?: unknown; m?: unknown; l?: unknown }[]) {
    if (!s || !fin(s.t) || !Array.isArray(s.l)) continue;
    const l: SampleLevel[] = [];
    for (const r of s.l as unknown[]) {
      if (!Array.isArray(r)) continue;
      const [k, b, a] = r as unknown[];
      if (fin(k) && fin(b) && fin(a)) l.push([k, b, a]);
    }
    out.push({ t: s.t, m: fin(s.m) ? s.m : NaN, l });
  }
  return out;
}

function readSide(v: unknown): LiveLevel[] {
  if (!Array.isArray(v)) return [];
  const out: LiveLevel[] = [];
  for (const r of v as unknown[]) {
    if (!Array.isArray(r)) continue;
    const [k, q] = r as unknown[];
    if (fin(k) && fin(q)) out.push([k, q]);
  }
  return out;
}

export function readLive(v: unknown): LiveBook | undefined {
  if (typeof v !== 'object' || v === null) return undefined;
  const o = v as { bids?: unknown; asks?: unknown };
  return { bids: readSide(o.bids), asks: readSide(o.asks) };
}

// "±1%: bid $… · ask $… (p% bid)", or "connecting…" before the book is synced.
export function bookLegend(synced: boolean, live: LiveBook | undefined, mid: number, a: number): string {
  if (!synced) return 'connecting…';
  let bid = 0;
  let ask = 0;
  if (live && a > 0 && mid > 0) {
    for (const [k, q] of live.bids) {
      const p = k * a;
      if (p >= mid * 0.99 && p <= mid) bid += q * p;
    }
    for (const [k, q] of live.asks) {
      const p = k * a;
      if (p <= mid * 1.01 && p >= mid) ask += q * p;
    }
  }
  const share = bid + ask > 0 ? Math.round((bid / (bid + ask)) * 100) : 0;
  return `±1%: bid $${fmtNum(bid, 1)} · ask $${fmtNum(ask, 1)} (${share}% bid)`;
}

// The thermal ramp at g in 0..1.
const THERMAL = [
  [11, 29, 77],
  [31, 119, 180],
  [240, 185, 11],
  [255, 255, 255],
] as const;

export function thermal(g: number): string {
  const v = Math.min(0.999, Math.max(0, fin(g) ? g : 0)) * 3;
  const i = Math.floor(v);
  const f = v - i;
  const a = THERMAL[i] as readonly number[];
  const b = THERMAL[i + 1] as readonly number[];
  const c = a.map((x, n) => Math.round(x + ((b[n] as number) - x) * f));
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}

// The heat map's columns: samples in the window with a known x, at least 2 px apart, not more
// than 6 px right of the plot. The samples are in time order, so the window's start is searched.
export function keptSamples(samples: readonly BookSample[], geo: StudyGeo, from: number): { s: BookSample; x: number }[] {
  let lo = 0;
  let hi = samples.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((samples[mid] as BookSample).t < from) lo = mid + 1;
    else hi = mid;
  }
  const out: { s: BookSample; x: number }[] = [];
  let last = -Infinity;
  for (let i = lo; i < samples.length; i++) {
    const s = samples[i] as BookSample;
    const x = geo.x(s.t);
    if (x === null || !Number.isFinite(x) || x > geo.width + 6 || x < last + 2) continue;
    out.push({ s, x });
    last = x;
  }
  return out;
}

// The 97th-percentile value size × index × a over every f-th kept sample.
export function heatReference(kept: readonly { s: BookSample }[], a: number): number {
  const f = Math.max(1, Math.floor(kept.length / REF_SAMPLES));
  let count = 0;
  for (let i = 0; i < kept.length; i += f) count += (kept[i] as { s: BookSample }).s.l.length;
  // A typed array sorts numbers natively, several times faster than a sort with a comparator.
  const values = new Float64Array(count);
  let n = 0;
  for (let i = 0; i < kept.length; i += f) {
    const levels = (kept[i] as { s: BookSample }).s.l;
    for (let j = 0; j < levels.length; j++) {
      const [k, b, s] = levels[j] as SampleLevel;
      const v = (b + s) * k * a;
      if (Number.isFinite(v)) values[n++] = v;
    }
  }
  if (!n) return 1;
  const sorted = values.subarray(0, n).sort();
  const largest = sorted[n - 1] as number;
  const ref = sorted[Math.floor(n * 0.97)] ?? largest;
  return ref > 0 ? ref : largest > 0 ? largest : 1;
}

// Which samples the reference reads (for tests): their positions among the kept ones.
export function referenceStride(kept: number): number {
  return Math.max(1, Math.floor(kept / REF_SAMPLES));
}

// The heat map as an image of one pixel per plot column (CSS px) and one row per bucket, row 0
// the highest bucket: a redraw paints a whole window of samples with one drawImage, where a fill
// per cell (or a path of a hundred thousand rectangles) takes hundreds of milliseconds.
export interface HeatImage {
  left: number;
  width: number;
  rows: number;
  kTop: number;
  pixels: Uint32Array;
  steps: number;
}

// Packed little-endian RGBA of a colour at an opacity.
function packed(color: string, alpha: number): number {
  const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(color);
  let r = 0;
  let g = 0;
  let b = 0;
  if (m) [r, g, b] = [Number(m[1]), Number(m[2]), Number(m[3])];
  else {
    const hex = parseColor(color).hex;
    [r, g, b] = [1, 3, 5].map((n) => parseInt(hex.slice(n, n + 2), 16)) as [number, number, number];
  }
  const a = Math.round(Math.min(1, Math.max(0, alpha)) * 255);
  return ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
}

// The colours of the 12 steps of each side: bids 0..11, asks 12..23.
export function heatColors(so: StudyOptions): number[] {
  const ramp = soText(so, 'heatRamp');
  const opacity = soNum(so, 'heatOpacity');
  const colors = [soText(so, 'heatBid') || '#2ebd85', soText(so, 'heatAsk') || '#f6465d'];
  const out: number[] = [];
  for (let side = 0; side < 2; side++) {
    for (let st = 0; st < HEAT_STEPS; st++) {
      const g = (st + 1) / HEAT_STEPS;
      out.push(ramp === 'thermal' ? packed(thermal(g), (0.25 + 0.7 * g) * opacity) : packed(colors[side] as string, (0.1 + 0.9 * g) * opacity));
    }
  }
  return out;
}

// `into` is a buffer the image may take when the size holds (the last image's, no longer shown).
export function heatImage(kept: readonly { s: BookSample; x: number }[], geo: StudyGeo, a: number, ref: number, colors: readonly number[], into?: Uint32Array): HeatImage | null {
  // The buckets on the plot (the scale is linear in price), within the buckets the samples hold.
  const y0 = geo.y(0);
  const perBucket = geo.y(a) - y0;
  if (!Number.isFinite(perBucket) || perBucket >= 0 || !Number.isFinite(y0)) return null;
  let kMin = Infinity;
  let kMax = -Infinity;
  for (const { s } of kept) {
    const first = s.l[0];
    const last = s.l[s.l.length - 1];
    if (first && first[0] < kMin) kMin = first[0];
    if (last && last[0] > kMax) kMax = last[0];
  }
  const kAtY = (y: number) => (y - y0) / perBucket;
  const kTop = Math.min(kMax, Math.floor(kAtY(0)));
  const kBottom = Math.max(kMin, Math.floor(kAtY(geo.height)));
  if (!(kTop >= kBottom) || kTop - kBottom > 20_000) return null;
  // Only the columns the samples cover (30 minutes are a few bars of most charts).
  const left = Math.max(0, Math.floor((kept[0] as { x: number }).x));
  const right = Math.min(Math.ceil(geo.width), Math.ceil((kept[kept.length - 1] as { x: number }).x + 3.5));
  if (!(right > left)) return null;
  const width = right - left;
  const rows = kTop - kBottom + 1;
  const pixels = into && into.length === width * rows ? into.fill(0) : new Uint32Array(width * rows);
  let used = 0;
  const palette = Uint32Array.from(colors);
  const levelsAt = kept.map((c) => c.s.l);
  for (let i = 0; i < kept.length; i++) {
    const x = (kept[i] as { x: number }).x;
    const nextX = i + 1 < kept.length ? (kept[i + 1] as { x: number }).x : x + 3;
    const w = Math.max(1.5, nextX - x + 0.5);
    const c0 = Math.max(0, Math.floor(x) - left);
    const c1 = Math.min(width, Math.ceil(x + w) - left);
    if (c1 <= c0) continue;
    const levels = levelsAt[i] as SampleLevel[];
    for (let n = 0; n < levels.length; n++) {
      const lv = levels[n] as SampleLevel;
      const k = lv[0];
      if (k > kTop || k < kBottom) continue;
      const isBid = lv[1] > 0;
      const intensity = Math.min(1, ((isBid ? lv[1] : lv[2]) * k * a) / ref);
      if (!(intensity >= 0.04)) continue;
      const step = stepOf(intensity) + (isBid ? 0 : HEAT_STEPS);
      used |= 1 << step;
      const color = palette[step] as number;
      const row = (kTop - k) * width;
      for (let c = c0; c < c1; c++) pixels[row + c] = color;
    }
  }
  let steps = 0;
  for (let b = used; b; b &= b - 1) steps++;
  return { left, width, rows, kTop, pixels, steps };
}

// min(11, floor(intensity^0.6 × 12)) without a power per cell: a table of 1/1024 slots holds the
// step of each slot in which it does not change; the few slots that hold a step's edge compute it.
const stepExact = (v: number) => Math.min(HEAT_STEPS - 1, Math.floor(v ** 0.6 * HEAT_STEPS));
const STEP_TABLE = Int8Array.from({ length: 1025 }, (_, i) => (stepExact(i / 1024) === stepExact(Math.min(1, (i + 1) / 1024)) ? stepExact(i / 1024) : -1));

export function stepOf(intensity: number): number {
  const step = STEP_TABLE[Math.floor(intensity * 1024)] ?? -1;
  return step >= 0 ? step : stepExact(intensity);
}

// The order-book profile from the plot's right edge leftwards.
export function drawBookProfile(ctx: CanvasRenderingContext2D, geo: StudyGeo, live: LiveBook, a: number, mid: number, so: StudyOptions): string {
  const d = (mid * soNum(so, 'obRange')) / 100;
  const inRange = (k: number) => Math.abs(k * a - mid) <= d;
  let c = 0;
  for (const side of [live.bids, live.asks]) for (const [k, q] of side) if (inRange(k) && q > c) c = q;
  const width = soNum(so, 'profWidth');
  if (c > 0) {
    const opacity = soNum(so, 'profOpacity');
    const sides: [LiveLevel[], string][] = [
      [live.bids, soText(so, 'profBid') || '#2ebd85'],
      [live.asks, soText(so, 'profAsk') || '#f6465d'],
    ];
    for (const [levels, color] of sides) {
      ctx.fillStyle = rgba(color, opacity);
      for (const [k, q] of levels) {
        if (!inRange(k) || !(q > 0)) continue;
        const top = geo.y(k * a + a);
        const h = Math.max(1, geo.y(k * a) - top - 0.5);
        if (!Number.isFinite(top) || top > geo.height || top + h < 0) continue;
        const len = (q / c) * width;
        ctx.fillRect(geo.width - len, top, len, h);
      }
    }
  }
  return 'OB profile = resting liquidity now (not traded volume; can be pulled/spoofed)';
}

// Sizes summed per group of g buckets: bids from the highest price down, asks from the lowest up.
export function depthGroups(live: LiveBook, g: number): { bids: [number, number][]; asks: [number, number][] } {
  const sum = (levels: LiveLevel[]) => {
    const m = new Map<number, number>();
    for (const [k, q] of levels) if (q > 0) m.set(Math.floor(k / g), (m.get(Math.floor(k / g)) ?? 0) + q);
    return [...m.entries()];
  };
  return { bids: sum(live.bids).sort((x, y) => y[0] - x[0]), asks: sum(live.asks).sort((x, y) => x[0] - y[0]) };
}

export interface DepthColors {
  up: string;
  down: string;
  bg: string;
  text: string;
}

export function drawDepth(
  ctx: CanvasRenderingContext2D,
  geo: StudyGeo,
  live: LiveBook,
  a: number,
  mid: number,
  so: StudyOptions,
  colors: DepthColors,
  profileShown: boolean,
): string {
  const g = Math.max(1, Math.round(soNum(so, 'depthGroup')));
  const { bids, asks } = depthGroups(live, g);
  const width = soNum(so, 'depthWidth');
  if (soText(so, 'depthMode') === 'curve') {
    const n = Math.min(bids.length, asks.length, 300);
    const d = (mid * soNum(so, 'obRange')) / 100;
    const side = (groups: [number, number][], outer: (grp: number) => number) => {
      const pts: [number, number][] = [];
      let cum = 0;
      for (const [grp, q] of groups.slice(0, n)) {
        const edge = outer(grp);
        if (Math.abs(edge - mid) > d) continue;
        cum += q;
        pts.push([cum, edge]);
      }
      return pts;
    };
    const b = side(bids, (grp) => (grp + 1) * g * a);
    const s = side(asks, (grp) => grp * g * a);
    const scale = Math.max(b[b.length - 1]?.[0] ?? 0, s[s.length - 1]?.[0] ?? 0);
    if (scale > 0) {
      const right = geo.width;
      for (const [pts, color] of [
        [b, colors.up],
        [s, colors.down],
      ] as [[number, number][], string][]) {
        if (!pts.length) continue;
        ctx.beginPath();
        ctx.moveTo(right, geo.y(pts[0]?.[1] as number));
        for (const [cum, price] of pts) ctx.lineTo(right - (cum / scale) * width, geo.y(price));
        ctx.lineTo(right, geo.y(pts[pts.length - 1]?.[1] as number));
        ctx.closePath();
        ctx.fillStyle = rgba(color, 0.28);
        ctx.fill();
        ctx.strokeStyle = rgba(color, 0.9);
        ctx.lineWidth = 1;
        ctx.stroke();
      }
    }
    return 'OB depth · cumulative resting liquidity';
  }
  const m = Math.min(30, Math.max(3, Math.round(soNum(so, 'depthLevels'))));
  const rowH = 15;
  const boxW = Math.min(width + 30, geo.width);
  // Beside the profile when it is shown, but never pushed off a narrow plot's left edge.
  const right = Math.max(boxW, geo.width - (profileShown ? soNum(so, 'profWidth') + 8 : 0));
  const left = right - boxW;
  const centre = geo.height / 2;
  const shownA = asks.slice(0, m);
  const shownB = bids.slice(0, m);
  let largest = 1e-9;
  for (const [, q] of [...shownA, ...shownB]) largest = Math.max(largest, q);
  ctx.fillStyle = rgba(colors.bg, 0.55);
  ctx.fillRect(left, centre - m * rowH, boxW, 2 * m * rowH);
  ctx.font = '10px ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';
  ctx.textBaseline = 'middle';
  const row = (grp: number, q: number, top: number, color: string) => {
    ctx.fillStyle = rgba(color, 0.3);
    ctx.fillRect(left + 2, top + 1, (q / largest) * (boxW - 4), rowH - 2);
    ctx.fillStyle = colors.text;
    ctx.textAlign = 'left';
    ctx.fillText((grp * g * a).toFixed(geo.precision), left + 4, top + rowH / 2);
    ctx.textAlign = 'right';
    ctx.fillText(fmtCompact(q), right - 4, top + rowH / 2);
  };
  shownA.forEach(([grp, q], i) => row(grp, q, centre - (i + 1) * rowH, colors.down));
  shownB.forEach(([grp, q], i) => row(grp, q, centre + i * rowH, colors.up));
  return 'OB depth · resting size per level (base units)';
}
