import { describe, expect, it } from 'vitest';
import { maskLabel, rowFigure, rowSizeLabel, toggleMaskBit } from './topbar';

describe('venue scope', () => {
  it.each([
    [65535, 'All venues'],
    [21845, 'Perp only'],
    [43690, 'Spot only'],
    [0b10101000001, '4/16 sources'],
    [0b11111, '5/16 sources'],
  ])('mask %d is labelled %s', (mask, want) => {
    expect(maskLabel(mask)).toBe(want);
  });

  it('clearing the last source sets every source again', () => {
    expect(toggleMaskBit(1, 0, false)).toBe(65535);
    expect(toggleMaskBit(21845, 1, true)).toBe(21847);
    expect(toggleMaskBit(65535, 15, false)).toBe(32767);
  });
});

describe('row sizes', () => {
  it.each([
    [0, 'Auto'],
    [1, '1 tick'],
    [2, '2 ticks'],
    [1000, '1000 ticks'],
  ])('%d → %s', (n, want) => {
    expect(rowSizeLabel(n)).toBe(want);
  });

  it.each([
    [5, 0.1, '= 0.5'],
    [3, 0.00001234, '= 0.00003702'],
    [0, 0.1, 'tick 0.1'],
    [5, undefined, ''],
  ])('row size %d with tick %s → %j', (n, tick, want) => {
    expect(rowFigure(n, tick)).toBe(want);
  });
});
