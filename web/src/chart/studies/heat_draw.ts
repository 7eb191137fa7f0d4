// Drawing the order-book heat map. The picture of the window is kept between passes, so a pan only
// moves it: at one pixel per plot column and bucket and, for the overlay, when it fits, once more
// at the canvas's own resolution. A scaled copy costs the canvas a lookup per device pixel (about
// 4 M of them for a full plot at pixel ratio 2) and takes about twice as long as the plain copy,
// and even the plain copy costs about what one fill of the plot does. So where the chart gives the
// heat map a layer of its own, the small picture goes on that layer as it is and the compositor
// scales and moves it; without one (or where the layer cannot show it) the pass copies it into the
// overlay. A new sample, a zoom, another bucket, other colours or another pixel ratio build the
// picture again.
import { fmtNum } from '../../kit';
import { heatColors, heatImage, heatReference, keptSamples, type BookSample, type HeatImage, type StudyGeo } from './book';
import { layerOffset, type PictureLayer } from '../core/picture_layer';
import { soNum, soText, type StudyOptions } from './options';

// The heat image at device resolution: every device pixel shows the cell under its centre.
export interface DeviceHeat {
  width: number;
  height: number;
  pixels: Uint32Array;
}

// `sx` device pixels per image column, `rowPx` device pixels per bucket row. Each run of device
// rows of one bucket is written once and copied down.
export function deviceHeat(img: HeatImage, sx: number, rowPx: number, into?: Uint32Array): DeviceHeat | null {
  if (!(sx > 0) || !(rowPx > 0)) return null;
  const width = Math.ceil(img.width * sx);
  const height = Math.ceil(img.rows * rowPx);
  if (!(width > 0) || !(height > 0)) return null;
  const pixels = into && into.length === width * height ? into : new Uint32Array(width * height);
  const cols = new Int32Array(width);
  for (let c = 0; c < width; c++) cols[c] = Math.min(img.width - 1, Math.floor((c + 0.5) / sx));
  const src = img.pixels;
  let row = 0;
  while (row < height) {
    const r = Math.min(img.rows - 1, Math.floor((row + 0.5) / rowPx));
    // The device rows whose centres fall in bucket row r.
    let end = row + 1;
    while (end < height && Math.min(img.rows - 1, Math.floor((end + 0.5) / rowPx)) === r) end++;
    const at = row * width;
    const from = r * img.width;
    for (let c = 0; c < width; c++) pixels[at + c] = src[from + (cols[c] as number)] as number;
    for (let y = row + 1; y < end; y++) pixels.copyWithin(y * width, at, at + width);
    row = end;
  }
  return { width, height, pixels };
}

interface HeatCache {
  key: string;
  img: HeatImage;
  // Device pixels per bucket row over CSS pixels (the y scale of the transform aside).
  rowCss: number;
  // The image at one pixel per column and bucket, scaled by a pass into the overlay that has no
  // device copy (made by the first such pass).
  canvas?: HTMLCanvasElement | undefined;
  // The last image's canvas, which the next one reuses.
  spareCanvas?: HTMLCanvasElement | undefined;
  // The device-resolution copy, made when the image is drawn a second time (an image that a new
  // sample replaces at once would not repay it), where the canvas is not rotated and it fits.
  device?: DeviceCopy | undefined;
  // The last image's device copy, whose buffers the next one of the same size reuses.
  spare?: DeviceCopy | undefined;
  draws: number;
}
interface DeviceCopy {
  heat: DeviceHeat;
  canvas: HTMLCanvasElement;
  data: ImageData;
}
const heatCaches = new WeakMap<CanvasRenderingContext2D, HeatCache>();
let scratch: HTMLCanvasElement | undefined;
// Past these the image of the whole window would be too large to keep; the pass paints only the
// plot's columns and rows instead.
const CACHE_MAX_WIDTH = 8192;
const CACHE_MAX_PIXELS = 6_000_000;
// A device copy larger than this (a plot zoomed far in on price) is not kept: the pass scales the
// small image instead.
const DEVICE_MAX_PIXELS = 12_000_000;

