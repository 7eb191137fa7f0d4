// Footprint cells of bars that stand closer than a cell is wide (a day of one-minute bars on one
// screen): tens of thousands of translucent cells, each over its neighbours' ones, which cost the
// canvas several microseconds each as rectangles. They are written instead into an image of one
// column per bar and one row per device pixel, and the canvas stretches it over the bars in one
// copy. A column holds its bar's cell at the opacity of the cells stacked over one spot (a cell
// `cover` bars wide lies over `cover` bars' cells), so the picture keeps its depth of colour.
import { parseColor } from '../../kit';
import type { PictureLayer } from '../core/picture_layer';
import { ALPHA_STEPS } from './canvas';

interface HeldCopy {
  canvas: HTMLCanvasElement;
  full: boolean;
  ranges: [number, number][];
}

export class DenseCells {
  // The image, row by row: the pixel of bar `column` at device row y is at y × columns + column.
  pixels = new Uint32Array(0);
  columns = 0;
  rows = 0;
  private ratio = 1;
  private first = 0;
  private step = 1;
  // The opacity byte of each of the batch's opacity steps, stacked `cover` deep.
  private readonly alphaBytes = new Uint8Array(ALPHA_STEPS + 1);
  private data: ImageData | undefined;
  // Two canvases of the image, drawn from in turn when its pixels change, and what each still
  // lacks of them: all, or column ranges.
  private readonly held: (HeldCopy | undefined)[] = [];
  private turn = 0;
  // The copy on a layer's canvas, when the image is shown there.
  private onLayer: HeldCopy | undefined;
  // Whether the pixels changed since draw() last handed them to the canvas, and the column ranges
  // that only() rewrote since (handed over alone when nothing else changed).
  private changed = true;
  private rewritten: [number, number][] = [];
  private readonly rgb = new Map<string, number>();
  // The columns that fill() and rect() write (see only()).
  private window: [number, number] = [0, Infinity];

  // An empty image of `columns` bars over a plot `height` CSS px high, the bars' cells centred at
  // CSS x `first` and `step` px apart.
  begin(columns: number, height: number, ratio: number, first: number, step: number, cover: number): void {
    this.columns = columns;
    this.rows = Math.max(0, Math.round(height * ratio));
    this.ratio = ratio;
    this.first = first;
    this.step = step;
    const depth = Math.max(1, cover);
    for (let n = 0; n <= ALPHA_STEPS; n++) this.alphaBytes[n] = n === ALPHA_STEPS ? 255 : Math.round((1 - (1 - n / ALPHA_STEPS) ** depth) * 255);
    const size = this.columns * this.rows;
    this.changed = true;
    this.window = [0, Infinity];
    const same = this.data ? this.data.width === this.columns && this.data.height === this.rows : this.pixels.length === size && (!size || typeof ImageData !== 'function');
    if (same) {
      this.pixels.fill(0);
      return;
    }
    // The pixels are the image's own (no copy per pass); outside a page they stand alone.
    this.data = size && typeof ImageData === 'function' ? new ImageData(this.columns, this.rows) : undefined;
    this.pixels = this.data ? new Uint32Array(this.data.data.buffer) : new Uint32Array(size);
  }

  // A cell of `column` from CSS y `top` to `bottom` at an opacity (taken in the batch's steps); 1
  // paints it opaque.
  cell(column: number, top: number, bottom: number, color: string, alpha: number): void {
    this.fill(column, top, bottom, this.value(color, Math.round(Math.min(1, Math.max(0, alpha)) * ALPHA_STEPS)));
  }

  // The pixel of a colour at one of the batch's opacity steps (0 to ALPHA_STEPS), stacked as the
  // image's cells are.
  value(color: string, step: number): number {
    return (((this.alphaBytes[step] as number) << 24) | this.rgbOf(color)) >>> 0;
  }

  // Sets `column` from CSS y `top` to `bottom` to a pixel made by value().
  fill(column: number, top: number, bottom: number, value: number): void {
    if (column < 0 || column >= this.columns || column < this.window[0] || column > this.window[1]) return;
    if (this.window[1] === Infinity) this.changed = true;
    const y0 = Math.max(0, Math.round(top * this.ratio));
    const y1 = Math.min(this.rows, Math.round(bottom * this.ratio));
    const w = this.columns;
    const px = this.pixels;
    for (let y = y0; y < y1; y++) px[y * w + column] = value;
  }

