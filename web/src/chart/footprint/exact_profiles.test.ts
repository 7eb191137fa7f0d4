import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { ExactAnswer, readProfile, readTpoRows, readTpoSessions } from './exact_profiles';
import { ESTIMATE_NOTE, ProfileLayer, type ProfileSource } from './profile_layer';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const D0 = 20_000 * DAY;

describe('exact profiles from the backend', () => {
  it('reads a profile, skipping rows that are not in shape or empty', () => {
    const p = readProfile({ rows: [[12, 1, 2], [10, null, 3], ['x', 1, 1], [11, 0, 0], [13, -1, 4]], poc: 12, vah: 13, val: 10, total: 10, start: D0 });
    expect(p).toEqual({ start: D0, rows: [{ g: 10, bid: 0, ask: 3 }, { g: 12, bid: 1, ask: 2 }, { g: 13, bid: 0, ask: 4 }], poc: 12, vah: 13, val: 10, total: 10 });
    expect(readProfile({ rows: [], poc: 0, vah: 0, val: 0 })).toBeNull();
    expect(readProfile({ rows: [[1, 1, 1]], poc: null })).toBeNull();
  });

  it('reads the 64-bit period masks of TPO rows as text, keeping the periods that have letters', () => {
    // Bits 0, 2 and 60: the last is past the 52 letters; the number is past what a double holds.
    const bits = (1n | 4n | (1n << 60n)).toString();
    expect(readTpoRows([[7, bits], [5, '2'], [6, 5], [8, '-1'], [9, '0']])).toEqual([
      { g: 5, periods: [1] },
      { g: 7, periods: [0, 2] },
    ]);
    const [s] = readTpoSessions({ sessions: [{ start: D0, end: D0 + DAY, rows: [[5, '3'], [6, '7'], [7, '1']] }] });
    expect(s).toEqual({ start: D0, tpo: { rows: [{ g: 5, periods: [0, 1] }, { g: 6, periods: [0, 1, 2] }, { g: 7, periods: [0] }], poc: 6, vaLo: 5, vaHi: 6 } });
  });

  it('asks once per key, keeps the last answer drawn while a new one loads, and does not ask a failed key again', async () => {
    let redraws = 0;
    const answer = new ExactAnswer<string>(() => redraws++);
    const asked: string[] = [];
    const load = (v: string, fail = false) => () => {
      asked.push(v);
      return fail ? Promise.reject(new Error('no flow')) : Promise.resolve(v);
    };
    const settled = () => new Promise((r) => setTimeout(r, 0));
    expect(answer.get('a', 2, load('A'))).toBeUndefined();
    await settled();
    expect(answer.get('a', 2, load('A2'))).toEqual({ value: 'A', group: 2 });
    expect(answer.get('b', 3, load('B', true))).toEqual({ value: 'A', group: 2 });
    await settled();
    answer.get('b', 3, load('B again'));
    expect(asked).toEqual(['A', 'B']);
    expect(redraws).toBe(1);
  });
});

// A context that keeps the texts written on it.
function textCtx(): { ctx: CanvasRenderingContext2D; texts: string[] } {
  const texts: string[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, name) => (name === 'fillText' ? (t: string) => texts.push(t) : () => {}),
      set: () => true,
    },
  ) as unknown as CanvasRenderingContext2D;
  return { ctx, texts };
}

describe('the profile layer', () => {
  // Two days of hourly bars between 100 and 110; the trade buffer starts with the second day.
  const bars: Bar[] = Array.from({ length: 48 }, (_, i) => ({ time: (D0 + i * HOUR) / 1000, open: 100, high: 110, low: 100, close: 105, volume: 10, tb: 5, sv: 0, stb: 0 }));

  function source(asked: unknown[][], tpoAsked: unknown[][]): ProfileSource {
    return {
      symbol: 'BTCUSDT',
      ws: { mode: 'candles', mask: 43690, vpMode: 'session', vpVa: 70, vpRowMult: 10 },
      candles: bars,
      tfMs: HOUR,
      tick: 0.1,
      precision: 1,
      sessionOffsetMs: 0,
      bufferStart: D0 + DAY,
      api: {
        sessionProfiles: (...args) => {
          asked.push(args);
          return Promise.resolve({ profiles: [{ rows: [[50, 4, 6], [51, 1, 1]], poc: 50, vah: 51, val: 50, total: 12, start: D0 + DAY, end: D0 + 2 * DAY }] });
        },
        profile: () => Promise.reject(new Error('not used')),
        tpo: (...args) => {
          tpoAsked.push(args);
          return Promise.resolve({ sessions: [{ start: D0 + DAY, end: D0 + 2 * DAY, rows: [[50, '3']] }] });
        },
      },
      visibleRange: () => ({ from: 0, to: 47 }),
      timeToX: (ms) => ((ms - D0) / HOUR) * 20,
      now: () => D0 + 2 * DAY,
    };
  }

  it('a session inside the buffer is drawn from the exact profile of the tab\'s scope; an older one is an estimate and says so', async () => {
    const asked: unknown[][] = [];
    const tpoAsked: unknown[][] = [];
    let redraws = 0;
    const layer = new ProfileLayer(source(asked, tpoAsked), () => redraws++);
    // One pixel per tick: rows of 10 ticks (the minimum row size) are 1.0 in price.
    const pass = () => {
      const { ctx, texts } = textCtx();
      return { pass: { ctx, y: (p: number) => 2000 - p * 10, anchor: 105, plot: { width: 960, height: 2000 } }, texts };
    };
    const first = pass();
    layer.drawProfiles(first.pass);
    expect(asked).toEqual([['BTCUSDT', D0 + DAY, D0 + 2 * DAY, 0, 10, 43690, 70]]);
    // Until the answer is in, both days are estimates.
    expect(first.texts.filter((t) => t.startsWith('POC')).every((t) => t.endsWith(ESTIMATE_NOTE))).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(redraws).toBe(1);
    const second = pass();
    layer.drawProfiles(second.pass);
    const pocs = second.texts.filter((t) => t.startsWith('POC'));
    // The exact POC row 50 of 10 ticks covers 49.95 to 50.95: its middle is 50.45.
    expect(pocs).toEqual([expect.stringMatching(new RegExp(`^POC \\d+\\.\\d · ${ESTIMATE_NOTE}$`)), 'POC 50.5']);
    const tpo = pass();
    layer.drawTpo(tpo.pass);
    expect(tpoAsked[0]).toEqual(['BTCUSDT', D0 + DAY, D0 + 2 * DAY, 10, 43690, HOUR]);
  });
});
