// The liquidation and bar-statistics studies: reading their replies, the legend texts, the
// liquidation circles and the feed box over the chart.
import { clockFormatter, el, fmtCompact, fmtNum, rgba } from '../../kit';
import type { Bar } from '../core/bars';
import type { StudyGeo } from './book';
import { soNum, soText, type StudyOptions } from './options';

// [time ms, side (1 = a long liquidated), price, quantity, USD value]
export type LiqRow = [number, number, number, number, number];

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function readLiqs(reply: unknown): LiqRow[] {
  const rows = (reply as { rows?: unknown } | null)?.rows;
  if (!Array.isArray(rows)) return [];
  const out: LiqRow[] = [];
  for (const r of rows) {
    if (!Array.isArray(r)) continue;
    const [t, side, p, q, usd] = r as unknown[];
    if (fin(t) && fin(side) && fin(p) && fin(q) && fin(usd)) out.push([t, side, p, q, usd]);
  }
  return out;
}

export function liqLegend(rows: readonly LiqRow[], min: number): string {
  let n = 0;
  let long = 0;
  let short = 0;
  for (const r of rows) {
    if (r[4] < min) continue;
    n++;
    if (r[1] === 1) long += r[4];
    else short += r[4];
  }
  return `${n} ev · long $${fmtCompact(long)} · short $${fmtCompact(short)} · sampled`;
}

export interface LiqGroup {
  bar: number;
  side: number;
  usd: number;
  pxUsd: number;
  n: number;
}

// Rows of at least `min` grouped per (bar start, side), largest first.
export function liqGroups(rows: readonly LiqRow[], min: number, barStart: (ms: number) => number): LiqGroup[] {
  const m = new Map<string, LiqGroup>();
  for (const [t, side, p, , usd] of rows) {
    if (usd < min) continue;
    const bar = barStart(t);
    const key = `${bar}|${side}`;
    let g = m.get(key);
    if (!g) m.set(key, (g = { bar, side, usd: 0, pxUsd: 0, n: 0 }));
    g.usd += usd;
    g.pxUsd += p * usd;
    g.n++;
  }
  return [...m.values()].sort((a, b) => b.usd - a.usd);
}

export function liqRadius(usd: number, min: number, scale: number): number {
  const r = (3 + Math.sqrt(usd / (min > 0 ? min : 1)) * 2.2) * scale;
  return Math.min(30, Math.max(3, Number.isFinite(r) ? r : 3));
}

export function drawLiqs(ctx: CanvasRenderingContext2D, geo: StudyGeo, rows: readonly LiqRow[], so: StudyOptions, barStart: (ms: number) => number): string {
  const min = soNum(so, 'liqMin');
  const scale = soNum(so, 'liqScale');
  const long = soText(so, 'liqLong') || '#f6465d';
  const short = soText(so, 'liqShort') || '#2ebd85';
  const labels: [string, number, number][] = [];
  for (const g of liqGroups(rows, min, barStart)) {
    const x = geo.x(g.bar);
    const y = geo.y(g.pxUsd / g.usd);
    if (x === null || !Number.isFinite(x) || !Number.isFinite(y)) continue;
    if (x < -20 || x > geo.width + 20 || y < -20 || y > geo.height + 20) continue;
    const r = liqRadius(g.usd, min, scale);
    const c = g.side === 1 ? long : short;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fillStyle = rgba(c, 0.4);
    ctx.fill();
    ctx.strokeStyle = rgba(c, 0.95);
    ctx.lineWidth = 1;
    ctx.stroke();
    if (r > 12) labels.push([fmtCompact(g.usd), x, y]);
  }
  if (labels.length) {
    ctx.fillStyle = '#ffffff';
    ctx.font = '600 10px ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const [t, x, y] of labels) ctx.fillText(t, x, y);
  }
  return `Liquidations · sampled stream (≤1 event/symbol/s), recorded since app start · ≥ $${fmtNum(min, 0)} · grouped per bar`;
}