function bucketSpan(kept: readonly { s: BookSample }[]): [number, number] {
  let kMin = Infinity;
  let kMax = -Infinity;
  for (const { s } of kept) {
    const first = s.l[0];
    const last = s.l[s.l.length - 1];
    if (first && first[0] < kMin) kMin = first[0];
    if (last && last[0] > kMax) kMax = last[0];
  }
  return [kMin, kMax];
}

function sized(width: number, height: number, into?: HTMLCanvasElement): HTMLCanvasElement {
  const canvas = into ?? document.createElement('canvas');
  if (canvas.width < width || canvas.height < height) {
    canvas.width = Math.max(canvas.width, width);
    canvas.height = Math.max(canvas.height, height);
  }
  return canvas;
}

function toCanvas(img: HeatImage, into?: HTMLCanvasElement): HTMLCanvasElement {
  const canvas = sized(img.width, img.rows, into);
  const cctx = canvas.getContext('2d') as CanvasRenderingContext2D;
  cctx.putImageData(new ImageData(new Uint8ClampedArray(img.pixels.buffer as ArrayBuffer, 0, img.pixels.byteLength), img.width, img.rows), 0, 0);
  return canvas;
}

function blit(ctx: CanvasRenderingContext2D, source: HTMLCanvasElement, img: HeatImage, x: number, top: number, bottom: number): void {
  const smooth = ctx.imageSmoothingEnabled;
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(source, 0, 0, img.width, img.rows, x, top, img.width, bottom - top);
  ctx.imageSmoothingEnabled = smooth;
}

// The device copy of an image, in the buffers of the last one when the size holds.
function deviceCopy(img: HeatImage, m: DOMMatrix, rowCss: number, held: DeviceCopy | undefined): DeviceCopy | undefined {
  if (m.b !== 0 || m.c !== 0 || !(m.a > 0) || !(m.d > 0)) return undefined;
  const width = Math.ceil(img.width * m.a);
  const height = Math.ceil(img.rows * rowCss * m.d);
  if (width * height > DEVICE_MAX_PIXELS) return undefined;
  const same = held && held.data.width === width && held.data.height === height;
  const data = same ? held.data : new ImageData(width, height);
  const heat = deviceHeat(img, m.a, rowCss * m.d, new Uint32Array(data.data.buffer));
  if (!heat) return undefined;
  const canvas = sized(width, height, held?.canvas);
  (canvas.getContext('2d') as CanvasRenderingContext2D).putImageData(data, 0, 0);
  return { heat, canvas, data };
}

// The whole window's image from the cache (built when its key changed), or null when it would
// be too large to keep.
function cachedHeat(ctx: CanvasRenderingContext2D, kept: readonly { s: BookSample; x: number }[], samples: readonly BookSample[], geo: StudyGeo, a: number, so: StudyOptions): HeatCache | null {
  const first = kept[0] as { s: BookSample; x: number };
  const last = kept[kept.length - 1] as { s: BookSample; x: number };
  const span = last.x - first.x;
  const [kMin, kMax] = bucketSpan(kept);
  const perBucket = geo.y(a) - geo.y(0);
  const rows = kMax - kMin + 1;
  const width = Math.ceil(span + 3.5);
  if (!(rows > 0) || !(perBucket < 0) || rows > 20_000 || width > CACHE_MAX_WIDTH || width * rows > CACHE_MAX_PIXELS) return null;
  const pxPerMs = last.s.t > first.s.t ? span / (last.s.t - first.s.t) : 0;
  const tail = samples[samples.length - 1] as BookSample;
  const m = ctx.getTransform();
  const key = [
    samples.length, tail.t, tail.l.length, kept.length, first.s.t, last.s.t, pxPerMs.toPrecision(9), perBucket.toPrecision(9), a,
    soText(so, 'heatRamp'), soNum(so, 'heatOpacity'), soText(so, 'heatBid'), soText(so, 'heatAsk'), m.a, m.b, m.c, m.d,
  ].join('|');
  const held = heatCaches.get(ctx);
  if (held?.key === key) return held;
  // The image's own frame: x from the first kept sample, y from the top of the highest bucket.
  const yTop = geo.y((kMax + 1) * a);
  const local: StudyGeo = { width, height: rows * -perBucket, precision: geo.precision, x: (ms) => geo.x(ms), y: (p) => geo.y(p) - yTop };
  const shifted = kept.map((c) => ({ s: c.s, x: c.x - first.x }));
  // The last image's pixels are reused: nothing shows them once this one is made (the layer keeps
  // its own copy on its canvas).
  const img = heatImage(shifted, local, a, heatReference(kept, a), heatColors(so), held?.img.pixels);
  if (!img) return null;
  const cache: HeatCache = { key, img, rowCss: -perBucket, spareCanvas: held?.canvas ?? held?.spareCanvas, spare: held?.device ?? held?.spare, draws: 0 };
  heatCaches.set(ctx, cache);
  return cache;
}

