import { describe, expect, it } from 'vitest';
import { Placement, boxOf } from './placement';

describe('text placement', () => {
  it.each([
    ['centred, middle', 'center', 'middle', { x: 94, y: 45, w: 12, h: 10 }],
    ['right-aligned', 'right', 'middle', { x: 88, y: 45, w: 12, h: 10 }],
    ['left, from the top', 'left', 'top', { x: 100, y: 50, w: 12, h: 10 }],
  ] as const)('the box of a %s text at the monospace advance', (_name, align, baseline, want) => {
    expect(boxOf('1K', 10, 100, 50, align, baseline, 'cells')).toMatchObject(want);
  });

  it('a box that would cover a placed text hits it, across grid cells; touching boxes do not', () => {
    const p = new Placement();
    p.add(boxOf('12.5K', 12, 60, 60, 'center', 'middle', 'cells'));
    expect(p.hits(boxOf('250K', 12, 70, 64, 'center', 'middle', 'bubbles'))).toBe(true);
    // Directly below: the boxes share an edge only.
    expect(p.hits(boxOf('250K', 12, 60, 72, 'center', 'middle', 'bubbles'))).toBe(false);
    p.clear();
    expect(p.hits(boxOf('250K', 12, 70, 64, 'center', 'middle', 'bubbles'))).toBe(false);
    expect(p.boxes).toEqual([]);
  });
});
