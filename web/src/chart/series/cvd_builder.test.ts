import { describe, expect, it } from 'vitest';
import { defaultTab } from '../../state/document';
import type { Bar } from '../core/bars';
import { buildCvdLines, cvdRequest, type CvdSource } from './cvd_builder';
import { newCvdLine } from './cvd_lines';

const MIN = 60_000;
const NOW = 1_700_000_000_000;
const bar = (openMs: number, tb = 6): Bar => ({ time: openMs / 1000, open: 1, high: 1, low: 1, close: 2, volume: 10, tb, sv: 0, stb: 0 });

function source(over: Partial<CvdSource> = {}, reply: unknown = { t: [], delta: {}, buffer_start: 0 }) {
  const asked: unknown[][] = [];
  const v: CvdSource = {
    ws: defaultTab(),
    candles: [bar(NOW - 10 * MIN), bar(NOW - 5 * MIN)],
    tfMs: 5 * MIN,
    subMinute: false,
    sessionOffsetMs: 0,
    bufferStart: 0,
    liveStart: 0,
    now: () => NOW,
    cvdApi: (...args) => {
      asked.push(args);
      return Promise.resolve(reply);
    },
    ...over,
  };
  return { v, asked };
}

describe('the CVD builder', () => {
  it('asks once per dollar flag over every venue, from the first bar (at most four days back)', async () => {
    const { v, asked } = source();
    const lines = [newCvdLine('perp'), newCvdLine('spot', { values: 'usd' }), newCvdLine('all')];
    const got = await buildCvdLines(v, lines, () => true);
    expect(asked).toEqual([
      [NOW - 10 * MIN, NOW + 5 * MIN, 'continuous', 0, false, 65535],
      [NOW - 10 * MIN, NOW + 5 * MIN, 'continuous', 0, true, 65535],
    ]);
    expect(got?.get(lines[0]!.id)).toEqual([2, 4]);
  });

  it.each([
    ['rolling', 24 * 3_600_000],
    ['manual', NOW - 10 * MIN],
    ['session', 0],
  ])('the %s parameter', (mode, param) => {
    const { v } = source();
    v.ws.cvdMode = mode;
    expect(cvdRequest(v).param).toBe(param);
    v.ws.cvdAnchor = 123;
    if (mode === 'manual') expect(cvdRequest(v).param).toBe(123);
  });

  it.each([
    [2.3, 8_280_000],
    [0.1, 360_000],
    [1 / 3, 1_200_000],
  ])('a rolling window of %f h asks for whole milliseconds', (hours, param) => {
    const { v } = source();
    v.ws.cvdMode = 'rolling';
    v.ws.cvdWindowH = hours;
    expect(cvdRequest(v).param).toBe(param);
  });

  it('a reply that arrives after the pane moved on draws nothing', async () => {
    let current = true;
    const { v } = source({
      cvdApi: () => {
        current = false;
        return Promise.resolve({ t: [], delta: {} });
      },
    });
    expect(await buildCvdLines(v, [newCvdLine('perp')], () => current)).toBeNull();
  });

  it('a refused request rejects with its error; a sub-minute chart asks nothing and sums the candles', async () => {
    const failing = source({ cvdApi: () => Promise.reject(new Error('HTTP 500')) });
    await expect(buildCvdLines(failing.v, [newCvdLine('perp')], () => true)).rejects.toThrow('HTTP 500');
    const sub = source({ subMinute: true });
    const line = newCvdLine('perp');
    expect((await buildCvdLines(sub.v, [line], () => true))?.get(line.id)).toEqual([2, 4]);
    expect(sub.asked).toEqual([]);
  });

  it('bars after the buffer start take the tick delta of the mask’s sources', async () => {
    const reply = { t: [NOW - 10 * MIN, NOW - 5 * MIN], delta: { 'binance:perp': [5, 7], 'okx:perp': [1, 1] }, buffer_start: NOW - 5 * MIN };
    const { v } = source({}, reply);
    const line = newCvdLine('perp');
    expect((await buildCvdLines(v, [line], () => true))?.get(line.id)).toEqual([2, 10]);
    expect(v.bufferStart).toBe(NOW - 5 * MIN);
  });
});
