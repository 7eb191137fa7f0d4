// Canvas stand-ins for the unit tests, which run without a canvas: a context that takes down the
// calls made on it, and a kept drawing whose pictures are made on such contexts.
import { KeptDrawing } from './kept_drawing';

// A canvas context that takes down the calls made on it (and answers a pure scale as transform).
export function fakeCtx(width: number, height: number, ratio: number): { ctx: CanvasRenderingContext2D; calls: unknown[][] } {
  const calls: unknown[][] = [];
  const own: Record<string, unknown> = {
    canvas: { width, height },
    getTransform: () => ({ a: ratio, b: 0, c: 0, d: ratio, e: 0, f: 0 }),
  };
  const ctx = new Proxy(own, {
    get: (t, name: string) => (name in t ? t[name] : (...args: unknown[]) => calls.push([name, ...args])),
    set: (_t, name: string, v) => (calls.push([name, v]), true),
  }) as unknown as CanvasRenderingContext2D;
  return { ctx, calls };
}

// A kept drawing whose pictures are fake canvases; `made` lists the calls of each raster.
export function keptDrawing(): { kept: KeptDrawing; made: unknown[][][] } {
  const made: unknown[][][] = [];
  const kept = new KeptDrawing(() => {
    const canvas = { width: 0, height: 0, getContext: () => {
      const { ctx, calls } = fakeCtx(canvas.width, canvas.height, 1);
      made.push(calls);
      return ctx;
    } };
    return canvas;
  });
  return { kept, made };
}
