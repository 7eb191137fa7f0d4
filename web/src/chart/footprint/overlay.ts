// The order-flow overlay: one canvas over the main chart at the device pixel ratio, redrawn at most
// once per animation frame, clipped to the plot. In one pass it paints, in a fixed order, the
// study layers (when a later module fills them in), the volume profiles, the TPO letters, the
// footprint cells, the footprint signals, the big-trade bubbles and the study notes.
import { parseColor, withAlpha } from '../../kit';
import { cssColor } from '../../state';
import type { Bar } from '../core/bars';
import { bubbleRadius, fmtBidAsk, fmtCell, fmtNotional, fpLayout, imbalances, readCells, type Cell } from './footprint';
import { priceMapper, stepPx } from '../core/price_map';
import { MONO, RectBatch, num, stepAlpha, visibleIndexes } from './canvas';
import { writeDenseBars, type DenseBar } from './dense_bars';
import { DenseCells } from './dense_cells';
import { PackedCells } from './packed_cells';
import { KeptDrawing } from '../core/kept_drawing';
import { PictureLayer } from '../core/picture_layer';
import { ProfileLayer, type ProfileSource } from './profile_layer';
import { Placement, boxOf, monoWidth } from './placement';

// What the overlay reads of the chart view.
export interface OverlaySource extends ProfileSource {
  // Besides the profiles' fields.
  readonly ws: ProfileSource['ws'] & {
    vpAuto?: unknown;
    tpo?: unknown;
    bubbles?: unknown;
    bubbleMin?: unknown;
    fpImbalance?: unknown;
    fpImbalanceMin?: unknown;
    fpNumbers?: unknown;
    fpUnit?: unknown;
    signals?: unknown;
    studyHidden?: unknown;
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
  // The bottom of the legends over the plot, in plot pixels.
  legendBottom(): number;
  plotSize(): { width: number; height: number };
  barSpacing(): number;
  visibleRange(): { from: number; to: number } | null;
  indexToX(index: number): number | null;
  timeToX(ms: number): number | null;
  priceToY(price: number): number | null;
  // True while the main price scale is logarithmic.
  logScale(): boolean;
}

// Drawing entry points that other layers fill in; each gets the clipped context. Those drawn under
// the footprint cells answer false when they drew nothing on the overlay (the cells may then go on
// a layer of their own under it).
export interface OverlayLayers {
  sessions?: (ctx: CanvasRenderingContext2D) => boolean | void;
  obHeat?: (ctx: CanvasRenderingContext2D) => boolean | void;
  liqHeat?: (ctx: CanvasRenderingContext2D) => boolean | void;
  signals?: (ctx: CanvasRenderingContext2D) => void;
  liqs?: (ctx: CanvasRenderingContext2D) => void;
  obProf?: (ctx: CanvasRenderingContext2D) => void;
  obDepth?: (ctx: CanvasRenderingContext2D) => void;
  notes?: (ctx: CanvasRenderingContext2D) => void;
  // After every pass, drawn or not (a layer of its own that the pass did not place hides).
  end?: () => void;
}

const REFRESH_MS = 5000;
const SUMMARY_PX = 26;
const STATUS_TOP = 30;
const NO_TICKS =
  'No tick data for the visible bars (tick buffer starts when the app starts + ~30 min seed). Zoom to the latest bars.';

function hhmmUtc(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getUTCHours()).padStart(2, '0')}:${String(d.getUTCMinutes()).padStart(2, '0')}`;
}

// Whether a number fits its room at the font, with a pixel to spare on each side.
function fits(text: string, font: number, room: number): boolean {
  return monoWidth(text, font) <= room - 2;
}

// The cells of a footprint bar, read once per reply object (redraws while panning reuse them).
const cellCache = new WeakMap<object, Cell[] | null>();

function cellsOf(bar: { cells: unknown }): Cell[] | null {
  let cells = cellCache.get(bar);
  if (cells === undefined) cellCache.set(bar, (cells = readCells(bar.cells)));
  return cells;
}

const packedCache = new WeakMap<object, PackedCells>();

function packedOf(bar: object, cells: readonly Cell[]): PackedCells {
  let packed = packedCache.get(bar);
  if (!packed) packedCache.set(bar, (packed = new PackedCells(cells)));
  return packed;
}

function sameList(a: readonly unknown[], b: readonly unknown[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

// The largest image of dense cells kept (a column per bar, a row per device pixel of the plot).
const DENSE_MAX_PIXELS = 8_000_000;
// The dense image's margin of bars off the plot on each side: from one to two of these.
const DENSE_MARGIN = 64;

// The dense image's columns that change when its visible bars go from `was` to `now` (columns
// from, to): those within `reach` of the columns that changed side; null when none did, or when a
// walk of every bar costs about as much.
export function changedColumns(was: readonly [number, number], now: readonly [number, number], reach: number, columns: number): [number, number][] | null {
  const bands: [number, number][] = [];
  for (const k of [0, 1]) {
    const a = was[k] as number;
    const b = now[k] as number;
    if (a !== b) bands.push([Math.max(0, Math.min(a, b) - reach), Math.min(columns - 1, Math.max(a, b) + reach)]);
  }
  const width = bands.reduce((n, [a, b]) => n + b - a + 1, 0);
  return width * 4 > columns ? null : bands;
}

export class ChartOverlay {
  readonly canvas: HTMLCanvasElement;
  layers: OverlayLayers = {};
  // The texts of the last pass (bubble labels keep off them; the page's legibility check reads them).
  readonly placement = new Placement();
  private readonly dense = new DenseCells();
  // The dense cells' own layer under the overlay, made when they are first shown there: over the
  // heat map's, which the chart's studies make with the view.
  private denseLayer: PictureLayer | undefined;
  private readonly profiles: ProfileLayer;
  // The profiles' and TPO letters' picture: a pass over the same bars, scale and settings makes
  // the same calls and copies it instead of rastering its boxes and letters again.
  private readonly profilePicture = new KeptDrawing();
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
  // What the scale of this pass was made of: the same again is the same scale.
  private scaleKey: unknown[] = [];
  // What the dense image was last made of: the same again draws the image kept.
  private denseKey: unknown[] = [];
  // The columns of the dense image's visible bars when it was last written.
  private denseVisible: readonly [number, number] = [0, -1];

  constructor(
    parent: HTMLElement,
    private readonly src: OverlaySource,
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'cv-overlay';
    parent.appendChild(this.canvas);
    this.ctx = this.canvas.getContext('2d') as CanvasRenderingContext2D;
    this.profiles = new ProfileLayer(src, () => this.schedule());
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
    this.denseLayer?.destroy();
    this.canvas.remove();
  }

  draw(): void {
    if (this.destroyed) return;
    const ctx = this.ctx;
    try {
      if (!this.width) this.resize();
      ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
      ctx.clearRect(0, 0, this.width, this.height);
      this.placement.clear();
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
      // Whether anything went on the overlay before the footprint cells (then they go there too,
      // over it, rather than on their layer under it).
      let under = false;
      const under1 = (layer: ((ctx: CanvasRenderingContext2D) => boolean | void) | undefined) => {
        if (layer && layer(ctx) !== false) under = true;
      };
      if (!hidden('sessions')) under1(L.sessions);
      if (!hidden('obheat')) under1(L.obHeat);
      if (!hidden('liqheat')) under1(L.liqHeat);
      const vp = s.ws.vpAuto === true && !hidden('vp');
      const tpo = (s.ws.tpo === true || s.ws.mode === 'tpo') && !hidden('tpo');
      if (vp || tpo) {
        const pass = { ctx: this.profilePicture.begin(), y: this.y, anchor: this.anchor, plot };
        if (vp) this.profiles.drawProfiles(pass);
        if (tpo) this.profiles.drawTpo(pass);
        this.profilePicture.paint(ctx, plot, !under);
        under = true;
      } else this.profilePicture.forget();
      if (s.ws.mode === 'footprint' && s.fpWide) this.drawFootprint(plot, under);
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
    } finally {
      this.layers.end?.();
      this.denseLayer?.end();
    }
  }

  // ---- helpers ----

  private measureScale(): boolean {
    const s = this.src;
    const p = s.lastPrice ?? (s.candles[s.candles.length - 1] as Bar).close;
    const log = s.logScale();
    const key: unknown[] = [p, s.tick, log];
    const y = priceMapper(
      (price) => {
        const v = s.priceToY(price);
        key.push(price, v);
        return v;
      },
      p,
      s.tick,
      log,
    );
    if (!y) return false;
    this.scaleKey = key;
    this.y = y;
    this.anchor = p;
    return true;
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

  // ---- footprint ----

  // `under`: something is drawn on the overlay already in this pass.
  private drawFootprint(plot: { width: number; height: number }, under: boolean): void {
    const s = this.src;
    const ctx = this.ctx;
    const idx = visibleIndexes(this.src);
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

    const bars: {
      i: number;
      x: number;
      bar: Bar;
      cells: Cell[] | null;
      packed: PackedCells | null;
      fp: { poc?: unknown; delta?: unknown; vol?: unknown } | undefined;
    }[] = [];
    let maxCell = 0;
    for (let i = idx[0]; i <= idx[1]; i++) {
      const bar = s.candles[i] as Bar;
      const x = s.indexToX(i);
      if (x === null) continue;
      const f = s.fp.get(bar.time * 1000);
      const cells = f ? cellsOf(f) : null;
      const packed = f && cells ? packedOf(f, cells) : null;
      if (packed) maxCell = Math.max(maxCell, packed.max);
      bars.push({ i, x, bar, cells, packed, fp: f });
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
    // The cell layout's cell width, and whether the cells stand over their neighbours' ones (then
    // they go into one image, where the bars are evenly spaced).
    const inset = col >= 24 ? 6 : col >= 14 ? 3 : 0;
    const cw = Math.max(2, col - inset - (col >= 24 ? 2 : 0));
    const first = bars[0];
    const last = bars[bars.length - 1];
    // The bars' own step (the chart's spacing figure is rounded).
    const step = first && last && last.i > first.i ? (last.x - first.x) / (last.i - first.i) : spacing;
    const dense =
      !layout.bidAsk && first !== undefined && last !== undefined && cw > step && step > 0 &&
      (last.i - first.i + 1) * plot.height * this.ratio <= DENSE_MAX_PIXELS &&
      bars.every((b) => Math.abs(b.x - (first.x + (b.i - first.i) * step)) < 0.25);
    const denseBars: DenseBar[] = [];
    // The dense image's bars: the visible ones and, where the budget allows, a margin of bars off
    // the plot on each side, in blocks of whole margins, so that a pan keeps the image's bars for a
    // while and only moves it.
    let lo = first?.i ?? 0;
    let hi = last?.i ?? -1;
    if (dense && first && last) {
      const a = Math.max(0, (Math.floor(first.i / DENSE_MARGIN) - 1) * DENSE_MARGIN);
      const b = Math.min(s.candles.length - 1, (Math.floor(last.i / DENSE_MARGIN) + 2) * DENSE_MARGIN - 1);
      if ((b - a + 1) * plot.height * this.ratio <= DENSE_MAX_PIXELS) [lo, hi] = [a, b];
    }

    // Rectangles of a visible bar (marks, outlines) reach only the visible bars' columns, as
    // without the margin; those of a margin bar only the margin's.
    const visibleColumns: [number, number] = [(first?.i ?? 0) - lo, (last?.i ?? -1) - lo];
    for (const { i, x, bar, cells, packed, fp } of bars) {
      if (!cells || !packed) {
        this.plainCandle(bar, x, Math.max(2, Math.min(col / 2, 18)), up, down);
        under = true;
        continue;
      }
      placed++;
      if (dense) {
        const left = x - col / 2;
        if (col >= 14) {
          this.plainCandle(bar, left + 1.5, 3, up, down);
          under = true;
        }
        denseBars.push({ column: i - lo, x, packed, poc: typeof fp?.poc === 'number' ? fp.poc : NaN, reach: visibleColumns });
        if (layout.summary) summaries.push([x, left, num(fp?.delta, 0), num(fp?.vol, 0)]);
        continue;
      }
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
          const bid = fmtBidAsk(c.bid * price);
          const ask = fmtBidAsk(c.ask * price);
          if (fits(bid, font, half) && fits(ask, font, half)) {
            texts.push([mark?.sell === true, 'center', bid, left + half / 2, y + h / 2]);
            texts.push([mark?.buy === true, 'center', ask, x + gap / 2 + half / 2, y + h / 2]);
          }
        }
        gapCandles.push([bar, x]);
      } else {
        if (col >= 14) this.plainCandle(bar, left + 1.5, 3, up, down);
        const cx = left + inset;
        for (const c of cells) {
          const t = rowTop(c.row);
          const b = rowBottom(c.row);
          if (!(b >= 0) || t > plot.height) continue;
          const h = Math.max(1, b - t - (b - t > 3 ? 1 : 0));
          const alpha = stepAlpha(0.08 + 0.45 * Math.min(1, (c.bid + c.ask) / maxCell));
          const mark = imb.get(c.row);
          if (c.row === poc) pocBoxes.push([cx, t, cw, h]);
          batch.add(c.ask - c.bid >= 0 ? up : down, alpha, cx, t, cw, h);
          if (mark?.buy) marks.add(up, 1, cx + cw - 2, t, 2, h);
          if (mark?.sell) marks.add(down, 1, cx, t, 2, h);
          if (!layout.numbersFit) continue;
          const mid = cx + cw / 2;
          if (numbers === 'delta' || numbers === 'volume' || layout.narrow) {
            const one = fmtCell(numbers === 'volume' ? c.bid + c.ask : c.ask - c.bid);
            if (fits(one, font, cw)) texts.push([false, 'center', one, mid, t + h / 2]);
          } else {
            const bid = fmtCell(c.bid);
            const ask = fmtCell(c.ask);
            if (fits(bid, font, cw / 2 - 1) && fits(ask, font, cw / 2 - 1)) {
              texts.push([false, 'right', bid, mid - 2, t + h / 2]);
              texts.push([false, 'left', ask, mid + 2, t + h / 2]);
            }
          }
        }
      }
      if (layout.summary) summaries.push([x, left, num(fp?.delta, 0), num(fp?.vol, 0)]);
    }
    if (!batch.empty || !marks.empty) under = true;
    batch.fill(ctx);
    marks.fill(ctx);
    if (dense && first && last) {
      const columns = hi - lo + 1;
      const centre = first.x + (lo - first.i) * step - col / 2 + inset + cw / 2;
      const [left, right, edgeLeft, edgeRight] = this.marginBars(lo, hi, first, last, step, centre, plot.width);
      // Everything the image is made of but which of its bars are the visible ones, the bars'
      // places taken from the image's first column, in column order: a pass that only redraws (the
      // crosshair moved, another layer changed) or only moves the bars sideways (a pan that keeps
      // their spacing) finds the same and draws the image it has where the bars are now. The places
      // are rounded far below a pixel so that the rounding of the chart's coordinates does not
      // count as a move.
      const at = (v: number) => Math.round(v * 1e6);
      const key: unknown[] = [lo, hi, plot.height, this.ratio, at(step), col, inset, cw, maxCell, ratio, minImb, g, tick, up, down, pocColor, ...this.scaleKey];
      // The bars at the plot's edges that are neither visible nor margin stand in the key as they
      // would as either (not in the image): a pan that moves one from the visible bars to the margin
      // only rewrites the edge's columns.
      for (const list of [left, edgeLeft, denseBars, edgeRight, right]) for (const b of list) key.push(b.column, at(b.x - centre), b.poc, b.packed);
      // The walk's order: the visible bars, then the margins.
      const all = [...denseBars, ...left, ...right];
      const style = { col, inset, cw, maxCell, ratio, minVol: minImb, plotHeight: plot.height, groupTicks: g, up, down, poc: pocColor, rowTop, rowBottom };
      // How many columns from its own a bar's marks and outline reach.
      const reach = Math.ceil((cw / 2 + 0.6) / step) + 2;
      const bands = sameList(key, this.denseKey) ? changedColumns(this.denseVisible, visibleColumns, reach, columns) : null;
      if (!bands) {
        this.denseKey = key;
        this.dense.begin(columns, plot.height, this.ratio, centre, step, cw / step);
        writeDenseBars(this.dense, all, style);
      } else {
        this.dense.moveTo(centre, step);
        // Bars came into view or left it: only the columns near the plot's edges change (a bar's
        // marks reach the visible bars' columns or the margin's, by the side it is on).
        for (const [a, b] of bands) {
          this.dense.only(a, b);
          writeDenseBars(this.dense, all.filter((d) => d.column >= a - reach && d.column <= b + reach), style);
        }
        this.dense.all();
      }
      this.denseVisible = visibleColumns;
      if (under) this.dense.draw(ctx);
      else this.dense.drawOn((this.denseLayer ??= new PictureLayer(this.canvas, 'cv-cells')), plot);
    }
    if (pocBoxes.length) {
      ctx.strokeStyle = pocColor;
      ctx.lineWidth = 1.2;
      if (parseColor(pocColor).a >= 1) {
        // One outline of all the boxes: of an opaque colour the union looks the same as each.
        ctx.beginPath();
        for (const [x, y, w, h] of pocBoxes) ctx.rect(x, y, w, h);
        ctx.stroke();
      } else for (const [x, y, w, h] of pocBoxes) ctx.strokeRect(x, y, w, h);
    }
    for (const [bar, x] of gapCandles) this.gapCandle(bar, x, bodyW, up, down);
    if (texts.length) {
      const text = cssColor('text');
      ctx.fillStyle = text;
      ctx.textBaseline = 'middle';
      let aligned: CanvasTextAlign | undefined;
      // Regular numbers first, then the bold ones: setting a font is parsed each time, so it is
      // set twice a pass rather than at every imbalance (texts never overlap, order is free).
      for (const bold of [false, true]) {
        let fontSet = false;
        for (const [b, align, t, x, y] of texts) {
          if (b !== bold) continue;
          if (!fontSet) {
            ctx.font = `${b ? '700 ' : ''}${font}px ${MONO}`;
            fontSet = true;
          }
          if (align !== aligned) ctx.textAlign = aligned = align;
          ctx.fillText(t, x, y);
          this.placement.add(boxOf(t, font, x, y, align, 'middle', 'cells'));
        }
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
        const lines = [`Δ ${fmtCell(delta)}`, `V ${fmtCell(vol)}`];
        if (!lines.every((t) => fits(t, 10, col))) continue;
        lines.forEach((t, k) => {
          ctx.fillText(t, x, y + 8 + 11 * k);
          this.placement.add(boxOf(t, 10, x, y + 8 + 11 * k, 'center', 'middle', 'summary'));
        });
      }
    }
    this.footprintStatus(placed);
  }

  // The dense image's bars off the plot, from `lo` to `hi` outside the visible `first` to `last`:
  // those with cells whose column lies wholly off the plot (one that reaches into it was not drawn
  // before the margin either) and where the chart puts them evenly spaced.
  private marginBars(lo: number, hi: number, first: { i: number; x: number }, last: { i: number; x: number }, step: number, centre: number, width: number): [DenseBar[], DenseBar[], DenseBar[], DenseBar[]] {
    const s = this.src;
    // The margins, then the bars between them and the visible ones whose columns reach the plot
    // (not drawn: they are not visible bars, and a margin lies off the plot).
    const out: [DenseBar[], DenseBar[], DenseBar[], DenseBar[]] = [[], [], [], []];
    // Their marks and outlines stay on their own side of the visible bars.
    const left: [number, number] = [0, first.i - lo - 1];
    const right: [number, number] = [last.i - lo + 1, hi - lo];
    for (let i = lo; i <= hi; i++) {
      if (i === first.i) i = last.i + 1;
      if (i > hi) break;
      const column = i - lo;
      const reach = i < first.i ? left : right;
      const mid = centre + column * step;
      const onPlot = mid + step / 2 > 0 && mid - step / 2 < width;
      const at = first.x + (i - first.i) * step;
      const x = s.indexToX(i) ?? (onPlot ? at : null);
      if (x === null || Math.abs(x - at) >= 0.25) continue;
      const bar = s.candles[i] as Bar;
      const f = s.fp.get(bar.time * 1000);
      const cells = f ? cellsOf(f) : null;
      if (!f || !cells) continue;
      (out[(i < first.i ? 0 : 1) + (onPlot ? 2 : 0)] as DenseBar[]).push({ column, x, packed: packedOf(f, cells), poc: typeof f.poc === 'number' ? f.poc : NaN, reach });
    }
    return out;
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
    ctx.font = `11px ${MONO}`;
    ctx.fillStyle = cssColor('dim');
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    // Each line of its own, below the legends (which grow with the indicators shown).
    const top = Math.max(STATUS_TOP, s.legendBottom() + 4);
    lines.forEach((t, i) => {
      const y = top + i * 15;
      ctx.fillText(t, 8, y);
      this.placement.add(boxOf(t, 11, 8, y, 'left', 'top', 'status'));
    });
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
      // The label is left out where it would cover a text already written (the cells' numbers).
      const label = fmtNotional(usd);
      const size = Math.max(10, Math.min(15, 0.55 * r));
      const box = boxOf(label, size, x, y, 'center', 'middle', 'bubbles');
      if (this.placement.hits(box)) continue;
      ctx.fillStyle = '#ffffff';
      ctx.font = `600 ${size}px ${MONO}`;
      ctx.fillText(label, x, y);
      this.placement.add(box);
    }
  }
}
