// The order-book heat map's own canvas, stacked where the overlay draws it (over the candles, under
// the overlay's later layers and the drawings), clipped to the plot. It holds the heat picture as it
// is made (one pixel per plot column and bucket row) and the compositor scales it to the screen
// with no smoothing, each device pixel showing the cell under its centre: a new sample writes a
// picture of a few hundred thousand pixels instead of scaling it to a few million on the page's
// main thread, and a pan only moves it with a CSS transform. Its content changes only when the
// picture is made again (a new sample, a zoom, another bucket, other colours).
//
// Each overlay pass either places it (place) or leaves it out; end() hides it when the pass did
// not place it, so a study turned off, hidden or drawn into the overlay instead never leaves an old
// picture on screen.

// Where a picture with its top left corner at CSS (x, top) lands under the overlay's transform:
// whole device pixels, and the CSS offsets that put it there. Null where the layer cannot show it
// as the overlay would: a transform that rotates or mirrors, or a pixel ratio that is not a whole
// number (a column would not be a whole number of device pixels).
export function layerOffset(m: { a: number; b: number; c: number; d: number; e: number; f: number }, x: number, top: number): { dx: number; dy: number; ratio: number } | null {
  if (m.b !== 0 || m.c !== 0 || m.a !== m.d || !Number.isInteger(m.a) || !(m.a >= 1)) return null;
  return { dx: Math.round(m.a * x + m.e), dy: Math.round(m.d * top + m.f), ratio: m.a };
}

// The picture a layer shows: its pixels, row by row, `width` columns of CSS px and `rows` buckets.
export interface LayerPicture {
  width: number;
  rows: number;
  pixels: Uint32Array;
}

export class HeatLayer {
  readonly box: HTMLElement;
  readonly canvas: HTMLCanvasElement;
  private placed = false;
  private shown = false;
  // The styles last written, so a pass that changes nothing writes nothing.
  private last = { box: '', canvas: '', transform: '' };
  // The picture on the canvas, so a pass that shows the same one writes no pixels.
  private held: LayerPicture | undefined;

  // `below` is the overlay's canvas: the layer goes right under it.
  constructor(below: HTMLElement) {
    this.box = document.createElement('div');
    this.box.className = 'cv-heat';
    Object.assign(this.box.style, { position: 'absolute', left: '0', top: '0', overflow: 'hidden', pointerEvents: 'none', zIndex: '2', display: 'none' });
    this.canvas = document.createElement('canvas');
    // A layer of its own, so a change of transform does not paint the page again; scaled from its
    // top left corner with no smoothing.
    Object.assign(this.canvas.style, { position: 'absolute', left: '0', top: '0', willChange: 'transform', imageRendering: 'pixelated', transformOrigin: '0 0' });
    this.box.appendChild(this.canvas);
    below.parentElement?.insertBefore(this.box, below);
  }

  // Puts a picture on the canvas unless it is the one there already.
  show(picture: LayerPicture): void {
    if (picture === this.held) return;
    const c = this.canvas;
    if (c.width !== picture.width || c.height !== picture.rows) {
      c.width = picture.width;
      c.height = picture.rows;
    }
    const bytes = new Uint8ClampedArray(picture.pixels.buffer as ArrayBuffer, picture.pixels.byteOffset, picture.width * picture.rows * 4);
    (c.getContext('2d') as CanvasRenderingContext2D).putImageData(new ImageData(bytes, picture.width, picture.rows), 0, 0);
    this.held = picture;
  }

  // Shows the picture with its top left corner at device pixel (dx, dy) of the overlay, a bucket
  // row `rowCss` CSS px high, clipped to the plot (CSS px).
  place(dx: number, dy: number, ratio: number, rowCss: number, plot: { width: number; height: number }): void {
    this.placed = true;
    const box = `${plot.width}px|${plot.height}px`;
    if (box !== this.last.box) {
      this.box.style.width = `${plot.width}px`;
      this.box.style.height = `${plot.height}px`;
      this.last.box = box;
    }
    const canvas = `${this.canvas.width}px|${this.canvas.height}px`;
    if (canvas !== this.last.canvas) {
      this.canvas.style.width = `${this.canvas.width}px`;
      this.canvas.style.height = `${this.canvas.height}px`;
      this.last.canvas = canvas;
    }
    const transform = `translate(${dx / ratio}px, ${dy / ratio}px) scale(1, ${rowCss})`;
    if (transform !== this.last.transform) {
      this.canvas.style.transform = transform;
      this.last.transform = transform;
    }
    if (!this.shown) {
      this.box.style.display = '';
      this.shown = true;
    }
  }

  // The end of an overlay pass: hidden unless the pass placed it.
  end(): void {
    if (!this.placed && this.shown) {
      this.box.style.display = 'none';
      this.shown = false;
    }
    this.placed = false;
  }

  destroy(): void {
    this.box.remove();
  }
}
