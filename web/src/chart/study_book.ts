// The order-book studies: the automatic bucket, the sample store, the legend value, and the heat
// map, profile and depth drawings over the plot. Levels with a price or size that is not a finite
// number are skipped everywhere, and no division is made by a zero reference or bucket.
import { fmtCompact, fmtNum, rgba } from '../kit';
import { soNum, soText, type StudyOptions } from './study_opts';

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
// than 6 px right of the plot.
export function keptSamples(samples: readonly BookSample[], geo: StudyGeo, from: number): { s: BookSample; x: number }[] {
  const out: { s: BookSample; x: number }[] = [];
  let last = -Infinity;
  for (const s of samples) {
    if (s.t < from) continue;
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
  const values: number[] = [];
  for (let i = 0; i < kept.length; i += f) {
    for (const [k, b, s] of (kept[i] as { s: BookSample }).s.l) {
      const v = (b + s) * k * a;
      if (Number.isFinite(v)) values.push(v);
    }
  }
  if (!values.length) return 1;
  values.sort((x, y) => x - y);
  const ref = values[Math.floor(values.length * 0.97)] ?? values[values.length - 1] ?? 1;
  return ref > 0 ? ref : (values[values.length - 1] as number) > 0 ? (values[values.length - 1] as number) : 1;
}

// Which samples the reference reads (for tests): their positions among the kept ones.
export function referenceStride(kept: number): number {
  return Math.max(1, Math.floor(kept / REF_SAMPLES));
}

// The heat map; answers the note and the number of fills made.
export function drawHeatMap(
  ctx: CanvasRenderingContext2D,
  geo: StudyGeo,
  samples: readonly BookSample[],
  a: number,
  so: StudyOptions,
  now: number,
): { note: string; fills: number } {
  const win = soNum(so, 'heatWindow');
  const kept = keptSamples(samples, geo, now - win * 60_000);
  if (!kept.length) return { note: '', fills: 0 };
  const ref = heatReference(kept, a);
  // Flat rectangle lists per side and step.
  const bins: number[][][] = [[], []];
  for (let side = 0; side < 2; side++) for (let st = 0; st < HEAT_STEPS; st++) (bins[side] as number[][])[st] = [];
  for (let i = 0; i < kept.length; i++) {
    const { s, x } = kept[i] as { s: BookSample; x: number };
    const nextX = i + 1 < kept.length ? (kept[i + 1] as { x: number }).x : x + 3;
    const w = Math.max(1.5, nextX - x + 0.5);
    for (const [k, bid, ask] of s.l) {
      const isBid = bid > 0;
      const size = isBid ? bid : ask;
      const intensity = Math.min(1, (size * k * a) / ref);
      if (!(intensity >= 0.04)) continue;
      const top = geo.y((k + 1) * a);
      const bottom = geo.y(k * a);
      if (!Number.isFinite(top) || !Number.isFinite(bottom)) continue;
      const h = Math.max(1, bottom - top) + 0.5;
      if (top + h < 0 || top > geo.height) continue;
      const step = Math.min(HEAT_STEPS - 1, Math.floor(intensity ** 0.6 * HEAT_STEPS));
      (bins[isBid ? 0 : 1] as number[][])[step]?.push(x, top, w, h);
    }
  }
  const ramp = soText(so, 'heatRamp');
  const opacity = soNum(so, 'heatOpacity');
  const colors = [soText(so, 'heatBid') || '#2ebd85', soText(so, 'heatAsk') || '#f6465d'];
  let fills = 0;
  for (let side = 0; side < 2; side++) {
    for (let st = 0; st < HEAT_STEPS; st++) {
      const r = (bins[side] as number[][])[st] as number[];
      if (!r.length) continue;
      const g = (st + 1) / HEAT_STEPS;
      if (ramp === 'thermal') ctx.fillStyle = rgba(thermal(g), (0.25 + 0.7 * g) * opacity);
      else ctx.fillStyle = rgba(colors[side] as string, (0.1 + 0.9 * g) * opacity);
      ctx.beginPath();
      for (let j = 0; j < r.length; j += 4) ctx.rect(r[j] as number, r[j + 1] as number, r[j + 2] as number, r[j + 3] as number);
      ctx.fill();
      fills++;
    }
  }
  return {
    note: `Order book heatmap · Binance perp · ${win}m window · bucket ${fmtNum(a, 2)} · resting orders can be pulled/spoofed`,
    fills,
  };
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
  const right = geo.width - (profileShown ? soNum(so, 'profWidth') + 8 : 0);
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
