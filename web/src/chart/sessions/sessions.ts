// The trading-sessions study: the sessions of the chart's last `sessDays` days computed from its
// candles (kept until the inputs change), and their boxes, high / low, average and edge lines and
// labels over the plot. A session entry that cannot be read draws as UTC or from midnight.
import { rgba } from '../../kit';
import type { Bar } from '../core/bars';
import { localDateOf, localToUtc, sessionMinutes } from './time';
import { soNum, soText, type SessionDef, type StudyOptions } from '../studies/options';

const DAY_MS = 86_400_000;

export interface Session {
  start: number;
  end: number;
  high: number;
  low: number;
  avg: number;
  bars: number;
  def: SessionDef;
}

function entryOf(v: unknown): SessionDef | null {
  if (typeof v !== 'object' || v === null) return null;
  const s = v as Record<string, unknown>;
  return {
    on: s.on === true,
    name: typeof s.name === 'string' ? s.name : '',
    tz: typeof s.tz === 'string' && s.tz ? s.tz : 'UTC',
    start: typeof s.start === 'string' ? s.start : '',
    end: typeof s.end === 'string' ? s.end : '',
    color: typeof s.color === 'string' && s.color ? s.color : '#888888',
    fill: typeof s.fill === 'number' && Number.isFinite(s.fill) ? s.fill : 0.18,
  };
}

// The sessions over the candles. `logicalOf` is the chart's fractional bar index of a time.
export function computeSessions(candles: readonly Bar[], tfMs: number, days: number, list: unknown, logicalOf: (ms: number) => number): Session[] {
  const n = candles.length;
  const first = candles[0];
  const last = candles[n - 1];
  if (!first || !last || !Array.isArray(list)) return [];
  const chartEnd = last.time * 1000 + tfMs;
  const from = Math.max(first.time * 1000, chartEnd - Math.max(0, days) * DAY_MS);
  const entries = list.map(entryOf).filter((e): e is SessionDef => !!e && e.on);
  const out: Session[] = [];
  for (let d = Math.floor(from / DAY_MS) * DAY_MS - DAY_MS; d <= Math.floor(chartEnd / DAY_MS) * DAY_MS + DAY_MS; d += DAY_MS) {
    for (const def of entries) {
      const date = localDateOf(def.tz, d);
      const start = localToUtc(def.tz, date.year, date.month, date.day, sessionMinutes(def.start));
      let end = localToUtc(def.tz, date.year, date.month, date.day, sessionMinutes(def.end));
      if (end <= start) end = localToUtc(def.tz, date.year, date.month, date.day + 1, sessionMinutes(def.end));
      if (end < from || start > chartEnd + DAY_MS) continue;
      const a = Math.max(0, Math.floor(logicalOf(start) + 1e-6));
      const b = Math.min(n - 1, Math.ceil(logicalOf(end) - 1e-6) - 1);
      if (!(b >= a)) continue;
      let high = -Infinity;
      let low = Infinity;
      let sum = 0;
      for (let i = a; i <= b; i++) {
        const c = candles[i] as Bar;
        if (c.high > high) high = c.high;
        if (c.low < low) low = c.low;
        sum += c.close;
      }
      out.push({ start, end, high, low, avg: sum / (b - a + 1), bars: b - a + 1, def });
    }
  }
  return out;
}

// The sessions of a view, computed again only when their inputs change.
export class SessionCache {
  private key = '';
  private list: Session[] = [];

  get(candles: readonly Bar[], tfMs: number, so: StudyOptions, logicalOf: (ms: number) => number): Session[] {
    const last = candles[candles.length - 1];
    const key = [candles.length, last?.high, last?.low, last?.close, tfMs, so.sessDays, JSON.stringify(so.sessList)].join('|');
    if (key !== this.key) {
      this.key = key;
      this.list = computeSessions(candles, tfMs, soNum(so, 'sessDays'), so.sessList, logicalOf);
    }
    return this.list;
  }
}

// The label of a session: the longest of three line sets whose widest line fits `room` px.
export function sessionLabel(s: Session, precision: number, room: number, measure: (text: string) => number): string[] {
  const range = s.high - s.low;
  const pct = s.low === 0 ? 0 : (range / s.low) * 100;
  const name = s.def.name;
  const sets = [[`Range: ${range.toFixed(precision)} (${pct.toFixed(2)}%)`, `Avg: ${s.avg.toFixed(precision)}`, name], [range.toFixed(precision), name], [name]];
  for (const set of sets) if (Math.max(...set.map(measure)) <= room) return set;
  return [];
}

// A label waiting for its place: left x, first baseline, widest line and line count.
export interface LabelSpot {
  x: number;
  y: number;
  w: number;
  lines: number;
}

