import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { KeptBySpan } from './kept_by_span';

const bar = (time: number, high: number): Bar => ({ time, open: high, high, low: high - 1, close: high, volume: 5, tb: 2, sv: 0, stb: 0 });

describe('values kept per span', () => {
  it('is worked out again only when a bar, another input or the span changes', () => {
    const kept = new KeptBySpan<number>();
    let made = 0;
    const get = (start: number, bars: Bar[], rs: number) => kept.get(start, bars, [rs], () => ++made);
    const bars = [bar(0, 10), bar(60, 11)];
    kept.pass();
    expect(get(0, bars, 1)).toBe(1);
    kept.pass();
    // The same bars in a new list (each pass slices them afresh).
    expect(get(0, [...bars], 1)).toBe(1);
    expect(get(0, bars, 2)).toBe(2);
    kept.pass();
    // The live bar changed in place.
    (bars[1] as Bar).high = 12;
    expect(get(0, bars, 2)).toBe(3);
    kept.pass();
    kept.pass();
    // Not asked for in the pass before: let go.
    expect(get(0, bars, 2)).toBe(4);
  });
});
