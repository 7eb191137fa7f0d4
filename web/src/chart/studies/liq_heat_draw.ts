// The liquidation heat map on the plot: the levels summed into a grid of 4 × 4 px cells per side,
// scaled by a high percentile of the filled cells, painted in eight steps per side.
import { rgba } from '../../kit';
import type { LiqLevel } from './liq_heat';
import { soNum, soText, type StudyOptions } from './options';

export const CELL_PX = 4;
const STEPS = 8;
const MIN_SHARE = 0.08;

export interface HeatGeo {
  width: number;
  height: number;
  x(ms: number): number | null;
  y(price: number): number | null;
}

export interface LiqGrid {
  cols: number;
  rows: number;
  long: Float64Array;
  short: Float64Array;
}

const finite = (v: number | null): v is number => v !== null && Number.isFinite(v);

export function liqGrid(levels: readonly LiqLevel[], geo: HeatGeo): LiqGrid {
  const cols = Math.max(0, Math.ceil(geo.width / CELL_PX));
  const rows = Math.max(0, Math.ceil(geo.height / CELL_PX));
  const long = new Float64Array(rows * (cols + 1));
  const short = new Float64Array(rows * (cols + 1));
  const stride = cols + 1;
  for (const l of levels) {
    if (!Number.isFinite(l.price) || !Number.isFinite(l.magnitude)) continue;
    const y = geo.y(l.price);
    if (!finite(y) || y < 0 || y >= geo.height) continue;
    const x0 = geo.x(l.start);
    const x1 = l.end === null ? null : geo.x(l.end);
    const c0 = Math.max(0, finite(x0) ? Math.floor(x0 / CELL_PX) : 0);
    const c1 = Math.min(cols - 1, finite(x1) ? Math.floor(x1 / CELL_PX) : cols - 1);
    if (c1 < c0) continue;
    const row = Math.floor(y / CELL_PX) * stride;
    const grid = l.side === 0 ? long : short;
    grid[row + c0] = (grid[row + c0] as number) + l.magnitude;
    grid[row + c1 + 1] = (grid[row + c1 + 1] as number) - l.magnitude;
  }
  // Each level added its magnitude where it starts and took it back after it ends.
  const outLong = new Float64Array(rows * cols);
  const outShort = new Float64Array(rows * cols);
  for (let r = 0; r < rows; r++) {
    let a = 0;
    let b = 0;
    for (let c = 0; c < cols; c++) {
      a += long[r * stride + c] as number;
      b += short[r * stride + c] as number;
      outLong[r * cols + c] = a > 1e-9 ? a : 0;
      outShort[r * cols + c] = b > 1e-9 ? b : 0;
    }
  }
  return { cols, rows, long: outLong, short: outShort };
}

// The 98.5th percentile of the positive cells of every fourth column of both sides; 0 when none.
export function gridReference(g: LiqGrid): number {
  const values: number[] = [];
  for (let r = 0; r < g.rows; r++) {
    for (let c = 0; c < g.cols; c += 4) {
      const i = r * g.cols + c;
      if ((g.long[i] as number) > 0) values.push(g.long[i] as number);
      if ((g.short[i] as number) > 0) values.push(g.short[i] as number);
    }
  }
  if (!values.length) return 0;
  values.sort((a, b) => a - b);
  return values[Math.floor(values.length * 0.985)] ?? (values[values.length - 1] as number);
}

export function heatStep(k: number): number {
  return Math.min(STEPS - 1, Math.floor(Math.min(1, k) ** 0.8 * STEPS));
}

// Paints the grid; answers the number of cells painted.
export function drawLiqHeat(ctx: CanvasRenderingContext2D, levels: readonly LiqLevel[], geo: HeatGeo, so: StudyOptions): number {
  const g = liqGrid(levels, geo);
  const ref = gridReference(g);
  if (!(ref > 0)) return 0;
  const paths: Path2D[] = [];
  const counts = new Array<number>(2 * STEPS).fill(0);
  for (let r = 0; r < g.rows; r++) {
    for (let c = 0; c < g.cols; c++) {
      const i = r * g.cols + c;
      const a = g.long[i] as number;
      const b = g.short[i] as number;
      const k = (a + b) / ref;
      if (!(k >= MIN_SHARE)) continue;
      const slot = (a >= b ? 0 : STEPS) + heatStep(k);
      const p = (paths[slot] ??= new Path2D());
      p.rect(c * CELL_PX, r * CELL_PX, CELL_PX, CELL_PX);
      counts[slot] = (counts[slot] as number) + 1;
    }
  }
  const opacity = soNum(so, 'lhOpacity');
  const colors = [soText(so, 'lhLong') || '#ff7a45', soText(so, 'lhShort') || '#36cfc9'];
  let painted = 0;
  paths.forEach((p, slot) => {
    if (!p) return;
    const step = slot % STEPS;
    ctx.fillStyle = rgba(colors[slot < STEPS ? 0 : 1] as string, (0.1 + (0.7 * (step + 1)) / STEPS) * opacity);
    ctx.fill(p);
    painted += counts[slot] as number;
  });
  return painted;
}
