import { afterEach, describe, expect, it, vi } from 'vitest';

import { BusyIndicator } from './busy';
import { chartPrecision, dateText, defaultStartMs, priceText, signTone, signedR, signedUsd, startFieldMs, startFieldValue, tickText } from './format';
import { moreHistoryBars, replayKey, type KeyContext } from './keys';

describe('busy indicator', () => {
  afterEach(() => vi.useRealTimers());
  const view = () => {
    const log: string[] = [];
    return { log, view: { show: () => log.push('show'), hide: () => log.push('hide'), set: (p: number, t: string) => log.push(`${p}|${t}`) } };
  };

  it('never shows the line for a call that settles within 600 ms', async () => {
    vi.useFakeTimers();
    const { log, view: v } = view();
    const busy = new BusyIndicator(v);
    let settle: (x: number) => void = () => {};
    const call = busy.track(new Promise<number>((r) => (settle = r)));
    vi.advanceTimersByTime(599);
    settle(1);
    await call;
    vi.advanceTimersByTime(1000);
    expect(log).toEqual(['hide']);
  });

  it('shows the line after 600 ms, and at once with the percentage on a progress event', async () => {
    vi.useFakeTimers();
    const { log, view: v } = view();
    const busy = new BusyIndicator(v);
    busy.progress({ label: 'Loading candles', done: 2, total: 5 });
    expect(log).toEqual([]); // nothing busy: ignored
    const pending = busy.track(new Promise(() => {}));
    busy.progress({ label: 'Loading candles', done: 2, total: 5 });
    expect(log).toEqual(['40|Loading candles… 40%', 'show']);
    busy.progress({ label: 'x', done: 9, total: 5 });
    busy.progress({ label: 'y', done: 1, total: 0 });
    expect(log.slice(2)).toEqual(['100|x… 100%', 'show', '0|y… 0%', 'show']);
    void pending;
  });

  it('shows the line when a call outlasts 600 ms and hides it when the last call ends', async () => {
    vi.useFakeTimers();
    const { log, view: v } = view();
    const busy = new BusyIndicator(v);
    let a: () => void = () => {};
    let b: () => void = () => {};
    const first = busy.track(new Promise<void>((r) => (a = r)));
    const second = busy.track(new Promise<void>((r) => (b = r)));
    vi.advanceTimersByTime(600);
    expect(log).toEqual(['show']);
    a();
    await first;
    expect(log).toEqual(['show']);
    b();
    await second;
    expect(log).toEqual(['show', 'hide']);
  });
});

describe('dates and prices', () => {
  const base = Date.UTC(2024, 4, 1) / 1000;
  it.each([
    [base + 14 * 3600 + 5 * 60, 'D+0 14:05'],
    [base + 3 * 86400 + 14 * 3600 + 5 * 60, 'D+3 14:05'],
    [base - 3600, 'D-1 23:00'],
  ])('blind %i reads %s', (t, want) => {
    expect(dateText(t, { on: true, base })).toBe(want);
  });
  it('reads real times as a UTC date and minute', () => {
    expect(dateText(base + 13 * 3600 + 5 * 60 + 59)).toBe('2024-05-01 13:05');
    expect(tickText(base, 1, { on: false, base: 0 })).toBe('May');
    expect(tickText(base + 2 * 86400, 2, { on: true, base })).toBe('D+2');
  });
  it.each([
    [[0.00012, 0.0002], 7],
    [[25000, 26000], 2],
    [[0, -1, 0.5], 4],
    [[], 2],
  ])('chart precision of lows %j is %i', (lows, want) => {
    expect(chartPrecision(lows)).toBe(want);
  });
  it('writes plan prices with 4 decimals from 1 up, else 5 significant digits', () => {
    expect(priceText(25123.456789)).toBe('25123.4568');
    expect(priceText(0.000123456)).toBe('0.00012346');
  });
  it('reads the start field as UTC', () => {
    const ms = Date.UTC(2024, 4, 1, 13, 5);
    expect(startFieldValue(ms)).toBe('2024-05-01T13:05');
    expect(startFieldMs('2024-05-01T13:05')).toBe(ms);
    expect(startFieldMs('')).toBeNull();
  });
});

describe('default start', () => {
  const now = Date.UTC(2026, 11, 16, 12, 0);
  const DAY = 86400000;
  it.each([
    ['a majors coin listed years ago', now - 2000 * DAY, false, false, 30],
    ['a majors coin listed 50 days ago', now - 50 * DAY, false, false, 10],
    ['a small coin with required data', now - 2000 * DAY, true, true, 20],
    ['a small coin with nothing required', now - 2000 * DAY, true, false, 30],
  ])('%s', (_name, onboard, shit, required, daysBack) => {
    expect(defaultStartMs(onboard, now, shit, required)).toBe(now - daysBack * DAY);
  });
});

describe('keys and history', () => {
  const ctx = (over: Partial<KeyContext>): KeyContext => ({ key: 'ArrowRight', targetTag: 'BODY', targetType: '', editable: false, visible: true, hasSession: true, ...over });
  it.each([
    [{}, 'step'],
    [{ key: ' ' }, 'play'],
    [{ targetTag: 'INPUT', targetType: 'text' }, null],
    [{ targetTag: 'INPUT', targetType: 'number' }, null],
    [{ targetTag: 'TEXTAREA' }, null],
    [{ targetTag: 'INPUT', targetType: 'checkbox' }, 'step'],
    [{ visible: false }, null],
    [{ hasSession: false }, null],
  ])('%j gives %s', (over, want) => {
    expect(replayKey(ctx(over))).toBe(want);
  });
  it('loads 500 more bars near the left edge, capped at 5,000, and nothing at 5,000', () => {
    const s = { stepping: false, finished: false, exhausted: false, hasSession: true, barsShown: 500 };
    expect(moreHistoryBars(s)).toBe(1000);
    expect(moreHistoryBars({ ...s, barsShown: 4800 })).toBe(5000);
    expect(moreHistoryBars({ ...s, barsShown: 5000 })).toBeNull();
    expect(moreHistoryBars({ ...s, exhausted: true })).toBeNull();
    expect(moreHistoryBars({ ...s, finished: true })).toBeNull();
  });
});

describe('signed figures', () => {
  it.each([
    [1.5, '+1.50R', '+$1.50', 'up'],
    [-0.75, '-0.75R', '-$0.75', 'down'],
    [-0.004, '0.00R', '$0.00', ''],
    [0.004, '0.00R', '$0.00', ''],
    [0, '0.00R', '$0.00', ''],
    [-17.61, '-17.61R', '-$17.61', 'down'],
    [Number.NaN, '–', '–', ''],
    [null, '–', '–', ''],
  ])('%s: %s, %s, tone %s', (v, r, usd, tone) => {
    expect(signedR(v)).toBe(r);
    expect(signedUsd(v)).toBe(usd);
    expect(signTone(v)).toBe(tone);
  });
});
