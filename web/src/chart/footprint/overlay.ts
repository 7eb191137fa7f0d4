// The order-flow overlay: one canvas over the main chart at the device pixel ratio, redrawn at most
// once per animation frame, clipped to the plot. In one pass it paints, in a fixed order, the
// study layers (when a later module fills them in), the volume profiles, the TPO letters, the
// footprint cells, the footprint signals, the big-trade bubbles and the study notes.
import { withAlpha } from '../../kit';
import { cssColor } from '../../state';
import type { Bar } from '../core/bars';
import { bubbleRadius, fmtBidAsk, fmtCell, fmtNotional, fpLayout, imbalances, readCells, type Cell } from './footprint';
import { priceMapper, stepPx } from '../core/price_map';
import { TPO_LETTERS, profileRowTicks, sessionsOf, tpoProfile, volumeProfile, type Session } from './profile';

// What the overlay reads of the chart view.
export interface OverlaySource {
  readonly ws: {
    mode: string;
    vpAuto?: unknown;
    vpMode?: unknown;
    vpVa?: unknown;
    vpWidth?: unknown;
    vpPlacement?: unknown;
    vpSplit?: unknown;
    vpRowMult?: unknown;
    tpo?: unknown;
    bubbles?: unknown;
    bubbleMin?: unknown;
    mask: number;
    fpImbalance?: unknown;
    fpImbalanceMin?: unknown;
    fpNumbers?: unknown;
    fpUnit?: unknown;
    signals?: unknown;
    studyHidden?: unknown;
    so?: unknown;
  };
  readonly candles: readonly Bar[];
  readonly fp: ReadonlyMap<number, { cells: unknown; poc?: unknown; delta?: unknown; vol?: unknown }>;
  readonly fpWide: boolean;
  readonly bubbles: readonly unknown[][];
  readonly tfMs: number;
  readonly groupTicks: number;
  readonly tick: number;
  readonly precision: number;
  readonly sessionOffsetMs: number;
  readonly bufferStart: number;
  readonly liveStart: number;
  readonly lastPrice: number | undefined;
  fpErr: string;
  readonly fpBusy: boolean;
  readonly histMsg: string;
  fpFont(): number;
  plotSize(): { width: number; height: number };
  barSpacing(): number;
  visibleRange(): { from: number; to: number } | null;
  indexToX(index: number): number | null;
  timeToX(ms: number): number | null;
  priceToY(price: number): number | null;
  // True while the main price scale is logarithmic.
  logScale(): boolean;
}

// Drawing entry points that other layers fill in; each gets the clipped context.
export interface OverlayLayers {
  sessions?: (ctx: CanvasRenderingContext2D) => void;
  obHeat?: (ctx: CanvasRenderingContext2D) => void;
  liqHeat?: (ctx: CanvasRenderingContext2D) => void;
  signals?: (ctx: CanvasRenderingContext2D) => void;
  liqs?: (ctx: CanvasRenderingContext2D) => void;
  obProf?: (ctx: CanvasRenderingContext2D) => void;
  obDepth?: (ctx: CanvasRenderingContext2D) => void;
  notes?: (ctx: CanvasRenderingContext2D) => void;
}

