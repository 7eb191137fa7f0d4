// Painting the drawing layer's canvas: each drawing type, labels, handles, the padlock, price
// tags, the Fibonacci levels, the range profiles and the measure box.
import { withAlpha } from '../../kit';
import { fibPrices, lineSegment, screenPts, type CandleLike, type DrawCoords, type XY } from './geom';
import { candlesIn, measureLines, tpoProfile, volumeProfile } from './maths';
import { drawable, isFib, type DrawRec } from './types';

export interface RenderTheme {
  bg: string;
  dim: string;
  text: string;
  up: string;
  down: string;
  accent: string;
  poc: string;
}

export interface RenderCtx extends DrawCoords {
  ctx: CanvasRenderingContext2D;
  theme: RenderTheme;
  decimals: number;
  scaleWidth: number;
  timeScaleHeight: number;
  lastClose: number | undefined;
  timeText(ms: number): string;
}

const MONO = 'ui-monospace, SFMono-Regular, Menlo, monospace';

function dash(style: number): number[] {
  return style === 1 ? [8, 5] : style === 2 ? [2, 4] : [];
}

function stroke(r: RenderCtx, d: DrawRec, full = false): void {
  const { ctx } = r;
  ctx.strokeStyle = full || isFib(d.type) || d.type === 'rect' ? d.color : withAlpha(d.color, clamp01(d.opacity));
  ctx.lineWidth = d.width > 0 ? d.width : 1;
  ctx.setLineDash(dash(d.style));
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 1);

function line(ctx: CanvasRenderingContext2D, a: XY, b: XY): void {
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
}

// Draws one drawing (clipped to the plot by the caller). Records that cannot be drawn are skipped.
export function drawOne(r: RenderCtx, d: unknown, selected: boolean): void {
  if (!drawable(d)) return;
  const { ctx } = r;
  const pts = screenPts(r, d);
  const hv = d.type === 'hline' || d.type === 'vline' || d.type === 'hray';
  if (!hv && pts.some((q) => q === null)) return;
  ctx.save();
  stroke(r, d);
  const a = pts[0];
  const b = pts[1];
  switch (d.type) {
    case 'hline': {
      const y = r.priceToY(d.pts[0]!.p);
      if (y !== null) line(ctx, { x: 0, y }, { x: r.width, y });
      break;
    }
    case 'hray':
      if (a) line(ctx, a, { x: r.width, y: a.y });
      break;
    case 'vline': {
      const x = r.timeToX(d.pts[0]!.t);
      if (x !== null) line(ctx, { x, y: 0 }, { x, y: r.height });
      break;
    }
    case 'trend':
    case 'ray':
    case 'extended': {
      const [s, e] = lineSegment(r, d, a!, b!);
      line(ctx, s, e);
      break;
    }
    case 'rect': {
      const x = Math.min(a!.x, b!.x), y = Math.min(a!.y, b!.y), w = Math.abs(a!.x - b!.x), h = Math.abs(a!.y - b!.y);
      if (d.fill) {
        ctx.fillStyle = withAlpha(d.color, clamp01(d.opacity));
        ctx.fillRect(x, y, w, h);
      }
      ctx.strokeRect(x, y, w, h);
      break;
    }
    case 'brush':
      ctx.beginPath();
      pts.forEach((q, i) => (i ? ctx.lineTo(q!.x, q!.y) : ctx.moveTo(q!.x, q!.y)));
      ctx.stroke();
      break;
    case 'text':
      ctx.fillStyle = d.color;
      ctx.font = `${d.fontSize ?? 14}px sans-serif`;
      ctx.textBaseline = 'middle';
      ctx.fillText(d.label || 'Text', a!.x, a!.y);
      break;
    case 'fibret':
    case 'fibext':
      drawFib(r, d, pts as XY[]);
      break;
    case 'frvp':
    case 'tpo':
      drawRange(r, d, a!, b!);
      break;
    default:
      break;
  }
  if (d.label && d.type !== 'text') {
    const mid = d.type === 'hline' ? { x: 40, y: r.priceToY(d.pts[0]!.p) ?? 0 } : d.type === 'vline' ? { x: r.timeToX(d.pts[0]!.t) ?? 0, y: 40 } : pts[Math.floor((pts.length - 1) / 2)];
    if (mid) {
      ctx.fillStyle = d.color;
      ctx.font = `${d.fontSize ?? 11}px sans-serif`;
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(d.label, mid.x + 4, mid.y - 6);
    }
  }
  if (selected) handles(r, d, pts);
  if (d.locked && a) padlock(r, a);
  ctx.restore();
}