const LABEL_GAP = 2;

// The first baselines of the labels, in order. Sessions that overlap in time (London inside New York,
// say) would write their labels over each other: a label that meets one placed before it moves past
// that one, further below when labels hang below their boxes, further above when they stand on top.
export function stackLabels(spots: readonly LabelSpot[], font: number, below: boolean): number[] {
  const step = font + 3;
  const placed: { x0: number; x1: number; top: number; bottom: number }[] = [];
  return spots.map((s) => {
    const height = s.lines * step;
    let top = s.y - font;
    for (let moved = true; moved; ) {
      moved = false;
      for (const p of placed) {
        if (s.x >= p.x1 || s.x + s.w <= p.x0 || top >= p.bottom || top + height <= p.top) continue;
        top = below ? p.bottom + LABEL_GAP : p.top - LABEL_GAP - height;
        moved = true;
      }
    }
    placed.push({ x0: s.x, x1: s.x + s.w, top, bottom: top + height });
    return top + font;
  });
}

export function dashOf(style: string): number[] {
  return style === 'dotted' ? [2, 4] : style === 'dashed' ? [8, 5] : [];
}

export interface SessionGeo {
  width: number;
  height: number;
  precision: number;
  x(ms: number): number | null;
  y(price: number): number | null;
}

const known = (v: number | null): v is number => v !== null && Number.isFinite(v);

export function drawSessions(ctx: CanvasRenderingContext2D, geo: SessionGeo, sessions: readonly Session[], so: StudyOptions): void {
  const font = soNum(so, 'sessFont');
  const pad = soNum(so, 'sessPad');
  const below = soText(so, 'sessLabelPos') !== 'above';
  const labels: { lines: string[]; x: number; y: number; w: number; color: string }[] = [];
  ctx.font = `${font}px sans-serif`;
  for (const s of sessions) {
    const x0 = geo.x(s.start);
    const x1 = geo.x(s.end);
    const yHi = geo.y(s.high);
    const yLo = geo.y(s.low);
    const yAvg = geo.y(s.avg);
    if (!known(x0) || !known(x1) || !known(yHi) || !known(yLo)) continue;
    if (x1 < 0 || x0 > geo.width) continue;
    const padding = (Math.abs(yLo - yHi) * pad) / 100;
    const top = Math.min(yHi, yLo) - padding;
    const bottom = Math.max(yHi, yLo) + padding;
    const color = s.def.color;
    ctx.setLineDash([]);
    if (so.sessBox === true) {
      ctx.fillStyle = rgba(color, s.def.fill);
      ctx.fillRect(x0, top, x1 - x0, bottom - top);
    }
    if (so.sessEdges === true) {
      ctx.strokeStyle = rgba(color, 0.7);
      ctx.lineWidth = 1;
      ctx.setLineDash([2, 4]);
      ctx.beginPath();
      for (const x of [x0, x1]) {
        ctx.moveTo(x, 0);
        ctx.lineTo(x, geo.height);
      }
      ctx.stroke();
    }
    if (so.sessHiLo === true) {
      ctx.strokeStyle = rgba(color, 0.9);
      ctx.lineWidth = soNum(so, 'sessLineW');
      ctx.setLineDash(dashOf(soText(so, 'sessLineStyle')));
      ctx.beginPath();
      for (const y of [yHi, yLo]) {
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y);
      }
      ctx.stroke();
    }
    if (so.sessAvg === true && known(yAvg)) {
      ctx.strokeStyle = rgba(color, 0.9);
      ctx.lineWidth = 1;
      ctx.setLineDash([2, 4]);
      ctx.beginPath();
      ctx.moveTo(x0, yAvg);
      ctx.lineTo(x1, yAvg);
      ctx.stroke();
    }
    if (so.sessLabels === true) {
      const left = Math.max(x0, 0);
      const room = Math.min(x1, geo.width) - left - 10;
      const measure = (t: string) => ctx.measureText(t).width;
      const lines = sessionLabel(s, geo.precision, room, measure);
      if (lines.length) {
        const y = below ? bottom + font + 4 : top - 6 - (lines.length - 1) * (font + 3);
        labels.push({ lines, x: left + 6, y, w: Math.max(...lines.map(measure)), color });
      }
    }
  }
  ctx.setLineDash([]);
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  const baselines = stackLabels(labels.map((l) => ({ x: l.x, y: l.y, w: l.w, lines: l.lines.length })), font, below);
  labels.forEach((l, k) => {
    ctx.fillStyle = l.color;
    const y = baselines[k] ?? l.y;
    l.lines.forEach((t, i) => ctx.fillText(t, l.x, y + i * (font + 3)));
  });
}