const REFRESH_MS = 5000;
const SUMMARY_PX = 26;
const STATUS_TOP = 30;
const TPO_HUES = [0, 30, 55, 95, 140, 170, 195, 220, 250, 280, 310, 335];
// The letters' colours, hsl(hue, 55 %, 52 %), drawn at the value-area opacity.
const TPO_COLORS = TPO_HUES.map((h) => `hsl(${h}, 55%, 52%)`);
const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';
const NO_TICKS =
  'No tick data for the visible bars (tick buffer starts when the app starts + ~30 min seed). Zoom to the latest bars.';

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function hhmmUtc(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getUTCHours()).padStart(2, '0')}:${String(d.getUTCMinutes()).padStart(2, '0')}`;
}

// Rectangles gathered per colour and opacity step and filled once each with one style: a day of
// footprint cells is tens of thousands of rectangles, and setting a style per rectangle is what
// costs. Rectangles go in flat number lists per step (no key text per rectangle).
const ALPHA_STEPS = 40;

class RectBatch {
  private readonly groups = new Map<string, number[][]>();

  add(color: string, alpha: number, x: number, y: number, w: number, h: number): void {
    const step = Math.round(Math.min(1, Math.max(0, alpha)) * ALPHA_STEPS);
    let steps = this.groups.get(color);
    if (!steps) this.groups.set(color, (steps = []));
    (steps[step] ??= []).push(x, y, w, h);
  }

  fill(ctx: CanvasRenderingContext2D): void {
    for (const [color, steps] of this.groups) {
      ctx.fillStyle = color;
      steps.forEach((r, step) => {
        ctx.globalAlpha = step / ALPHA_STEPS;
        for (let i = 0; i < r.length; i += 4) ctx.fillRect(r[i] as number, r[i + 1] as number, r[i + 2] as number, r[i + 3] as number);
      });
    }
    ctx.globalAlpha = 1;
    this.groups.clear();
  }
}

// The cells of a footprint bar, read once per reply object (redraws while panning reuse them).
const cellCache = new WeakMap<object, Cell[] | null>();

function cellsOf(bar: { cells: unknown }): Cell[] | null {
  let cells = cellCache.get(bar);
  if (cells === undefined) cellCache.set(bar, (cells = readCells(bar.cells)));
  return cells;
}

export class ChartOverlay {
  readonly canvas: HTMLCanvasElement;
  layers: OverlayLayers = {};
  private readonly ctx: CanvasRenderingContext2D;
  private width = 0;
  private height = 0;
  private ratio = 0;
  private frame = 0;
  private destroyed = false;
  private readonly refresh: ReturnType<typeof setInterval>;
  // The price scale of this pass (two probes instead of a library call per row), and the price it
  // was probed at.
  private y: (price: number) => number = () => NaN;
  private anchor = NaN;

  constructor(
    parent: HTMLElement,
    private readonly src: OverlaySource,
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'cv-overlay';
    parent.appendChild(this.canvas);
    this.ctx = this.canvas.getContext('2d') as CanvasRenderingContext2D;
    this.refresh = setInterval(() => {
      if (src.ws.vpAuto === true || src.ws.tpo === true || src.ws.mode === 'tpo') this.schedule();
    }, REFRESH_MS);
  }

  // One redraw on the next animation frame, however often it is asked for.
  schedule(): void {
    if (this.frame || this.destroyed) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // Matches the canvas to its area and the pixel ratio (only when one of them changed).
  resize(): void {
    const parent = this.canvas.parentElement;
    if (!parent) return;
    const w = parent.clientWidth;
    const h = parent.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    if (w !== this.width || h !== this.height || ratio !== this.ratio) {
      this.width = w;
      this.height = h;
      this.ratio = ratio;
      this.canvas.width = Math.max(1, Math.round(w * ratio));
      this.canvas.height = Math.max(1, Math.round(h * ratio));
      this.canvas.style.width = `${w}px`;
      this.canvas.style.height = `${h}px`;
    }
    this.schedule();
  }

  destroy(): void {
    this.destroyed = true;
    cancelAnimationFrame(this.frame);
    clearInterval(this.refresh);
    this.canvas.remove();
  }

  draw(): void {
    if (this.destroyed) return;
    const ctx = this.ctx;
    try {
      if (!this.width) this.resize();
      ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
      ctx.clearRect(0, 0, this.width, this.height);
      const s = this.src;
      if (!s.candles.length) return;
      const plot = s.plotSize();
      if (!this.measureScale()) return;
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, 0, plot.width, plot.height);
      ctx.clip();
      const hidden = (key: string) =>
        typeof s.ws.studyHidden === 'object' && s.ws.studyHidden !== null && (s.ws.studyHidden as Record<string, unknown>)[key] === true;
      const L = this.layers;
      if (!hidden('sessions')) L.sessions?.(ctx);
      if (!hidden('obheat')) L.obHeat?.(ctx);
      if (!hidden('liqheat')) L.liqHeat?.(ctx);
      if (s.ws.vpAuto === true && !hidden('vp')) this.drawProfiles(plot);
      if ((s.ws.tpo === true || s.ws.mode === 'tpo') && !hidden('tpo')) this.drawTpo(plot);
      if (s.ws.mode === 'footprint' && s.fpWide) this.drawFootprint(plot);
      if (s.ws.signals === true && !hidden('signals')) L.signals?.(ctx);
      if (s.ws.bubbles === true && !hidden('bubbles')) this.drawBubbles(plot);
      if (!hidden('liqs')) L.liqs?.(ctx);
      if (!hidden('obprof')) L.obProf?.(ctx);
      if (!hidden('obdepth')) L.obDepth?.(ctx);
      L.notes?.(ctx);
      ctx.restore();
    } catch (e) {
      ctx.restore();
      console.warn('overlay draw failed', e instanceof Error ? e.message : String(e));
    }
  }

  // ---- helpers ----

  private measureScale(): boolean {
    const s = this.src;
    const p = s.lastPrice ?? (s.candles[s.candles.length - 1] as Bar).close;
    const y = priceMapper((price) => s.priceToY(price), p, s.tick, s.logScale());
    if (!y) return false;
    this.y = y;
    this.anchor = p;
    return true;
  }

  private visibleIndexes(extra = 0): [number, number] | null {
    const r = this.src.visibleRange();
    const n = this.src.candles.length;
    if (!r || !n) return null;
    const from = Math.max(0, Math.floor(r.from) - extra);
    const to = Math.min(n - 1, Math.ceil(r.to) + extra);
    return to >= from ? [from, to] : null;
  }

  // Pixels per tick at the last price.
  private pxPerTick(): number {
    return stepPx(this.y, this.anchor, this.src.tick);
  }

  private color(key: string, override?: unknown): string {
    return typeof override === 'string' && override ? override : cssColor(key);
  }

  private so(): Record<string, unknown> {
    const so = this.src.ws.so;
    return typeof so === 'object' && so !== null ? (so as Record<string, unknown>) : {};
  }

  // ---- volume profiles ----

  private profileRowSize(): number {
    const s = this.src;
    const target = s.ws.mode === 'tpo' ? 11 : 5;
    return profileRowTicks(this.pxPerTick(), num(s.ws.vpRowMult, 1), target) * s.tick;
  }

  private sessionsInView(): Session[] {
    const idx = this.visibleIndexes(1);
    if (!idx) return [];
    return sessionsOf(this.src.candles.slice(idx[0], idx[1] + 1), this.src.sessionOffsetMs, this.src.tfMs);
  }

  private drawProfiles(plot: { width: number; height: number }): void {
    const s = this.src;
    const ctx = this.ctx;
    const rs = this.profileRowSize();
    if (!(rs > 0)) return;
    const va = num(s.ws.vpVa, 70);
    const maxW = num(s.ws.vpWidth, 160);
    const left = s.ws.vpPlacement === 'left';
    const split = s.ws.vpSplit !== false;
    const so = this.so();
    const up = this.color('up', so.vpUp);
    const down = this.color('down', so.vpDown);
    const line = this.color('accent', so.vpLine);
    const parts: { bars: readonly Bar[]; x0: number; x1: number; w: number }[] = [];
    if (s.ws.vpMode === 'visible') {
      const idx = this.visibleIndexes();
      if (!idx) return;
      parts.push({ bars: s.candles.slice(idx[0], idx[1] + 1), x0: 0, x1: plot.width, w: maxW });
    } else {
      for (const sess of this.sessionsInView()) {
        const a = s.timeToX(sess.start);
        const b = s.timeToX(sess.end);
        if (a === null || b === null || b < 0 || a > plot.width) continue;
        parts.push({ bars: sess.bars, x0: a, x1: b, w: Math.max(30, Math.min(maxW, 0.6 * (b - a))) });
      }
    }
    ctx.font = `10px ${MONO}`;
    for (const part of parts) {
      const p = volumeProfile(part.bars, rs, va);
      if (!p) continue;
      const edge = s.ws.vpMode === 'visible' ? (left ? 0 : plot.width) : left ? Math.max(0, part.x0) : Math.min(plot.width, part.x1);
      const dir = left ? 1 : -1;
      const maxTotal = Math.max(...p.rows.map((r) => r.bid + r.ask));
      if (!(maxTotal > 0)) continue;
      for (const r of p.rows) {
        const yTop = this.y((r.g + 1) * rs);
        const yBot = this.y(r.g * rs);
        if (!(yBot >= 0) || !(yTop <= plot.height)) continue;
        const h = Math.max(1, Math.abs(yBot - yTop) - 1);
        const len = ((r.bid + r.ask) / maxTotal) * part.w;
        const alpha = r.g >= p.val && r.g <= p.vah ? 0.5 : 0.22;
        if (split) {
          const bidLen = len * (r.bid / (r.bid + r.ask || 1));
          ctx.fillStyle = withAlpha(down, alpha);
          ctx.fillRect(dir > 0 ? edge : edge - bidLen, yTop, bidLen, h);
          ctx.fillStyle = withAlpha(up, alpha);
          ctx.fillRect(dir > 0 ? edge + bidLen : edge - len, yTop, len - bidLen, h);
        } else {
          ctx.fillStyle = withAlpha(line, alpha);
          ctx.fillRect(dir > 0 ? edge : edge - len, yTop, len, h);
        }
      }
      const from = s.ws.vpMode === 'visible' ? 0 : Math.max(0, part.x0);
      const to = s.ws.vpMode === 'visible' ? plot.width : Math.min(plot.width, part.x1);
      this.level(from, to, (p.vah + 1) * rs, 'VAH', line, 1, [4, 3]);
      this.level(from, to, p.val * rs, 'VAL', line, 1, [4, 3]);
      this.level(from, to, (p.poc + 0.5) * rs, 'POC', '#f6465d', 1.5, []);
    }
  }

  // A horizontal line at a price from x0 to x1; answers its y (NaN when off the scale).
  private hline(x0: number, x1: number, price: number, color: string, width: number, dash: number[]): number {
    const y = this.y(price);
    if (!Number.isFinite(y)) return NaN;
    const ctx = this.ctx;
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.setLineDash(dash);
    ctx.beginPath();
    ctx.moveTo(x0, y);
    ctx.lineTo(x1, y);
    ctx.stroke();
    ctx.setLineDash([]);
    return y;
  }

  // A profile level: the line and "{name} {price}" at its right end.
  private level(x0: number, x1: number, price: number, name: string, color: string, width: number, dash: number[]): void {
    const y = this.hline(x0, x1, price, color, width, dash);
    if (!Number.isFinite(y)) return;
    const ctx = this.ctx;
    ctx.fillStyle = color;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(`${name} ${price.toFixed(this.src.precision)}`, x1 - 4, y - 4);
  }

  // ---- TPO ----

  private drawTpo(plot: { width: number; height: number }): void {
    const s = this.src;
    const ctx = this.ctx;
    const rs = this.profileRowSize();
    if (!(rs > 0)) return;
    const pocColor = cssColor('poc');
    for (const sess of this.sessionsInView()) {
      const a = s.timeToX(sess.start);
      const b = s.timeToX(sess.end);
      if (a === null || b === null || b < 0 || a > plot.width) continue;
      const p = tpoProfile(sess.bars, rs, s.tfMs);
      if (!p) continue;
      const sessW = b - a;
      const most = Math.max(...p.rows.map((r) => r.periods.length));
      const rowH = stepPx(this.y, this.anchor, rs);
      let w = Math.max(2, Math.min(rowH || 10, 16, (0.95 * sessW) / Math.max(1, most)));
      if (w > 5) w -= 1;
      const boxH = Math.max(1, (rowH || 10) - (rowH > 5 ? 1 : 0));
      const letters = w >= 7 && boxH >= 8;
      const boxes = new RectBatch();
      const pocBoxes: [number, number][] = [];
      const glyphs: [string, number, number][] = [];
      for (const r of p.rows) {
        const yTop = this.y((r.g + 1) * rs);
        // Only the rows inside the plot are walked.
        if (!(yTop <= plot.height) || yTop + boxH < 0) continue;
        const inVa = r.g >= p.vaLo && r.g <= p.vaHi;
        for (let k = 0; k < r.periods.length; k++) {
          const n = r.periods[k] as number;
          const x = a + k * (w + (w > 4 ? 1 : 0));
          if (x > plot.width) break;
          boxes.add(TPO_COLORS[n % 12] as string, inVa ? 0.85 : 0.5, x, yTop, w, boxH);
          if (r.g === p.poc) pocBoxes.push([x, yTop]);
          if (letters) glyphs.push([TPO_LETTERS[n] ?? '', x + w / 2, yTop + boxH / 2]);
        }
      }
      boxes.fill(ctx);
      ctx.strokeStyle = pocColor;
      ctx.lineWidth = 1.2;
      for (const [x, y] of pocBoxes) ctx.strokeRect(x, y, w, boxH);
      if (glyphs.length) {
        ctx.fillStyle = '#0c0f14';
        ctx.font = `600 ${Math.max(1, Math.min(w, boxH) - 1)}px ${MONO}`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        for (const [t, x, y] of glyphs) ctx.fillText(t, x, y);
      }
      const right = Math.min(plot.width, b);
      const hi = Math.max(...sess.bars.map((x) => x.high));
      const lo = Math.min(...sess.bars.map((x) => x.low));
      const named = sessW > 90;
      this.tpoLine(a, right, (p.vaHi + 1) * rs, 'VAH', 'rgba(200,205,215,.8)', 1, [], named);
      this.tpoLine(a, right, p.vaLo * rs, 'VAL', 'rgba(200,205,215,.8)', 1, [], named);
      this.tpoLine(a, right, (p.poc + 0.5) * rs, 'POC', '#ffffff', 1.6, [], named);
      this.tpoLine(a, right, (hi + lo) / 2, 'Mid', 'rgba(246,70,93,.7)', 1, [4, 3], named);
    }
  }

  private tpoLine(x0: number, x1: number, price: number, name: string, color: string, width: number, dash: number[], named: boolean): void {
    const y = this.hline(x0, x1, price, color, width, dash);
    if (!named || !Number.isFinite(y)) return;
    const ctx = this.ctx;
    ctx.fillStyle = color;
    ctx.font = `10px ${MONO}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(name, x0 + 3, y - 6);
  }

  // ---- footprint ----

  private drawFootprint(plot: { width: number; height: number }): void {
    const s = this.src;
    const ctx = this.ctx;
    const idx = this.visibleIndexes();
    if (!idx) return;
    const g = s.groupTicks;
    const tick = s.tick;
    const spacing = s.barSpacing();
    const rowPx = this.pxPerTick() * g;
    const layout = fpLayout(spacing, rowPx, s.fpFont(), String(s.ws.fpNumbers ?? 'bidask'));
    const { col, font } = layout;
    const up = cssColor('up');
    const down = cssColor('down');
    const pos = cssColor('delta-pos');
    const neg = cssColor('delta-neg');
    const pocColor = cssColor('poc');
    const ratio = num(s.ws.fpImbalance, 3);
    const minImb = num(s.ws.fpImbalanceMin, 0);
    const usd = s.ws.fpUnit === 'usd';
    const numbers = String(s.ws.fpNumbers ?? 'bidask');

    const bars: { i: number; x: number; bar: Bar; cells: Cell[] | null; fp: { poc?: unknown; delta?: unknown; vol?: unknown } | undefined }[] = [];
    let maxCell = 0;
    for (let i = idx[0]; i <= idx[1]; i++) {
      const bar = s.candles[i] as Bar;
      const x = s.indexToX(i);
      if (x === null) continue;
      const f = s.fp.get(bar.time * 1000);
      const cells = f ? cellsOf(f) : null;
      if (cells) for (const c of cells) maxCell = Math.max(maxCell, c.bid + c.ask);
      bars.push({ i, x, bar, cells, fp: f });
    }
    maxCell = maxCell || 1;
    const rowTop = (row: number) => this.y((row * g - 0.5 + g) * tick);
    const rowBottom = (row: number) => this.y((row * g - 0.5) * tick);
    let placed = 0;
    const batch = new RectBatch();
    const marks = new RectBatch();
    const pocBoxes: [number, number, number, number][] = [];
    // Numbers go on top of every fill: [bold, align, text, x, y].
    const texts: [boolean, CanvasTextAlign, string, number, number][] = [];
    const summaries: [number, number, number, number][] = [];
    const gapCandles: [Bar, number][] = [];
    const bodyW = col >= 90 ? 6 : 5;

    for (const { x, bar, cells, fp } of bars) {
      if (!cells) {
        this.plainCandle(bar, x, Math.max(2, Math.min(col / 2, 18)), up, down);
        continue;
      }
      placed++;
      const imb = imbalances(cells, ratio, minImb);
      const left = x - col / 2;
      const poc = typeof fp?.poc === 'number' ? fp.poc : NaN;
      if (layout.bidAsk) {
        const gap = col >= 120 ? 26 : col >= 90 ? 18 : 10;
        const half = (col - gap) / 2;
        for (const c of cells) {
          const t = rowTop(c.row);
          const b = rowBottom(c.row);
          if (!(b >= 0) || t > plot.height) continue;
          const rh = b - t;
          const h = Math.max(0.5, rh - (rh >= 14 ? 2 : rh > 6 ? 1 : 0.5));
          const y = t + (rh - h) / 2;
          batch.add(neg, 0.12 + 0.6 * Math.min(1, c.bid / maxCell), left, y, half, h);
          batch.add(pos, 0.12 + 0.6 * Math.min(1, c.ask / maxCell), x + gap / 2, y, half, h);
          const mark = imb.get(c.row);
          if (mark?.buy) marks.add(pos, 1, x + col / 2 - 2, y, 2, h);
          if (mark?.sell) marks.add(neg, 1, left, y, 2, h);
          const price = usd ? c.row * g * tick : 1;
          texts.push([mark?.sell === true, 'center', fmtBidAsk(c.bid * price), left + half / 2, y + h / 2]);
          texts.push([mark?.buy === true, 'center', fmtBidAsk(c.ask * price), x + gap / 2 + half / 2, y + h / 2]);
        }
        gapCandles.push([bar, x]);
      } else {
        if (col >= 14) this.plainCandle(bar, left + 1.5, 3, up, down);
        const inset = col >= 24 ? 6 : col >= 14 ? 3 : 0;
        const cw = Math.max(2, col - inset - (col >= 24 ? 2 : 0));
        const cx = left + inset;
        for (const c of cells) {
          const t = rowTop(c.row);
          const b = rowBottom(c.row);
          if (!(b >= 0) || t > plot.height) continue;
          const h = Math.max(1, b - t - (b - t > 3 ? 1 : 0));
          batch.add(c.ask - c.bid >= 0 ? up : down, 0.08 + 0.45 * Math.min(1, (c.bid + c.ask) / maxCell), cx, t, cw, h);
          if (c.row === poc) pocBoxes.push([cx, t, cw, h]);
          const mark = imb.get(c.row);
          if (mark?.buy) marks.add(up, 1, cx + cw - 2, t, 2, h);
          if (mark?.sell) marks.add(down, 1, cx, t, 2, h);
          if (!layout.numbersFit) continue;
          const mid = cx + cw / 2;
          if (numbers === 'delta' || numbers === 'volume' || layout.narrow) {
            texts.push([false, 'center', fmtCell(numbers === 'volume' ? c.bid + c.ask : c.ask - c.bid), mid, t + h / 2]);
          } else {
            texts.push([false, 'right', fmtCell(c.bid), mid - 2, t + h / 2]);
            texts.push([false, 'left', fmtCell(c.ask), mid + 2, t + h / 2]);
          }
        }
      }
      if (layout.summary) summaries.push([x, left, num(fp?.delta, 0), num(fp?.vol, 0)]);
    }
    batch.fill(ctx);
    marks.fill(ctx);
    if (pocBoxes.length) {
      ctx.strokeStyle = pocColor;
      ctx.lineWidth = 1.2;
      for (const [x, y, w, h] of pocBoxes) ctx.strokeRect(x, y, w, h);
    }
    for (const [bar, x] of gapCandles) this.gapCandle(bar, x, bodyW, up, down);
    if (texts.length) {
      const text = cssColor('text');
      ctx.fillStyle = text;
      ctx.textBaseline = 'middle';
      let bold: boolean | undefined;
      let aligned: CanvasTextAlign | undefined;
      for (const [b, align, t, x, y] of texts) {
        if (b !== bold) {
          bold = b;
          ctx.font = `${b ? '700 ' : ''}${font}px ${MONO}`;
        }
        if (align !== aligned) ctx.textAlign = aligned = align;
        ctx.fillText(t, x, y);
      }
    }
    if (summaries.length) {
      const y = plot.height - SUMMARY_PX;
      for (const [, left, delta] of summaries) {
        ctx.fillStyle = withAlpha(delta >= 0 ? pos : neg, 0.25);
        ctx.fillRect(left, y, col, SUMMARY_PX);
      }
      ctx.fillStyle = cssColor('text');
      ctx.font = `10px ${MONO}`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      for (const [x, , delta, vol] of summaries) {
        ctx.fillText(`Δ ${fmtCell(delta)}`, x, y + 8);
        ctx.fillText(`V ${fmtCell(vol)}`, x, y + 19);
      }
    }
    this.footprintStatus(placed);
  }

  // The bar's high, low, open and close on the scale, or null when one is off it.
  private barYs(bar: Bar): { yh: number; yl: number; yo: number; yc: number } | null {
    const ys = { yh: this.y(bar.high), yl: this.y(bar.low), yo: this.y(bar.open), yc: this.y(bar.close) };
    return Object.values(ys).every(Number.isFinite) ? ys : null;
  }

  private plainCandle(bar: Bar, x: number, bodyW: number, up: string, down: string): void {
    const ys = this.barYs(bar);
    if (!ys) return;
    const ctx = this.ctx;
    ctx.fillStyle = bar.close >= bar.open ? up : down;
    ctx.fillRect(Math.round(x) - 0.5, ys.yh, 1, Math.max(1, ys.yl - ys.yh));
    ctx.fillRect(x - bodyW / 2, Math.min(ys.yo, ys.yc), bodyW, Math.max(1, Math.abs(ys.yc - ys.yo)));
  }

  private gapCandle(bar: Bar, x: number, bodyW: number, up: string, down: string): void {
    const ys = this.barYs(bar);
    if (!ys) return;
    const ctx = this.ctx;
    ctx.strokeStyle = bar.close >= bar.open ? up : down;
    ctx.lineWidth = 1.2;
    ctx.beginPath();
    ctx.moveTo(x, ys.yh);
    ctx.lineTo(x, ys.yl);
    ctx.stroke();
    ctx.strokeRect(x - bodyW / 2, Math.min(ys.yo, ys.yc), bodyW, Math.max(1.5, Math.abs(ys.yc - ys.yo)));
  }

  // The dim lines at the top left: history in progress, the venue note, or why nothing is drawn.
  private footprintStatus(placed: number): void {
    const s = this.src;
    const lines: string[] = [];
    if (s.histMsg) lines.push(s.histMsg);
    else if (s.liveStart - s.bufferStart > 120_000 && s.bufferStart > 0) {
      lines.push(`Bars before ${hhmmUtc(s.liveStart)} UTC use Binance perp prints only (history); newer bars aggregate the selected venues.`);
    }
    if (!placed) lines.push(s.fpErr ? `Footprint error: ${s.fpErr}` : s.fpBusy ? 'Loading footprint…' : NO_TICKS);
    const ctx = this.ctx;
    ctx.font = '11px sans-serif';
    ctx.fillStyle = cssColor('dim');
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    lines.forEach((t, i) => ctx.fillText(t, 8, STATUS_TOP + i * 15));
  }

  // ---- bubbles ----

  private drawBubbles(plot: { width: number; height: number }): void {
    const s = this.src;
    const ctx = this.ctx;
    const so = this.so();
    const buy = this.color('bubble-buy', so.bubBuy);
    const sell = this.color('bubble-sell', so.bubSell);
    const min = num(s.ws.bubbleMin, 250_000);
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const t of s.bubbles) {
      const [time, price, , isBuy, srcId, usd] = t as [unknown, unknown, unknown, unknown, unknown, unknown];
      if (typeof time !== 'number' || typeof price !== 'number' || typeof usd !== 'number' || typeof srcId !== 'number') continue;
      if (!((s.ws.mask >>> srcId) & 1)) continue;
      const r = bubbleRadius(usd, min);
      const x = s.timeToX(time);
      const y = this.y(price);
      if (x === null || !Number.isFinite(y) || x + r < 0 || x - r > plot.width || y + r < 0 || y - r > plot.height) continue;
      const c = isBuy === 1 ? buy : sell;
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fillStyle = withAlpha(c, 0.42);
      ctx.fill();
      ctx.lineWidth = 1;
      ctx.strokeStyle = withAlpha(c, 0.85);
      ctx.stroke();
      ctx.fillStyle = '#ffffff';
      ctx.font = `600 ${Math.max(10, Math.min(15, 0.55 * r))}px ${MONO}`;
      ctx.fillText(fmtNotional(usd), x, y);
    }
  }
}