function handles(r: RenderCtx, d: DrawRec, pts: (XY | null)[]): void {
  const { ctx } = r;
  let at: (XY | null)[] = pts;
  if (d.type === 'hline') at = [{ x: 40, y: r.priceToY(d.pts[0]!.p) ?? -99 }];
  else if (d.type === 'vline') at = [{ x: r.timeToX(d.pts[0]!.t) ?? -99, y: 40 }];
  else if (d.type === 'brush') at = [pts[0]!, pts[pts.length - 1]!];
  ctx.setLineDash([]);
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = d.color;
  ctx.fillStyle = r.theme.bg;
  for (const q of at) {
    if (!q) continue;
    ctx.beginPath();
    ctx.arc(q.x, q.y, 4.5, 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
  }
}

function padlock(r: RenderCtx, a: XY): void {
  const { ctx } = r;
  const x = a.x + 5, y = a.y + 5;
  ctx.setLineDash([]);
  ctx.strokeStyle = r.theme.dim;
  ctx.fillStyle = r.theme.dim;
  ctx.lineWidth = 1.2;
  ctx.beginPath();
  ctx.arc(x + 4, y + 4, 2.6, Math.PI, 0);
  ctx.stroke();
  ctx.fillRect(x, y + 4, 8, 6);
}

function drawFib(r: RenderCtx, d: DrawRec, pts: XY[]): void {
  const { ctx } = r;
  const xs = pts.map((q) => q.x);
  const x0 = Math.min(...xs);
  const x1 = d.fib?.extend ? r.width : Math.max(...xs);
  const levels = fibPrices(d)
    .map((l) => ({ ...l, y: r.priceToY(l.price) }))
    .filter((l): l is typeof l & { y: number } => l.y !== null);
  if (d.fib?.fills !== false) {
    for (let i = 1; i < levels.length; i++) {
      const l = levels[i]!, prev = levels[i - 1]!;
      ctx.fillStyle = withAlpha(l.color, clamp01(d.opacity));
      ctx.fillRect(x0, Math.min(l.y, prev.y), x1 - x0, Math.abs(l.y - prev.y));
    }
  }
  ctx.font = `${d.fontSize ?? 11}px ${MONO}`;
  for (const l of levels) {
    ctx.strokeStyle = l.color;
    ctx.lineWidth = d.width;
    ctx.setLineDash(dash(d.style));
    line(ctx, { x: x0, y: l.y }, { x: x1, y: l.y });
    if (d.fib?.labels !== false) {
      ctx.fillStyle = l.color;
      ctx.fillText(`${l.v} (${l.price.toFixed(r.decimals)})`, x0 + 4, l.y - 3);
    }
  }
  ctx.strokeStyle = withAlpha(d.color, 0.6);
  ctx.lineWidth = 1;
  ctx.setLineDash([2, 3]);
  ctx.beginPath();
  pts.forEach((q, i) => (i ? ctx.lineTo(q.x, q.y) : ctx.moveTo(q.x, q.y)));
  ctx.stroke();
}

function drawRange(r: RenderCtx, d: DrawRec, a: XY, b: XY): void {
  const { ctx } = r;
  const left = Math.min(a.x, b.x), right = Math.max(a.x, b.x);
  ctx.fillStyle = withAlpha(d.color, 0.07);
  ctx.fillRect(left, 0, right - left, r.height);
  ctx.strokeStyle = withAlpha(d.color, 0.55);
  ctx.lineWidth = 1;
  ctx.setLineDash([]);
  line(ctx, { x: left, y: 0 }, { x: left, y: r.height });
  line(ctx, { x: right, y: 0 }, { x: right, y: r.height });
  const bars = candlesIn(r.candles, r.barMs, d.pts[0]!.t, d.pts[1]!.t);
  if (!bars.length) return;
  const vl = Math.max(0, left), vr = Math.min(r.width, right);
  if (d.type === 'frvp') drawFrvp(r, d, bars, vl, vr);
  else drawTpo(r, d, bars, left, right);
}

function drawFrvp(r: RenderCtx, d: DrawRec, bars: CandleLike[], vl: number, vr: number): void {
  const o = d.frvp ?? { vaPct: 70, width: 400, widthPct: 0.35, rows: 40, placement: 'left', split: true };
  const vp = volumeProfile(bars, r.tick, o.rows, o.vaPct);
  if (!vp || !(vp.max > 0)) return;
  const { ctx } = r;
  const maxLen = Math.max(30, Math.min(o.width, (vr - vl) * o.widthPct));
  const fromRight = o.placement === 'right';
  for (const row of vp.rows) {
    const yTop = r.priceToY((row.r + 1) * vp.size);
    const yBot = r.priceToY(row.r * vp.size);
    if (yTop === null || yBot === null) continue;
    const h = Math.max(1, Math.abs(yBot - yTop) - 1);
    const y = Math.min(yTop, yBot);
    const inVa = row.r >= vp.vaLo && row.r <= vp.vaHi;
    const alpha = inVa ? 0.5 : 0.22;
    const put = (from: number, len: number, color: string) => {
      ctx.fillStyle = withAlpha(color, alpha);
      ctx.fillRect(fromRight ? vr - from - len : vl + from, y, len, h);
    };
    if (o.split) {
      const sell = (row.sell / vp.max) * maxLen;
      put(0, sell, r.theme.down);
      put(sell, (row.buy / vp.max) * maxLen, r.theme.up);
    } else put(0, (row.total / vp.max) * maxLen, d.color);
  }
  const lines: [string, number, string, number[], number][] = [
    ['VAH', (vp.vaHi + 1) * vp.size, r.theme.accent, [4, 3], 1],
    ['VAL', vp.vaLo * vp.size, r.theme.accent, [4, 3], 1],
    ['POC', (vp.poc + 0.5) * vp.size, '#f6465d', [], 1.6],
  ];
  ctx.font = `10px ${MONO}`;
  ctx.textAlign = 'right';
  for (const [name, price, color, dsh, w] of lines) {
    const y = r.priceToY(price);
    if (y === null) continue;
    ctx.strokeStyle = color;
    ctx.lineWidth = w;
    ctx.setLineDash(dsh);
    line(ctx, { x: vl, y }, { x: vr, y });
    ctx.fillStyle = color;
    ctx.fillText(`${name} ${price.toFixed(r.decimals)}`, vr - 4, y - 4);
  }
  ctx.textAlign = 'left';
}

function drawTpo(r: RenderCtx, d: DrawRec, bars: CandleLike[], left: number, right: number): void {
  const tpo = tpoProfile(bars, r.tick, r.barMs);
  if (!tpo) return;
  const { ctx } = r;
  const spacing = Math.max(5, Math.min(9, (right - left) / 53));
  for (const row of tpo.rows) {
    const yTop = r.priceToY((row.r + 1) * tpo.size);
    const yBot = r.priceToY(row.r * tpo.size);
    if (yTop === null || yBot === null) continue;
    const h = Math.abs(yBot - yTop);
    const y = Math.min(yTop, yBot);
    const isPoc = row.r === tpo.poc;
    const inVa = row.r >= tpo.vaLo && row.r <= tpo.vaHi;
    if (h >= 8) {
      const font = Math.max(7, Math.min(11, h - 1));
      ctx.font = `${font}px ${MONO}`;
      ctx.textBaseline = 'middle';
      ctx.fillStyle = isPoc ? r.theme.poc : inVa ? r.theme.text : r.theme.dim;
      for (let i = 0; i < row.letters.length; i++) ctx.fillText(row.letters[i]!, left + 3 + i * spacing, y + h / 2);
    } else {
      ctx.fillStyle = withAlpha(isPoc ? r.theme.poc : inVa ? d.color : r.theme.dim, 0.55);
      ctx.fillRect(left + 3, y, row.letters.length * spacing, Math.max(1, h - 1));
    }
  }
  ctx.textBaseline = 'alphabetic';
}

// A tag on the price scale; a tag over the last-price label moves below it.
export function priceTag(r: RenderCtx, price: number, bg: string, fg: string): void {
  let y = r.priceToY(price);
  if (y === null) return;
  const lastY = r.lastClose === undefined ? null : r.priceToY(r.lastClose);
  if (lastY !== null && y > lastY - 16 && y < lastY + 41) y = lastY + 33;
  const { ctx } = r;
  ctx.fillStyle = bg;
  ctx.fillRect(r.width, y - 8, r.scaleWidth, 16);
  ctx.fillStyle = fg;
  ctx.font = `11px ${MONO}`;
  ctx.textBaseline = 'middle';
  ctx.fillText(price.toFixed(r.decimals), r.width + 4, y);
  ctx.textBaseline = 'alphabetic';
}

export function tagsOf(r: RenderCtx, drawings: readonly unknown[], selected: unknown): void {
  if (drawable(selected) && !selected.hidden && !['hline', 'hray', 'brush', 'text'].includes(selected.type))
    for (const q of selected.pts) priceTag(r, q.p, '#d1d4dc', '#131722');
  for (const d of drawings) if (drawable(d) && !d.hidden && (d.type === 'hline' || d.type === 'hray')) priceTag(r, d.pts[0]!.p, d.color, '#ffffff');
}

function arrow(ctx: CanvasRenderingContext2D, a: XY, b: XY): void {
  line(ctx, a, b);
  const len = Math.hypot(b.x - a.x, b.y - a.y);
  if (len <= 10) return;
  const ang = Math.atan2(b.y - a.y, b.x - a.x);
  ctx.beginPath();
  ctx.moveTo(b.x, b.y);
  ctx.lineTo(b.x - 7 * Math.cos(ang - 0.5), b.y - 7 * Math.sin(ang - 0.5));
  ctx.moveTo(b.x, b.y);
  ctx.lineTo(b.x - 7 * Math.cos(ang + 0.5), b.y - 7 * Math.sin(ang + 0.5));
  ctx.stroke();
}

// The measure box between two points, with its label and the bands and tags on both scales.
export function drawMeasure(r: RenderCtx, m: DrawRec): string[] | null {
  if (m.pts.length < 2) return null;
  const [q1, q2] = m.pts as [{ t: number; p: number }, { t: number; p: number }];
  const x1 = r.timeToX(q1.t), x2 = r.timeToX(q2.t), y1 = r.priceToY(q1.p), y2 = r.priceToY(q2.p);
  if (x1 === null || x2 === null || y1 === null || y2 === null) return null;
  const color = q2.p >= q1.p ? '#2962ff' : '#f23645';
  const { ctx } = r;
  ctx.save();
  ctx.fillStyle = withAlpha(color, 0.18);
  ctx.fillRect(Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1));
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.2;
  ctx.setLineDash([]);
  const midY = (y1 + y2) / 2, midX = (x1 + x2) / 2;
  arrow(ctx, { x: x1, y: midY }, { x: x2, y: midY });
  arrow(ctx, { x: midX, y: y1 }, { x: midX, y: y2 });
  const lines = measureLines({ p1: q1.p, p2: q2.p, l1: r.logicalOf(q1.t), l2: r.logicalOf(q2.t), barMs: r.barMs, tick: r.tick, decimals: r.decimals, candles: r.candles });
  ctx.font = '12px sans-serif';
  const w = Math.max(...lines.map((s) => ctx.measureText(s).width)) + 24;
  const h = 18 * lines.length + 12;
  const top = Math.min(y1, y2), bottom = Math.max(y1, y2);
  let y = q2.p >= q1.p ? top - 8 - h : bottom + 8;
  if (y < 2) y = bottom + 8;
  if (y + h > r.height) y = Math.max(2, top - 8 - h);
  const x = Math.max(2, Math.min(r.width - w - 2, midX - w / 2));
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, 6);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  lines.forEach((s, i) => ctx.fillText(s, x + w / 2, y + 6 + 18 * i + 9));
  ctx.textAlign = 'left';
  ctx.fillStyle = withAlpha(color, 0.25);
  ctx.fillRect(r.width, top, r.scaleWidth, bottom - top);
  ctx.fillRect(Math.min(x1, x2), r.height, Math.abs(x2 - x1), r.timeScaleHeight);
  for (const p of [q1.p, q2.p]) {
    const py = r.priceToY(p)!;
    ctx.fillStyle = color;
    ctx.fillRect(r.width, py - 8, r.scaleWidth, 16);
    ctx.fillStyle = '#ffffff';
    ctx.font = `11px ${MONO}`;
    ctx.fillText(p.toFixed(r.decimals), r.width + 4, py);
  }
  for (const [t, tx] of [[q1.t, x1], [q2.t, x2]] as const) {
    const text = r.timeText(t);
    ctx.font = `11px ${MONO}`;
    const tw = ctx.measureText(text).width + 10;
    ctx.fillStyle = color;
    ctx.fillRect(tx - tw / 2, r.height + 1, tw, 16);
    ctx.fillStyle = '#ffffff';
    ctx.textAlign = 'center';
    ctx.fillText(text, tx, r.height + 9);
    ctx.textAlign = 'left';
  }
  ctx.restore();
  return lines;
}