// The device copy put with its top left corner on whole device pixels (at most half a device pixel
// from where the scaled copy would land), the transform set aside for the copy.
function blitDevice(ctx: CanvasRenderingContext2D, device: DeviceCopy, x: number, top: number): void {
  const m = ctx.getTransform();
  const dx = Math.round(m.a * x + m.e);
  const dy = Math.round(m.d * top + m.f);
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(device.canvas, 0, 0, device.heat.width, device.heat.height, dx, dy, device.heat.width, device.heat.height);
  ctx.restore();
}

// The heat map; answers the note and the number of pictures put (one image, or none). With a
// layer, the device picture is kept on the layer's canvas; `onLayer` says whether the pass may show
// it there (nothing drawn before the heat map in this pass) or must copy it into the overlay.
export function drawHeatMap(
  ctx: CanvasRenderingContext2D,
  geo: StudyGeo,
  samples: readonly BookSample[],
  a: number,
  so: StudyOptions,
  now: number,
  layer?: PictureLayer,
  onLayer = true,
): { note: string; fills: number; layered?: boolean } {
  const win = soNum(so, 'heatWindow');
  const kept = keptSamples(samples, geo, now - win * 60_000);
  if (!kept.length) return { note: '', fills: 0 };
  const note = `Order book heatmap · Binance perp · ${win}m window · bucket ${fmtNum(a, 2)} · resting orders can be pulled/spoofed`;
  const cache = cachedHeat(ctx, kept, samples, geo, a, so);
  if (cache) {
    if (!cache.img.steps) return { note, fills: 0 };
    const x = (kept[0] as { x: number }).x + cache.img.left;
    const top = geo.y((cache.img.kTop + 1) * a);
    const m = ctx.getTransform();
    const at = layer && onLayer ? layerOffset(m, x, top) : null;
    if (layer && at) {
      layer.show(cache.img);
      layer.place(at.dx, at.dy, at.ratio, 1, cache.rowCss, geo);
      return { note, fills: 1, layered: true };
    }
    if (++cache.draws === 2) {
      cache.device = deviceCopy(cache.img, m, cache.rowCss, cache.spare);
      cache.spare = undefined;
    }
    if (cache.device) blitDevice(ctx, cache.device, x, top);
    else {
      cache.canvas ??= toCanvas(cache.img, cache.spareCanvas);
      cache.spareCanvas = undefined;
      blit(ctx, cache.canvas, cache.img, x, top, geo.y((cache.img.kTop + 1 - cache.img.rows) * a));
    }
    return { note, fills: 1 };
  }
  const img = heatImage(kept, geo, a, heatReference(kept, a), heatColors(so));
  if (!img || !img.steps) return { note, fills: 0 };
  scratch = toCanvas(img, scratch);
  blit(ctx, scratch, img, img.left, geo.y((img.kTop + 1) * a), geo.y((img.kTop + 1 - img.rows) * a));
  return { note, fills: 1 };
}
