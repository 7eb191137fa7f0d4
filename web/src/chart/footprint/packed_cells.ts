// A footprint bar's cells as flat typed arrays, made once per reply object: a day of one-minute bars
// is tens of thousands of cells a pass, and an object, a map lookup and a sum per cell are what the
// walk over them costs. The imbalance marks are kept for the last ratio and minimum asked.
import { imbalances, type Cell } from './footprint';

export const MARK_BUY = 1;
export const MARK_SELL = 2;

export class PackedCells {
  readonly n: number;
  readonly row: Float64Array;
  // bid + ask
  readonly vol: Float64Array;
  // 1 where ask − bid ≥ 0 (the cell takes the up colour)
  readonly buying: Uint8Array;
  // The largest bid + ask, and 0 when none is above it.
  readonly max: number;
  // The lowest and highest row, and whether every row is a whole number.
  readonly lo: number;
  readonly hi: number;
  readonly whole: boolean;
  private marksOf: { ratio: number; minVol: number; flags: Uint8Array } | undefined;

  constructor(private readonly cells: readonly Cell[]) {
    const n = cells.length;
    this.n = n;
    this.row = new Float64Array(n);
    this.vol = new Float64Array(n);
    this.buying = new Uint8Array(n);
    let max = 0;
    let lo = Infinity;
    let hi = -Infinity;
    let whole = true;
    for (let k = 0; k < n; k++) {
      const c = cells[k] as Cell;
      const v = c.bid + c.ask;
      this.row[k] = c.row;
      this.vol[k] = v;
      this.buying[k] = c.ask - c.bid >= 0 ? 1 : 0;
      max = Math.max(max, v);
      lo = Math.min(lo, c.row);
      hi = Math.max(hi, c.row);
      whole &&= Number.isInteger(c.row);
    }
    this.max = max;
    this.lo = lo;
    this.hi = hi;
    this.whole = whole;
  }

  // MARK_BUY and MARK_SELL of each cell, as the imbalance rule gives them for its row.
  marks(ratio: number, minVol: number): Uint8Array {
    const kept = this.marksOf;
    if (kept && Object.is(kept.ratio, ratio) && Object.is(kept.minVol, minVol)) return kept.flags;
    const imb = imbalances(this.cells, ratio, minVol);
    const flags = new Uint8Array(this.n);
    if (imb.size) {
      for (let k = 0; k < this.n; k++) {
        const m = imb.get(this.row[k] as number);
        if (m) flags[k] = (m.buy ? MARK_BUY : 0) | (m.sell ? MARK_SELL : 0);
      }
    }
    this.marksOf = { ratio, minVol, flags };
    return flags;
  }
}
