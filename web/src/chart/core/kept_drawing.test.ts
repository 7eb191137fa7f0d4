import { describe, expect, it } from 'vitest';
import { fakeCtx, keptDrawing } from './fake_canvas';
import type { FlatCanvas } from './kept_drawing';

const draw = (c: FlatCanvas, x = 10, text = 'A', colour = '#f00') => {
  c.fillStyle = colour;
  c.globalAlpha = 0.5;
  c.fillRect(x, 2, 3, 4);
  c.setLineDash([4, 3]);
  c.beginPath();
  c.moveTo(0, 1);
  c.lineTo(5, 1);
  c.stroke();
  c.font = '10px mono';
  c.fillText(text, x, 8);
};

describe('a kept drawing', () => {
  const plot = { width: 90, height: 50 };

  it('draws directly until two passes make the same calls, then copies one picture of them', () => {
    const { kept, made } = keptDrawing();
    const kinds: string[] = [];
    for (let i = 0; i < 4; i++) {
      const { ctx, calls } = fakeCtx(200, 100, 2);
      draw(kept.begin());
      const kind = kept.paint(ctx, plot, true);
      kinds.push(kind);
      // A pass either makes the calls on the canvas or copies the picture, never both.
      expect(calls.filter((c) => c[0] === 'drawImage')).toHaveLength(kind === 'drawn' ? 0 : 1);
      expect(calls.some((c) => c[0] === 'fillRect')).toBe(kind === 'drawn');
    }
    expect(kinds).toEqual(['drawn', 'kept', 'copied', 'copied']);
    expect(kept.rasters).toBe(1);
    // The picture is made as the canvas would draw it: its transform, the plot's clip, the calls.
    expect(made[0]?.slice(0, 4)).toEqual([['setTransform', 2, 0, 0, 2, 0, 0], ['beginPath'], ['rect', 0, 0, 90, 50], ['clip']]);
    expect(made[0]).toContainEqual(['fillRect', 10, 2, 3, 4]);
    expect(made[0]).toContainEqual(['setLineDash', [4, 3]]);
    expect(made[0]).toContainEqual(['fillText', 'A', 10, 8]);
  });

  it.each([
    ['a coordinate', (c: FlatCanvas) => draw(c, 11), 200, 2, 90],
    ['a text', (c: FlatCanvas) => draw(c, 10, 'B'), 200, 2, 90],
    ['a colour', (c: FlatCanvas) => draw(c, 10, 'A', '#0f0'), 200, 2, 90],
    ['one call more', (c: FlatCanvas) => (draw(c), c.fillRect(0, 0, 1, 1)), 200, 2, 90],
    ['the canvas size', (c: FlatCanvas) => draw(c), 201, 2, 90],
    ['the pixel ratio', (c: FlatCanvas) => draw(c), 200, 1, 90],
    ['the plot size', (c: FlatCanvas) => draw(c), 200, 2, 91],
  ])('draws again when %s changes', (_name, other, width, ratio, plotWidth) => {
    const { kept } = keptDrawing();
    for (let i = 0; i < 2; i++) {
      draw(kept.begin());
      kept.paint(fakeCtx(200, 100, 2).ctx, plot, true);
    }
    const kinds = [0, 1, 2].map(() => {
      other(kept.begin());
      return kept.paint(fakeCtx(width, 100, ratio).ctx, { width: plotWidth, height: 50 }, true);
    });
    expect(kinds).toEqual(['drawn', 'kept', 'copied']);
    expect(kept.rasters).toBe(2);
  });

  it('over something drawn already makes the calls on the canvas itself, and keeps no picture of them', () => {
    const { kept } = keptDrawing();
    const pass = (x: number, blank: boolean) => {
      const { ctx, calls } = fakeCtx(200, 100, 2);
      draw(kept.begin(), x);
      return { kind: kept.paint(ctx, plot, blank), calls };
    };
    pass(10, true);
    pass(10, true);
    const over = [pass(30, false), pass(30, false)];
    expect(over.map((p) => p.kind)).toEqual(['drawn', 'drawn']);
    expect(over[1]?.calls).toContainEqual(['fillRect', 30, 2, 3, 4]);
    // The picture kept is still the first drawing's: the same calls on a clear canvas copy it.
    expect(pass(10, true).kind).toBe('copied');
    expect([pass(30, true).kind, pass(30, true).kind]).toEqual(['drawn', 'kept']);
    expect(kept.rasters).toBe(2);
  });
});
