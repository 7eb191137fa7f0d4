import { afterEach, describe, expect, it } from 'vitest';
import { PictureLayer, layerOffset } from './picture_layer';

// Just enough of a page for the layer: elements with a style, canvases with a size.
interface FakeEl {
  style: Record<string, string>;
  children: FakeEl[];
  width: number;
  height: number;
  className: string;
  parentElement: FakeEl | null;
  appendChild(c: FakeEl): void;
  insertBefore(c: FakeEl, ref: FakeEl): void;
  remove(): void;
}
function fakeEl(): FakeEl {
  const e: FakeEl = {
    style: {},
    children: [],
    width: 300,
    height: 150,
    className: '',
    parentElement: null,
    appendChild(c) {
      c.parentElement = e;
      e.children.push(c);
    },
    insertBefore(c, ref) {
      c.parentElement = e;
      e.children.splice(e.children.indexOf(ref), 0, c);
    },
    remove() {
      const p = e.parentElement;
      if (p) p.children.splice(p.children.indexOf(e), 1);
      e.parentElement = null;
    },
  };
  return e;
}
const g = globalThis as { document?: unknown };
const had = g.document;
afterEach(() => {
  g.document = had;
});

describe('a picture layer', () => {
  it('lands on whole device pixels where the canvas can show it one to one', () => {
    const m = (a: number, b: number, c: number, d: number, e = 0, f = 0) => ({ a, b, c, d, e, f });
    const cases: [ReturnType<typeof m>, number, number, ReturnType<typeof layerOffset>][] = [
      [m(2, 0, 0, 2), 10.3, -4.2, { dx: 21, dy: -8, ratio: 2 }],
      [m(2, 0, 0, 2), 10.25, 0.75, { dx: 21, dy: 2, ratio: 2 }],
      [m(1, 0, 0, 1, 3, 4), 1.6, 1.4, { dx: 5, dy: 5, ratio: 1 }],
      [m(3, 0, 0, 3), -7.37, 1.3, { dx: -22, dy: 4, ratio: 3 }],
      // A fractional ratio, a rotation, a mirror, unequal scales: drawn into the overlay instead.
      [m(1.5, 0, 0, 1.5), 1, 1, null],
      [m(0, 2, -2, 0), 1, 1, null],
      [m(-2, 0, 0, 2), 1, 1, null],
      [m(2, 0, 0, 1), 1, 1, null],
    ];
    for (const [mat, x, top, want] of cases) expect(layerOffset(mat, x, top)).toEqual(want);
  });

  it('sits right under the overlay, holds the picture as made, shown only by a pass that places it', () => {
    const puts: number[][] = [];
    g.document = {
      createElement: () => Object.assign(fakeEl(), { getContext: () => ({ putImageData: (d: { width: number; height: number }) => puts.push([d.width, d.height]) }) }),
    };
    const G = globalThis as { ImageData?: unknown };
    const hadImageData = G.ImageData;
    G.ImageData = class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {}
    };
    const parent = fakeEl();
    const before = fakeEl();
    const overlay = fakeEl();
    parent.appendChild(before);
    parent.appendChild(overlay);
    const layer = new PictureLayer(overlay as unknown as HTMLElement, 'cv-heat');
    const box = layer.box as unknown as FakeEl;
    const canvas = layer.canvas as unknown as FakeEl;
    expect(parent.children).toEqual([before, box, overlay]);
    expect(box.style.display).toBe('none');

    // One pixel per CSS column and bucket row; the compositor scales the rows.
    const picture = { width: 1471, rows: 220, pixels: new Uint32Array(1471 * 220) };
    layer.show(picture);
    layer.show(picture);
    expect([canvas.width, canvas.height, puts]).toEqual([1471, 220, [[1471, 220]]]);
    layer.place(-29, 9, 2, 1, 3.45, { width: 1530, height: 970 });
    expect(box.style).toMatchObject({ display: '', width: '1530px', height: '970px' });
    expect(canvas.style).toMatchObject({ width: '1471px', height: '220px', transform: 'translate(-14.5px, 4.5px) scale(1, 3.45)', transformOrigin: '0 0', imageRendering: 'pixelated' });
    layer.end();
    expect(box.style.display).toBe('');

    // A pass that does not place it (the study off or hidden, the picture drawn into the overlay).
    layer.end();
    expect(box.style.display).toBe('none');
    layer.place(-31, 9, 2, 1, 3.45, { width: 1530, height: 970 });
    layer.end();
    expect([box.style.display, canvas.style.transform]).toEqual(['', 'translate(-15.5px, 4.5px) scale(1, 3.45)']);

    // A new picture of the same size is put again.
    layer.show({ ...picture, pixels: picture.pixels });
    expect(puts.length).toBe(2);
    G.ImageData = hadImageData;

    layer.destroy();
    expect(parent.children).toEqual([before, overlay]);
  });
});
