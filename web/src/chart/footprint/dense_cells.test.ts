import { describe, expect, it } from 'vitest';
import type { PictureLayer } from '../core/picture_layer';
import { DenseCells } from './dense_cells';

// Packed little-endian RGBA, as the image holds it.
const rgba = (r: number, g: number, b: number, a: number) => ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;

describe('dense footprint cells', () => {
  it('a cell fills its bar column over its device rows, at the opacity of the cells stacked there', () => {
    const d = new DenseCells();
    // 4 bars, 10 px plot at pixel ratio 2 (20 rows); cells centred from x 5, 1 px apart, 2 px wide.
    d.begin(4, 10, 2, 5, 1, 2);
    d.cell(1, 2, 4.5, '#2ebd85', 0.5);
    const column = (c: number) => Array.from({ length: d.rows }, (_, y) => d.pixels[y * d.columns + c]);
    // Two cells of 0.5 over one spot: 0.75 of the colour.
    const v = rgba(0x2e, 0xbd, 0x85, Math.round(0.75 * 255));
    expect(column(1)).toEqual([0, 0, 0, 0, v, v, v, v, v, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    expect(column(0).every((p) => p === 0) && column(2).every((p) => p === 0)).toBe(true);
    // Opacity in the batch's steps of 1/40; opaque stays opaque.
    d.cell(2, 0, 1, '#f6465d', 1);
    expect(column(2)[0]).toBe(rgba(0xf6, 0x46, 0x5d, 255));
    // Outside the plot and outside the bars nothing is written.
    d.cell(3, 9, 30, '#f6465d', 1);
    d.cell(7, 0, 10, '#f6465d', 1);
    expect(column(3).filter(Boolean).length).toBe(2);
  });

  it('a mark or an outline takes the columns whose middle it covers, or the nearest one', () => {
    const d = new DenseCells();
    d.begin(6, 2, 1, 10, 1, 2);
    const painted = () => Array.from({ length: d.columns }, (_, c) => (d.pixels[c] ? 1 : 0));
    // Columns' middles at 10, 11, ... 15: a 2 px mark from 10.5 to 12.5 covers 11 and 12.
    d.rect(10.5, 12.5, 0, 2, '#f6465d');
    expect(painted()).toEqual([0, 1, 1, 0, 0, 0]);
    // A thin side between two middles takes the nearest.
    d.rect(13.6, 13.9, 0, 2, '#f0b90b');
    expect(painted()).toEqual([0, 1, 1, 0, 1, 0]);
    // A new pass starts empty.
    d.begin(6, 2, 1, 10, 1, 2);
    expect(painted()).toEqual([0, 0, 0, 0, 0, 0]);
  });
});

describe('dense cells on a layer of their own', () => {
  it('hand the layer the whole image once, then only the columns rewritten since, placed where the overlay would draw them', () => {
    const G = globalThis as { ImageData?: unknown };
    const had = G.ImageData;
    G.ImageData = class {
      readonly data: Uint8ClampedArray;
      constructor(
        readonly width: number,
        readonly height: number,
      ) {
        this.data = new Uint8ClampedArray(width * height * 4);
      }
    };
    try {
      const puts: number[][] = [];
      const canvas = { width: 0, height: 0, getContext: () => ({ putImageData: (_d: unknown, ...at: number[]) => puts.push(at) }) };
      const placed: number[][] = [];
      const layer = {
        canvas,
        size(w: number, h: number) {
          const changed = canvas.width !== w || canvas.height !== h;
          Object.assign(canvas, { width: w, height: h });
          return changed;
        },
        place: (dx: number, dy: number, ratio: number, sx: number, sy: number) => placed.push([dx, dy, ratio, sx, sy]),
      } as unknown as PictureLayer;
      const plot = { width: 100, height: 20 };
      const d = new DenseCells();
      // 10 bars 3 px apart, the first centred at x 4.5, over a plot 20 px high at ratio 2.
      d.begin(10, 20, 2, 4.5, 3, 1);
      d.cell(2, 0, 10, '#ff0000', 1);
      d.drawOn(layer, plot);
      expect([canvas.width, canvas.height]).toEqual([10, 40]);
      expect(puts).toEqual([[0, 0]]);
      expect(placed).toEqual([[6, 0, 2, 3, 0.5]]);
      // Nothing written since: nothing handed over; a pan only moves it.
      d.moveTo(7.5, 3);
      d.drawOn(layer, plot);
      expect(puts.length).toBe(1);
      expect(placed[1]).toEqual([12, 0, 2, 3, 0.5]);
      // Bars came into view at the right: those columns alone.
      d.only(8, 9);
      d.cell(9, 0, 5, '#00ff00', 1);
      d.all();
      d.drawOn(layer, plot);
      expect(puts.slice(1)).toEqual([[0, 0, 8, 0, 2, 40]]);
    } finally {
      G.ImageData = had;
    }
  });
});