  // An opaque rectangle drawn over the cells (a mark, an outline): it takes the columns whose
  // middle it covers, or the nearest one when it falls between two middles.
  // It reaches only the columns of `reach` (all by default).
  rect(left: number, right: number, top: number, bottom: number, color: string, reach: readonly [number, number] = [0, this.columns - 1]): void {
    let from = Math.ceil((left - this.first) / this.step);
    let to = Math.floor((right - this.first) / this.step);
    if (to < from) from = to = Math.round(((left + right) / 2 - this.first) / this.step);
    const value = this.value(color, ALPHA_STEPS);
    for (let c = Math.max(0, reach[0], from); c <= Math.min(this.columns - 1, reach[1], to); c++) this.fill(c, top, bottom, value);
  }

  // Columns `from` to `to` emptied, and only they written until all(): what a walk of the bars
  // that reach them writes there is what a walk of every bar would.
  only(from: number, to: number): void {
    const a = Math.max(0, from);
    const b = Math.min(this.columns - 1, to);
    this.window = [a, b];
    if (b < a) return;
    this.rewritten.push([a, b]);
    const w = this.columns;
    for (let y = 0; y < this.rows; y++) this.pixels.fill(0, y * w + a, y * w + b + 1);
  }

  all(): void {
    this.window = [0, Infinity];
  }

  // The same image with its bars moved sideways: centred at `first`, `step` px apart.
  moveTo(first: number, step: number): void {
    this.first = first;
    this.step = step;
  }

  // The image stretched over the bars.
  draw(ctx: CanvasRenderingContext2D): void {
    const first = this.first;
    const spacing = this.step;
    if (!this.data || !this.columns || !this.rows) return;
    if (this.handOver()) {
      // Written pixels go to the copy the last pass did not draw from: writing into the one it drew
      // from makes the canvas copy all of it first (the last drawing still holds its picture).
      this.turn ^= 1;
    }
    const held = (this.held[this.turn] ??= { canvas: document.createElement('canvas'), full: true, ranges: [] });
    const canvas = held.canvas;
    if (canvas.width < this.columns || canvas.height < this.rows) {
      canvas.width = Math.max(canvas.width, this.columns);
      canvas.height = Math.max(canvas.height, this.rows);
      held.full = true;
    }
    this.bring(held);
    const smooth = ctx.imageSmoothingEnabled;
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(canvas, 0, 0, this.columns, this.rows, first - spacing / 2, 0, this.columns * spacing, this.rows / this.ratio);
    ctx.imageSmoothingEnabled = smooth;
  }

  // The image on a layer of its own, which the compositor stretches over the bars as draw() would
  // on the overlay (the overlay's origin at the plot's), clipped to the plot.
  drawOn(layer: PictureLayer, plot: { width: number; height: number }): void {
    if (!this.data || !this.columns || !this.rows) return;
    this.handOver();
    if (this.onLayer?.canvas !== layer.canvas) this.onLayer = { canvas: layer.canvas, full: true, ranges: [] };
    if (layer.size(this.columns, this.rows)) this.onLayer.full = true;
    this.bring(this.onLayer);
    layer.place((this.first - this.step / 2) * this.ratio, 0, this.ratio, this.step, 1 / this.ratio, plot);
  }

  // Notes the pixels written since the last hand-over as lacking in every copy; true when any were.
  private handOver(): boolean {
    if (!this.changed && !this.rewritten.length) return false;
    for (const h of [...this.held, this.onLayer]) {
      if (!h) continue;
      if (this.changed) h.full = true;
      else h.ranges.push(...this.rewritten);
    }
    this.changed = false;
    this.rewritten = [];
    return true;
  }

  // Puts into a copy what it lacks of the pixels.
  private bring(held: HeldCopy): void {
    const data = this.data as ImageData;
    const cctx = held.canvas.getContext('2d') as CanvasRenderingContext2D;
    if (held.full) cctx.putImageData(data, 0, 0);
    else for (const [a, b] of held.ranges) cctx.putImageData(data, 0, 0, a, 0, b - a + 1, this.rows);
    held.full = false;
    held.ranges = [];
  }

  // Little-endian RGBA without the opacity byte.
  private rgbOf(color: string): number {
    let v = this.rgb.get(color);
    if (v === undefined) {
      const hex = parseColor(color).hex;
      const [r, g, b] = [1, 3, 5].map((n) => parseInt(hex.slice(n, n + 2), 16)) as [number, number, number];
      v = (b << 16) | (g << 8) | r;
      this.rgb.set(color, v);
    }
    return v;
  }
}
