import { describe, expect, it } from 'vitest';
import { parseTimeframe } from './timeframe';

describe('custom timeframe', () => {
  it.each([
    ['120s', 2],
    ['45s', 0.75],
    ['90s', null],
    ['0', null],
    ['2w', 20_160],
    ['3w', null],
    ['7', 7],
    [' 90 ', 90],
    ['2H', 120],
    ['3d', 4320],
    ['1 w', 10_080],
    ['72000s', 1200],
    ['72060s', null],
    ['20161', null],
    ['1.5h', null],
    ['-5', null],
    ['h', null],
    ['', null],
  ])('%j → %j', (text, want) => {
    expect(parseTimeframe(text)).toBe(want);
  });
});
