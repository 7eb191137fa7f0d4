import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { buildPane, followsScope, liveUpdate } from './kinds';
import { paneAxisLabels } from './pane';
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

describe('panes that follow the venue scope', () => {
  it.each([
    ['a tick delta', { id: 'p', kind: 'delta', h: 90, o: { deltaSrc: 'ticks' } }, true],
    ['a tick delta with venues of its own', { id: 'p', kind: 'delta', h: 90, o: { deltaSrc: 'ticks', venues: 1 } }, false],
    ['a candle delta', { id: 'p', kind: 'delta', h: 90 }, false],
    ['open interest', { id: 'p', kind: 'oi', h: 90, o: {} }, false],
  ])('%s: %s', (_name, cfg, want) => {
    expect(followsScope(cfg)).toBe(want);
  });
});

describe('a pane whose answer has no value', () => {
  // An open-interest pane over three bars, the venue answering `reply`; answers the title it shows.
  async function oiTitle(reply: () => Promise<unknown>, o: Record<string, unknown> = {}): Promise<string> {
    const series = new Map<string, { values: unknown[] }>();
    let title = '';
    const pane = {
      cfg: { id: 'p1', kind: 'oi', h: 90, o },
      o,
      ws: {},
      bars: [bar(0), bar(1), bar(2)],
      host: { symbol: 'BTCUSDT', tfMs: MIN, now: () => T0 + 3 * MIN, paneApi: { oiSeries: reply } },
      series,
      get titleText() {
        return title;
      },
      current: () => true,
      ensure: (key: string, _type: string, entry: { values: unknown[] }) => {
        series.set(key, entry);
        return { createPriceLine: () => {} };
      },
      prune: (used: Set<string>) => {
        for (const key of series.keys()) if (!used.has(key)) series.delete(key);
      },
      clearAll: () => series.clear(),
      setTitle: (t: string) => (title = t),
      dashedLevel: () => {},
      whitespaceOr: () => [],
      lineData: () => [],
      chart: { priceScale: () => ({ applyOptions: () => {} }) },
    } as unknown as DrawnPane;
    await buildPane(pane, 1);
    return title;
  }

  it.each([
    ['an empty answer says so, with the unit and venue', () => Promise.resolve({}), {}, 'Open Interest · BTC · Binance · no data for BTCUSDT'],
    ['dollars summed over all venues', () => Promise.resolve({}), { values: 'usd', agg: 'all' }, 'Open Interest (all venues) · USD · no data for BTCUSDT'],
    ['a refused load says why', () => Promise.reject(new Error('HTTP 418')), {}, 'Open Interest · load failed: HTTP 418'],
  ])('%s', async (_name, reply, o, want) => {
    expect(await oiTitle(reply, o)).toBe(want);
  });
});

describe('pane axis labels', () => {
  it.each([
    [[20_410, 20_420, 20_430], ['20.41K', '20.42K', '20.43K']],
    [[20_400, 20_450, 20_500], ['20.4K', '20.45K', '20.5K']],
    [[1.5e6, 2e6], ['1.5M', '2M']],
    [[0.001, 0.0015, 0.002], ['0.0010', '0.0015', '0.0020']],
    [[0.5, 0.5], ['0.50', '0.50']],
  ])('%j -> %j', (prices, want) => {
    expect(paneAxisLabels(prices)).toEqual(want);
  });
});
