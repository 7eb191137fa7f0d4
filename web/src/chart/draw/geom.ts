// Screen geometry of drawings: the anchor of a pointer with the magnet snap, the extended lines,
// the Fibonacci level prices and the hit test. Everything goes through DrawCoords so that it can
// be computed without a chart.
import { drawable, isFib, type DrawRec, type Pt } from './types';

export interface CandleLike { time: number; open: number; high: number; low: number; close: number; volume: number; tb?: number }

export interface DrawCoords {
  candles: readonly CandleLike[];
  barMs: number;
  tick: number;
  width: number; // plot width
  height: number; // plot height
  timeToX(ms: number): number | null;
  priceToY(p: number): number | null;
  xToTime(x: number): number | null;
  yToPrice(y: number): number | null;
  logicalOf(ms: number): number;
}

export const SNAP_PX = 14;

// The anchor under a pointer; with snap and the magnet on, the nearest of the bar's open, high,
// low and close when it lies less than 14 px away.
export function anchorAt(c: DrawCoords, x: number, y: number, snap: boolean): Pt {
  const t = c.xToTime(x) ?? 0;
  const p = c.yToPrice(y) ?? 0;
  if (!snap || !c.candles.length) return { t, p };
  const i = Math.max(0, Math.min(c.candles.length - 1, Math.round(c.logicalOf(t))));
  const bar = c.candles[i]!;
  let best: number | null = null;
  let bestD = Infinity;
  for (const v of [bar.open, bar.high, bar.low, bar.close]) {
    const vy = c.priceToY(v);
    if (vy === null) continue;
    const dist = Math.abs(vy - y);
    if (dist < bestD) {
      bestD = dist;
      best = v;
    }
  }
  if (best !== null && bestD < SNAP_PX) return { t: bar.time * 1000, p: best };
  return { t, p };
}

export interface XY { x: number; y: number }

export function screenPts(c: DrawCoords, d: DrawRec): (XY | null)[] {
  return d.pts.map((q) => {
    const x = c.timeToX(q.t);
    const y = c.priceToY(q.p);
    return x === null || y === null ? null : { x, y };
  });
}

// The segment a line type draws: trend with its extension flags, ray beyond the second point,
// extended beyond both.
export function lineSegment(c: DrawCoords, d: DrawRec, a: XY, b: XY): [XY, XY] {
  const len = Math.hypot(b.x - a.x, b.y - a.y);
  if (len === 0) return [a, b];
  const ext = 4 * Math.max(c.width, c.height);
  const ux = (b.x - a.x) / len;
  const uy = (b.y - a.y) / len;
  const left = d.type === 'extended' || (d.type === 'trend' && !!d.extL);
  const right = d.type === 'ray' || d.type === 'extended' || (d.type === 'trend' && !!d.extR);
  return [
    left ? { x: a.x - ux * ext, y: a.y - uy * ext } : a,
    right ? { x: b.x + ux * ext, y: b.y + uy * ext } : b,
  ];
}

// Level prices of a Fibonacci drawing: retracement 0 at the second point and 1 at the first;
// extension projected from the third point (the second while only two exist).
export function fibPrices(d: DrawRec): { v: number; color: string; price: number }[] {
  const levels = d.fib?.levels ?? [];
  const [p1, p2, p3] = d.pts.map((q) => q.p);
  if (p1 === undefined || p2 === undefined) return [];
  return levels
    .filter((l) => l && l.on && Number.isFinite(l.v))
    .map((l) => ({
      v: l.v,
      color: l.color,
      price: d.type === 'fibext' ? (p3 ?? p2) + (p2 - p1) * l.v : p2 + (p1 - p2) * l.v,
    }));
}

export function distToSegment(p: XY, a: XY, b: XY): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const k = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + k * dx), p.y - (a.y + k * dy));
}

export interface Hit { id: string; kind: 'pt' | 'body'; index: number }

const TOL = 6;

// Topmost first; hidden drawings, records that cannot be drawn, and drawings with a point off the
// time scale (other than horizontal and vertical lines) are skipped.
export function hitTest(c: DrawCoords, drawings: readonly unknown[], selectedId: string | null, x: number, y: number): Hit | null {
  const at = { x, y };
  for (let i = drawings.length - 1; i >= 0; i--) {
    const d = drawings[i];
    if (!drawable(d) || d.hidden) continue;
    const pts = screenPts(c, d);
    const hv = d.type === 'hline' || d.type === 'vline' || d.type === 'hray';
    if (!hv && pts.some((q) => q === null)) continue;
    if (d.id === selectedId && !d.locked) {
      const k = pts.findIndex((q) => q !== null && Math.hypot(q.x - x, q.y - y) <= 8);
      if (k >= 0) return { id: d.id, kind: 'pt', index: k };
    }
    if (bodyHit(c, d, pts, at)) return { id: d.id, kind: 'body', index: -1 };
  }
  return null;
}

function bodyHit(c: DrawCoords, d: DrawRec, pts: (XY | null)[], at: XY): boolean {
  const [a, b] = pts;
  switch (d.type) {
    case 'hline': {
      const y = c.priceToY(d.pts[0]!.p);
      return y !== null && Math.abs(at.y - y) <= TOL;
    }
    case 'vline': {
      const x = c.timeToX(d.pts[0]!.t);
      return x !== null && Math.abs(at.x - x) <= TOL;
    }
    case 'hray': {
      const y = c.priceToY(d.pts[0]!.p);
      const x = c.timeToX(d.pts[0]!.t);
      return y !== null && x !== null && Math.abs(at.y - y) <= TOL && at.x >= x - TOL;
    }
    case 'trend':
    case 'ray':
    case 'extended': {
      const [s, e] = lineSegment(c, d, a!, b!);
      return distToSegment(at, s, e) <= TOL;
    }
    case 'rect': {
      const x0 = Math.min(a!.x, b!.x), x1 = Math.max(a!.x, b!.x), y0 = Math.min(a!.y, b!.y), y1 = Math.max(a!.y, b!.y);
      if (d.fill) return at.x >= x0 && at.x <= x1 && at.y >= y0 && at.y <= y1;
      const inGrown = at.x >= x0 - TOL && at.x <= x1 + TOL && at.y >= y0 - TOL && at.y <= y1 + TOL;
      const nearEdge = Math.abs(at.x - x0) <= TOL || Math.abs(at.x - x1) <= TOL || Math.abs(at.y - y0) <= TOL || Math.abs(at.y - y1) <= TOL;
      return inGrown && nearEdge;
    }
    case 'brush':
      for (let k = 1; k < pts.length; k++) if (distToSegment(at, pts[k - 1]!, pts[k]!) <= TOL) return true;
      return false;
    case 'frvp':
    case 'tpo':
      return at.x >= Math.min(a!.x, b!.x) && at.x <= Math.max(a!.x, b!.x);
    case 'text':
      return Math.abs(at.x - a!.x) <= 40 && Math.abs(at.y - a!.y) <= 12;
    default:
      if (!isFib(d.type)) return false;
      {
        const xs = pts.map((q) => q!.x);
        const left = Math.min(...xs) - TOL;
        const right = (d.fib?.extend ? c.width : Math.max(...xs)) + TOL;
        if (at.x < left || at.x > right) return false;
        return fibPrices(d).some((l) => {
          const y = c.priceToY(l.price);
          return y !== null && Math.abs(at.y - y) <= TOL;
        });
      }
  }
}
