// What the overlay's layers share to draw on its canvas: the monospace font, the reading of a
// stored number, the visible bars, and rectangles batched per colour and opacity.

export const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

export function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

// The first and last bar index in view (and `extra` bars on each side), or null without bars.
export function visibleIndexes(src: { visibleRange(): { from: number; to: number } | null; readonly candles: readonly unknown[] }, extra = 0): [number, number] | null {
  const r = src.visibleRange();
  const n = src.candles.length;
  if (!r || !n) return null;
  const from = Math.max(0, Math.floor(r.from) - extra);
  const to = Math.min(n - 1, Math.ceil(r.to) + extra);
  return to >= from ? [from, to] : null;
}

// Rectangles gathered per colour and opacity step and filled once each with one style: a day of
// footprint cells is tens of thousands of rectangles, and setting a style per rectangle is what
// costs. Rectangles go in flat number lists per step (no key text per rectangle).
export const ALPHA_STEPS = 40;

// The opacity a batched rectangle is filled at.
export function stepAlpha(alpha: number): number {
  return Math.round(Math.min(1, Math.max(0, alpha)) * ALPHA_STEPS) / ALPHA_STEPS;
}

export class RectBatch {
  private readonly groups = new Map<string, number[][]>();

  add(color: string, alpha: number, x: number, y: number, w: number, h: number): void {
    const step = Math.round(Math.min(1, Math.max(0, alpha)) * ALPHA_STEPS);
    let steps = this.groups.get(color);
    if (!steps) this.groups.set(color, (steps = []));
    (steps[step] ??= []).push(x, y, w, h);
  }

  get empty(): boolean {
    return this.groups.size === 0;
  }

  fill(ctx: Pick<CanvasRenderingContext2D, 'fillStyle' | 'globalAlpha' | 'fillRect'>): void {
    for (const [color, steps] of this.groups) {
      ctx.fillStyle = color;
      steps.forEach((r, step) => {
        ctx.globalAlpha = step / ALPHA_STEPS;
        for (let i = 0; i < r.length; i += 4) ctx.fillRect(r[i] as number, r[i + 1] as number, r[i + 2] as number, r[i + 3] as number);
      });
    }
    ctx.globalAlpha = 1;
    this.groups.clear();
  }
}