// The feed box's rows: at least the minimum, newest first, at most 14, each time on the clock of the
// display zone.
export function liqFeedRows(rows: readonly LiqRow[], so: StudyOptions, precision: number, tz: string): { text: string; color: string }[] {
  const min = soNum(so, 'liqMin');
  const hms = clockFormatter(tz);
  const shown = rows.filter((r) => r[4] >= min).sort((a, b) => b[0] - a[0]).slice(0, 14);
  return shown.map(([t, side, p, , usd]) => ({
    text: `${hms(t)} ${side === 1 ? 'LONG liq' : 'SHORT liq'} ${p.toFixed(precision)} $${fmtNum(usd, 1)}`,
    color: side === 1 ? soText(so, 'liqLong') || '#f6465d' : soText(so, 'liqShort') || '#2ebd85',
  }));
}

// The feed box's lines; every text goes in through textContent.
export function fillLiqFeed(box: HTMLElement, rows: readonly LiqRow[], so: StudyOptions, precision: number, tz: string): void {
  const shown = liqFeedRows(rows, so, precision, tz);
  const lines: HTMLElement[] = [el('div', { class: 'st-feed-head' }, 'Liquidations · sampled stream')];
  if (!shown.length) lines.push(el('div', { class: 'st-feed-none' }, 'none yet (recording since app start)'));
  for (const { text, color } of shown) lines.push(el('div', { class: 'st-feed-row', style: { color } }, text));
  box.replaceChildren(...lines);
}

// ---- bar statistics ----

export interface BarStat {
  buy: number;
  sell: number;
  buyUsd: number;
  sellUsd: number;
  n: number;
  max: number;
}

// Rows [t, buy, sell, buy USD, sell USD, count, largest] by bar time (ms); nulls read as 0.
export function readBarStats(reply: unknown): { bufferStart: number; bars: Map<number, BarStat> } {
  const r = (reply ?? {}) as { bars?: unknown; buffer_start?: unknown };
  const bars = new Map<number, BarStat>();
  for (const row of Array.isArray(r.bars) ? r.bars : []) {
    if (!Array.isArray(row) || !fin(row[0])) continue;
    const n = (i: number) => (fin(row[i]) ? (row[i] as number) : 0);
    bars.set(row[0] as number, { buy: n(1), sell: n(2), buyUsd: n(3), sellUsd: n(4), n: n(5), max: n(6) });
  }
  return { bufferStart: fin(r.buffer_start) ? r.buffer_start : 0, bars };
}

// The bar-statistics legend of one candle.
export function barStatsText(bar: Bar, stat: BarStat | undefined, bufferStart: number, tfMs: number, so: StudyOptions, precision: number): string {
  const t = bar.time * 1000;
  const fromStats = !!stat && stat.n > 0 && t + tfMs > bufferStart;
  let buy: number | undefined;
  let sell: number | undefined;
  let klines = false;
  if (fromStats && stat) {
    buy = stat.buy;
    sell = stat.sell;
  } else if (bar.tb > 0) {
    buy = bar.tb;
    sell = bar.volume - bar.tb;
    klines = true;
  }
  const d = precision;
  const parts: string[] = [];
  if (so.bsOhlc !== false) parts.push(`O ${bar.open.toFixed(d)} H ${bar.high.toFixed(d)} L ${bar.low.toFixed(d)} C ${bar.close.toFixed(d)}`);
  if (so.bsVol !== false) parts.push(`Vol T ${fmtCompact(buy !== undefined && sell !== undefined ? buy + sell : bar.volume)}`);
  if (so.bsBuySell !== false) parts.push(buy !== undefined && sell !== undefined ? `B ${fmtCompact(buy)} S ${fmtCompact(sell)}` : 'B — S —');
  if (so.bsDelta !== false) {
    if (buy !== undefined && sell !== undefined) {
      const delta = buy - sell;
      parts.push(`D ${delta >= 0 ? '+' : '−'}${fmtCompact(Math.abs(delta))}`);
    } else parts.push('D —');
  }
  if (so.bsCount !== false) parts.push(`Trades ${fromStats && stat ? fmtNum(stat.n, 1) : '—'}`);
  if (so.bsAvg !== false) parts.push(`Avg ${fromStats && stat ? `$${fmtNum((stat.buyUsd + stat.sellUsd) / stat.n, 1)}` : '—'}`);
  if (so.bsMax !== false) parts.push(`Max ${fromStats && stat ? `$${fmtNum(stat.max, 1)}` : '—'}`);
  return parts.join('  ·  ') + (klines ? ' (klines)' : '');
}
