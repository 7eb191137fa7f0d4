// The order-book heat map's own canvas, stacked where the overlay draws it (over the candles, under
// the overlay's later layers and the drawings), clipped to the plot. It holds the heat picture at
// device resolution; a pan moves it with a CSS transform instead of copying a few million pixels
// into the overlay each pass, and the compositor places it. Its content changes only when the
// picture is made again (a new sample, a zoom, another bucket, other colours, another pixel ratio).
//
// Each overlay pass either places it (place) or leaves it out; end() hides it when the pass did
// not place it, so a study turned off, hidden or drawn into the overlay instead never leaves an old
// picture on screen.

// Where a device picture with its top left corner at CSS (x, top) lands under the overlay's
// transform: whole device pixels, and the CSS offsets that put it there. Null where the canvas
// cannot show it one to one: a transform that rotates or mirrors, or a pixel ratio that is not a
// whole number (a CSS size of a fraction of a pixel would make the compositor scale it).
export function layerOffset(m: { a: number; b: number; c: number; d: number; e: number; f: number }, x: number, top: number): { dx: number; dy: number; ratio: number } | null {
  if (m.b !== 0 || m.c !== 0 || m.a !== m.d || !Number.isInteger(m.a) || !(m.a >= 1)) return null;
  return { dx: Math.round(m.a * x + m.e), dy: Math.round(m.d * top + m.f), ratio: m.a };
}

export class HeatLayer {
  readonly box: HTMLElement;
  readonly canvas: HTMLCanvasElement;
  private placed = false;
  private shown = false;
  // The styles last written, so a pass that changes nothing writes nothing.
  private last = { box: '', canvas: '', transform: '' };
  // The device size of the picture on the canvas.
  private picture = [0, 0];

  // `below` is the overlay's canvas: the layer goes right under it.
  constructor(below: HTMLElement) {
    this.box = document.createElement('div');
    this.box.className = 'cv-heat';
    Object.assign(this.box.style, { position: 'absolute', left: '0', top: '0', overflow: 'hidden', pointerEvents: 'none', zIndex: '2', display: 'none' });
    this.canvas = document.createElement('canvas');
    // A layer of its own, so a change of transform does not paint the page again.
    Object.assign(this.canvas.style, { position: 'absolute', left: '0', top: '0', willChange: 'transform', imageRendering: 'pixelated' });
    this.box.appendChild(this.canvas);
    below.parentElement?.insertBefore(this.box, below);
  }

  // The canvas for a picture of this many device pixels, padded to whole CSS pixels (a size of a
  // fraction of a CSS pixel makes the compositor scale it); the padding is clear.
  size(width: number, height: number, ratio = 1): HTMLCanvasElement {
    const w = Math.ceil(width / ratio) * ratio;
    const h = Math.ceil(height / ratio) * ratio;
    const c = this.canvas;
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    } else if (width !== this.picture[0] || height !== this.picture[1]) {
      (c.getContext('2d') as CanvasRenderingContext2D).clearRect(0, 0, w, h);
    }
    this.picture = [width, height];
    return c;
  }

  // Shows the canvas with its top left corner at device pixel (dx, dy) of the overlay, clipped to
  // the plot (CSS px).
  place(dx: number, dy: number, ratio: number, plot: { width: number; height: number }): void {
    this.placed = true;
    const box = `${plot.width}px|${plot.height}px`;
    if (box !== this.last.box) {
      this.box.style.width = `${plot.width}px`;
      this.box.style.height = `${plot.height}px`;
      this.last.box = box;
    }
    const canvas = `${this.canvas.width / ratio}px|${this.canvas.height / ratio}px`;
    if (canvas !== this.last.canvas) {
      this.canvas.style.width = `${this.canvas.width / ratio}px`;
      this.canvas.style.height = `${this.canvas.height / ratio}px`;
      this.last.canvas = canvas;
    }
    const transform = `translate(${dx / ratio}px, ${dy / ratio}px)`;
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
