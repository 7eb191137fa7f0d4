// A canvas of its own under the chart's overlay, clipped to the plot, for a picture the overlay
// would otherwise scale to a few million device pixels on the page's main thread each pass (the
// order-book heat map, the footprint cells of a day of bars). It holds the picture as it is made,
// at few pixels, and the compositor scales it to the screen with no smoothing, each device pixel
// showing the picture's pixel under its centre; a pan only moves it with a CSS transform. Its
// content changes only when the picture is made again.
//
// A layer shows only what the overlay would draw first (it lies under everything the overlay
// draws). Each overlay pass either places it (place) or leaves it out; end() hides it when the pass
// did not place it, so a study turned off, hidden or drawn into the overlay instead never leaves an
// old picture on screen.

// Where a picture with its top left corner at CSS (x, top) lands under the overlay's transform:
// whole device pixels, and the CSS offsets that put it there. Null where the layer cannot show it
// as the overlay would: a transform that rotates or mirrors, or a pixel ratio that is not a whole
// number (a column would not be a whole number of device pixels).
export function layerOffset(m: { a: number; b: number; c: number; d: number; e: number; f: number }, x: number, top: number): { dx: number; dy: number; ratio: number } | null {
  if (m.b !== 0 || m.c !== 0 || m.a !== m.d || !Number.isInteger(m.a) || !(m.a >= 1)) return null;
  return { dx: Math.round(m.a * x + m.e), dy: Math.round(m.d * top + m.f), ratio: m.a };
}

// A picture a layer shows: its pixels, row by row, `width` columns and `rows` rows.
export interface LayerPicture {
  width: number;
  rows: number;
  pixels: Uint32Array;
}

export class PictureLayer {
  readonly box: HTMLElement;
  readonly canvas: HTMLCanvasElement;
  private placed = false;
  private shown = false;
  // The styles last written, so a pass that changes nothing writes nothing.
  private last = { box: '', canvas: '', transform: '' };
  // The picture on the canvas, so a pass that shows the same one writes no pixels.
  private held: LayerPicture | undefined;

  // `below` is the overlay's canvas: the layer goes right under it, over the layers made before.
  constructor(below: HTMLElement, className: string) {
    this.box = document.createElement('div');
    this.box.className = className;
    Object.assign(this.box.style, { position: 'absolute', left: '0', top: '0', overflow: 'hidden', pointerEvents: 'none', zIndex: '2', display: 'none' });
    this.canvas = document.createElement('canvas');
    // A layer of its own, so a change of transform does not paint the page again; scaled from its
    // top left corner with no smoothing.
    Object.assign(this.canvas.style, { position: 'absolute', left: '0', top: '0', willChange: 'transform', imageRendering: 'pixelated', transformOrigin: '0 0' });
    this.box.appendChild(this.canvas);
    below.parentElement?.insertBefore(this.box, below);
  }

  // Sizes the canvas to a picture's pixels; true when that cleared it.
  size(width: number, rows: number): boolean {
    const c = this.canvas;
    if (c.width === width && c.height === rows) return false;
    c.width = width;
    c.height = rows;
    this.held = undefined;
    return true;
  }

  // Puts a picture on the canvas unless it is the one there already.
  show(picture: LayerPicture): void {
    if (picture === this.held) return;
    const c = this.canvas;
    this.size(picture.width, picture.rows);
    const bytes = new Uint8ClampedArray(picture.pixels.buffer as ArrayBuffer, picture.pixels.byteOffset, picture.width * picture.rows * 4);
    (c.getContext('2d') as CanvasRenderingContext2D).putImageData(new ImageData(bytes, picture.width, picture.rows), 0, 0);
    this.held = picture;
  }

  // Shows the picture with its top left corner at device pixel (dx, dy) of the overlay, a pixel of
  // it `sx` by `sy` CSS px, clipped to the plot (CSS px).
  place(dx: number, dy: number, ratio: number, sx: number, sy: number, plot: { width: number; height: number }): void {
    this.placed = true;
    const box = `${plot.width}px|${plot.height}px`;
    if (box !== this.last.box) {
      this.box.style.width = `${plot.width}px`;
      this.box.style.height = `${plot.height}px`;
      this.last.box = box;
    }
    // At one CSS px a pixel: the transform's scale alone sizes it.
    const canvas = `${this.canvas.width}px|${this.canvas.height}px`;
    if (canvas !== this.last.canvas) {
      this.canvas.style.width = `${this.canvas.width}px`;
      this.canvas.style.height = `${this.canvas.height}px`;
      this.last.canvas = canvas;
    }
    const transform = `translate(${dx / ratio}px, ${dy / ratio}px) scale(${sx}, ${sy})`;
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
