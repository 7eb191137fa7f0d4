import { describe, expect, it } from 'vitest';
import { imbalances, readCells, type Cell } from './footprint';
import { stepAlpha } from './canvas';
import { DenseCells } from './dense_cells';
import { writeDenseBars, type DenseStyle } from './dense_bars';
import { PackedCells } from './packed_cells';
import { changedColumns } from './overlay';

// The walk as the overlay did it cell by cell (one object and one map lookup each), which the
// packed walk must match pixel for pixel.
function reference(d: DenseCells, bars: { column: number; x: number; cells: Cell[]; poc: number }[], s: DenseStyle): void {
  const over: [number, number, number, number, string][] = [];
  const pocs: [number, number, number, number][] = [];
  for (const { column, x, cells, poc } of bars) {
    const imb = imbalances(cells, s.ratio, s.minVol);
    const cx = x - s.col / 2 + s.inset;
    for (const c of cells) {
      const t = s.rowTop(c.row);
      const b = s.rowBottom(c.row);
      if (!(b >= 0) || t > s.plotHeight) continue;
      const h = Math.max(1, b - t - (b - t > 3 ? 1 : 0));
      const alpha = stepAlpha(0.08 + 0.45 * Math.min(1, (c.bid + c.ask) / s.maxCell));
      const mark = imb.get(c.row);
      if (c.row === poc) pocs.push([cx, t, s.cw, h]);
      d.cell(column, t, t + h, c.ask - c.bid >= 0 ? s.up : s.down, alpha);
      if (mark?.buy) over.push([cx + s.cw - 2, cx + s.cw, t, t + h, s.up]);
      if (mark?.sell) over.push([cx, cx + 2, t, t + h, s.down]);
    }
  }
  for (const [l, r, t, b, c] of over) d.rect(l, r, t, b, c);
  for (const [x, y, w, h] of pocs) {
    d.rect(x - 0.6, x + w + 0.6, y - 0.6, y + 0.6, s.poc);
    d.rect(x - 0.6, x + w + 0.6, y + h - 0.6, y + h + 0.6, s.poc);
    d.rect(x - 0.6, x + 0.6, y - 0.6, y + h + 0.6, s.poc);
    d.rect(x + w - 0.6, x + w + 0.6, y - 0.6, y + h + 0.6, s.poc);
  }
}

// 30 bars 0.9 px apart of 11 rows each around a drifting base, a missing row, some rows twice;
// rows fall off the plot below (and on the bent scale above).
function fixture(rowOf: (bar: number, k: number) => number) {
  return Array.from({ length: 30 }, (_, i) => {
    const raw: number[][] = [];
    for (let k = 0; k < 12; k++) if (k !== 5) raw.push([rowOf(i, k), 1 + ((i * 7 + k * 13) % 17), (i * 11 + k * 5) % 19]);
    if (i % 7 === 0) raw.push([rowOf(i, 3), 4, 9]);
    const cells = readCells(raw) as Cell[];
    return { column: i, x: 20 + i * 0.9, cells, poc: rowOf(i, 6) };
  });
}

const pixelsOf = (bars: ReturnType<typeof fixture>, style: DenseStyle, packed: boolean): Uint32Array => {
  const d = new DenseCells();
  d.begin(bars.length, style.plotHeight, 2, 20 + 1.5, 0.9, 3 / 0.9);
  if (packed) writeDenseBars(d, bars.map((b) => ({ column: b.column, x: b.x, packed: new PackedCells(b.cells), poc: b.poc, reach: [0, bars.length - 1] })), style);
  else reference(d, bars, style);
  return d.pixels.slice();
};

