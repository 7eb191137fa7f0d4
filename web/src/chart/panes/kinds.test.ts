import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { liveUpdate } from './kinds';
import type { DrawnPane } from './types';

const MIN = 60_000;
const T0 = 1_700_000_040_000;
const bar = (i: number): Bar => ({ time: (T0 + i * MIN) / 1000, open: 100, high: 101, low: 99, close: 100.5, volume: 10, tb: 7, sv: 0, stb: 0 });

// A delta pane whose last bar was drawn with the tick delta `drawn`; answers what a live event
// writes there.
function afterLive(o: Record<string, unknown>, bufferStart: number, liveStart = 0): number {
  const bars = [bar(0), bar(1), bar(2)];
  const values: (number | undefined)[] = [1, 2, 9];
  let written = 9;
  const pane = {
    cfg: { id: 'p1', kind: 'delta', h: 90, o },
    o,
    ws: { cvdUsd: false },
    bars,
    host: { subMinute: false, tfMs: MIN, bufferStart, liveStart },
    series: new Map([['delta', { values, api: { update: (d: { value: number }) => (written = d.value) } }]]),
  } as unknown as DrawnPane;
  liveUpdate(pane);
  expect(values[2]).toBe(written);
  return written;
}

describe('the live update of a delta pane', () => {
  it.each([
    ['candle delta: the last bar takes 2 × tb − volume', {}, T0, 0, 4],
    ['tick delta, the last bar inside the buffer: the tick value stays', { deltaSrc: 'ticks' }, T0, 0, 9],
    ['tick delta, the last bar after the live start: the tick value stays', { deltaSrc: 'ticks' }, T0, T0 + MIN, 9],
    ['tick delta, no trade in the buffer: the candle delta', { deltaSrc: 'ticks' }, 0, 0, 4],
    ['tick delta, the last bar ends before the buffer start: the candle delta', { deltaSrc: 'ticks' }, T0 + 3 * MIN, 0, 4],
  ])('%s', (_name, o, bufferStart, liveStart, want) => {
    expect(afterLive(o, bufferStart, liveStart)).toBe(want);
  });
});
