// The cell layout's walk over bars that go into the dense image (see dense_cells.ts): each bar's
// packed cells written straight into its column, then the imbalance marks and the point-of-control
// outlines over every cell, as the rectangles of the sparse layout would lie.
import { ALPHA_STEPS } from './canvas';
import type { DenseCells } from './dense_cells';
import { MARK_BUY, MARK_SELL, type PackedCells } from './packed_cells';

export interface DenseBar {
  column: number;
  x: number;
  packed: PackedCells;
  poc: number;  // the point-of-control row, NaN when none
  // The columns its marks and outline may reach.
  reach: readonly [number, number];
}

export interface DenseStyle {
  col: number;    // column width
  inset: number;  // the cells' offset from the column's left
  cw: number;     // cell width
  maxCell: number;
  ratio: number;   // imbalance ratio
  minVol: number;  // imbalance minimum
  plotHeight: number;
  groupTicks: number;
  up: string;
  down: string;
  poc: string;
  // The y of a row's top and bottom edge.
  rowTop: (row: number) => number;
  rowBottom: (row: number) => number;
}

export function writeDenseBars(dense: DenseCells, bars: readonly DenseBar[], s: DenseStyle): void {
  const upPixel = new Uint32Array(ALPHA_STEPS + 1);
  const downPixel = new Uint32Array(ALPHA_STEPS + 1);
  for (let n = 0; n <= ALPHA_STEPS; n++) {
    upPixel[n] = dense.value(s.up, n);
    downPixel[n] = dense.value(s.down, n);
  }
  const edges = rowEdges(bars, s);
  const low = edges ? edges.low : 0;
  const ys = edges ? edges.ys : null;
  const { col, inset, cw, maxCell, plotHeight, rowTop, rowBottom } = s;
  // Marks go over every cell, flat: left, right, top, bottom, 1 for the up colour, and the columns
  // they may reach.
  const marks: number[] = [];
  const pocs: number[] = [];
  for (const { column, x, packed, poc, reach } of bars) {
    const [from, to] = reach;
    const flags = packed.marks(s.ratio, s.minVol);
    const cx = x - col / 2 + inset;
    const { n, row, vol, buying } = packed;
    for (let k = 0; k < n; k++) {
      const r = row[k] as number;
      const t = ys ? (ys[r - low + 1] as number) : rowTop(r);
      const b = ys ? (ys[r - low] as number) : rowBottom(r);
      if (!(b >= 0) || t > plotHeight) continue;
      const h = Math.max(1, b - t - (b - t > 3 ? 1 : 0));
      const opacity = Math.round(Math.min(1, Math.max(0, 0.08 + 0.45 * Math.min(1, (vol[k] as number) / maxCell))) * ALPHA_STEPS);
      if (r === poc) pocs.push(cx, t, cw, h, from, to);
      dense.fill(column, t, t + h, (buying[k] ? upPixel[opacity] : downPixel[opacity]) as number);
      const mark = flags[k] as number;
      if (mark & MARK_BUY) marks.push(cx + cw - 2, cx + cw, t, t + h, 1, from, to);
      if (mark & MARK_SELL) marks.push(cx, cx + 2, t, t + h, 0, from, to);
    }
  }
  for (let m = 0; m < marks.length; m += 7) {
    const reach = [marks[m + 5] as number, marks[m + 6] as number] as const;
    dense.rect(marks[m] as number, marks[m + 1] as number, marks[m + 2] as number, marks[m + 3] as number, marks[m + 4] ? s.up : s.down, reach);
  }
  // The outlines' four sides, 1.2 px wide.
  for (let p = 0; p < pocs.length; p += 6) {
    const [x, y, w, h] = [pocs[p] as number, pocs[p + 1] as number, pocs[p + 2] as number, pocs[p + 3] as number];
    const reach = [pocs[p + 4] as number, pocs[p + 5] as number] as const;
    dense.rect(x - 0.6, x + w + 0.6, y - 0.6, y + 0.6, s.poc, reach);
    dense.rect(x - 0.6, x + w + 0.6, y + h - 0.6, y + h + 0.6, s.poc, reach);
    dense.rect(x - 0.6, x + 0.6, y - 0.6, y + h + 0.6, s.poc, reach);
    dense.rect(x + w - 0.6, x + w + 0.6, y - 0.6, y + h + 0.6, s.poc, reach);
  }
}

// The y of every row edge of the bars, looked up instead of worked out twice per cell (ys[r − low]
// is the bottom of row r, ys[r − low + 1] its top), when rows and the grouping are whole numbers:
// only then is the top of a row exactly the bottom of the next. Null otherwise.
function rowEdges(bars: readonly DenseBar[], s: DenseStyle): { low: number; ys: Float64Array } | null {
  const g = s.groupTicks;
  if (!Number.isInteger(g)) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const { packed } of bars) {
    if (!packed.whole) return null;
    lo = Math.min(lo, packed.lo);
    hi = Math.max(hi, packed.hi);
  }
  if (!(hi >= lo) || hi - lo >= 100_000 || (Math.max(Math.abs(lo), Math.abs(hi)) + 1) * Math.abs(g) >= 2 ** 50) return null;
  const ys = new Float64Array(hi - lo + 2);
  for (let k = 0; k < ys.length; k++) ys[k] = s.rowBottom(lo + k);
  return { low: lo, ys };
}