describe('dense footprint walk', () => {
  const base = { col: 3, inset: 0, cw: 3, ratio: 3, minVol: 0, plotHeight: 120, up: '#2ebd85', down: '#f6465d', poc: '#f0b90b' };
  // A row's edges as the overlay works them out, on a straight scale (5 px a tick) and on a bent one
  // (a logarithmic scale's rows narrow upward).
  const straight = (ticks: number) => 130 - (ticks - 1000) * 5;
  const bent = (ticks: number) => 130 - Math.log(ticks / 1000) * 5000;
  it.each([
    ['whole rows, straight scale', (i: number, k: number) => 1000 + Math.round(Math.sin(i / 4) * 3) + k, 1, straight],
    ['whole rows grouped by 2, bent scale', (i: number, k: number) => 500 + (i % 5) + k, 2, bent],
    ['rows that are not whole numbers', (i: number, k: number) => 1000.5 + (i % 4) + k, 1, straight],
  ])('%s: every pixel as the cell-by-cell walk', (_name, rowOf, g, scale) => {
    const rowBottom = (row: number) => scale(row * g - 0.5);
    const rowTop = (row: number) => scale(row * g - 0.5 + g);
    const style: DenseStyle = { ...base, groupTicks: g, maxCell: 30, rowBottom, rowTop };
    const bars = fixture(rowOf);
    const want = pixelsOf(bars, style, false);
    expect(want.some((p) => p >>> 24 === 255)).toBe(true); // marks and outlines are in the picture
    expect(pixelsOf(bars, style, true)).toEqual(want);
  });

  // The fixture's bars 0.93 px apart as one image of every bar, bars 8 to 21 the visible ones and
  // the rest a margin off the plot, against an image of the visible bars alone; and moved sideways.
  // (Where a mark's edge falls exactly on a column's middle, the column it takes is the rounding's
  // choice, there as for any position of the chart: the spacing here keeps clear of that.)
  it('a margin of bars beside the visible ones, or a move sideways, leaves the visible columns as they were', () => {
    const rowBottom = (row: number) => straight(row - 0.5);
    const rowTop = (row: number) => straight(row + 0.5);
    const style: DenseStyle = { ...base, groupTicks: 1, maxCell: 30, rowBottom, rowTop };
    const step = 0.93;
    const bars = fixture((i, k) => 1000 + Math.round(Math.sin(i / 4) * 3) + k).map((b, i) => ({ ...b, x: 20 + i * step }));
    const [from, to] = [8, 21];
    const image = (shift: number, margin: boolean) => {
      const d = new DenseCells();
      const lo = margin ? 0 : from;
      const hi = margin ? bars.length - 1 : to;
      // The first column's cell centre, as the overlay works it out.
      d.begin(hi - lo + 1, style.plotHeight, 2, 20 + lo * step + shift - style.col / 2 + style.cw / 2, step, style.cw / step);
      const list = bars.slice(lo, hi + 1).map((b, n) => {
        const i = lo + n;
        const reach = (i < from ? [0, from - lo - 1] : i > to ? [to - lo + 1, hi - lo] : [from - lo, to - lo]) as [number, number];
        return { column: i - lo, x: b.x + shift, packed: new PackedCells(b.cells), poc: b.poc, reach };
      });
      writeDenseBars(d, list, style);
      // The visible bars' columns, row by row.
      const out: number[] = [];
      for (let y = 0; y < d.rows; y++) for (let c = from - lo; c <= to - lo; c++) out.push(d.pixels[y * d.columns + c] as number);
      return out;
    };
    const alone = image(0, false);
    expect(alone.some((p) => p >>> 24 === 255)).toBe(true);
    const diff = (v: number[]) => v.reduce((n, p, k) => n + (p !== alone[k] ? 1 : 0), 0);
    expect([diff(image(0, true)), diff(image(0.37, true)), diff(image(-5.93, false))]).toEqual([0, 0, 0]);
  });
});

describe('the dense image after a pan', () => {
  it.each([
    ['the same bars in view', [10, 50], [10, 50], []],
    ['one bar in on the left, one out on the right', [10, 50], [9, 49], [[6, 13], [46, 53]]],
    ['bars out on the left only', [10, 50], [12, 50], [[7, 15]]],
    ['bands clamped to the image', [1, 97], [0, 98], [[0, 4], [94, 99]]],
    ['a jump: walked again in full', [10, 50], [40, 80], null],
  ] as const)('%s', (_name, was, now, want) => {
    expect(changedColumns(was, now, 3, 100)).toEqual(want);
  });
});
