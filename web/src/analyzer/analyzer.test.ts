import { describe, expect, it } from 'vitest';

import {
  axisLabels,
  axisTimes,
  badges,
  exportRun,
  footprintState,
  liftClass,
  moveBand,
  priceLine,
  priceTicks,
  priceTitle,
  progress,
  readSettings,
  rowPlace,
  runAlert,
  runParams,
  signedPct,
  sixDigits,
  sortMoves,
  trimmedPrice,
  xScale,
  yScale,
} from './logic';

describe('formats', () => {
  it.each([
    [signedPct(null), '–'],
    [signedPct('3'), '–'],
    [signedPct(2.345), '+2.3%'],
    [signedPct(-1), '-1.0%'],
    [signedPct(0), '0.0%'],
    [signedPct(12.5, 0), '+13%'],
    [trimmedPrice(1.5), '1.5'],
    [trimmedPrice(100), '100'],
    [trimmedPrice(0.00012345678), '0.000123'],
    [trimmedPrice(undefined), '–'],
    [sixDigits(123.456789), '123.457'],
    [sixDigits(50000), '50000'],
    [sixDigits(0.000123456), '0.000123456'],
    [sixDigits(1234567), '1234570'],
    [sixDigits(NaN), '–'],
  ])('%s is %s', (got, want) => expect(got).toBe(want));
});

describe('params', () => {
  const tool = { days: 3, minPct: 8, maxMin: 30, fp: false, base: false, minVol: 1e6, budget: 0 };
  it('sends the settings and no signal settings without a chart tab', () => {
    expect(runParams(readSettings(tool), [{ kind: 'analyzer' }])).toEqual({
      days: 3, min_pct: 8, max_minutes: 30, footprint: false, baseline: false, min_volume: 1e6, trade_budget: 0, sig_cfg: null,
    });
    expect(readSettings({ days: 'x', view: 'moves', run: 'm1' })).toMatchObject({ days: 2, fp: true, budget: 3000, view: 'moves', sort: 'time', run: 'm1' });
  });
  it('takes the first chart tab completed with the defaults, rounding counts halves up, and leaves that tab alone', () => {
    const chart = { so: { sigStackMin: 2.5, sigSwing: 4.4, sigImbRatio: 3.3 } };
    const before = JSON.stringify(chart);
    const cfg = runParams(readSettings({}), [{ kind: 'scanner' }, chart, { so: { sigStackMin: 9 } }]).sig_cfg as Record<string, number>;
    expect(cfg.stack_min).toBe(3);
    expect(cfg.swing_lookback).toBe(4);
    expect(cfg.imb_ratio).toBe(3.3);
    expect(Object.keys(cfg)).toHaveLength(16);
    expect(JSON.stringify(chart)).toBe(before);
  });
});

describe('progress', () => {
  const kept = 'nothing of this run was saved; the earlier runs are kept';
  it.each([
    [{ state: 'running', phase: 'scan', done: 0, total: 0, current: '', moves_found: 0 }, 'Reading the list of Binance perpetuals…', 0],
    [{ state: 'running', phase: 'scan', done: 5, total: 20, current: 'ETHUSDT', moves_found: 1 }, 'Looking for moves · 5/20 coins · ETHUSDT · 1 move found', 25],
    [{ state: 'running', phase: 'scan', done: 22, total: 22, current: 'XUSDT (again)', moves_found: 3 }, 'Looking for moves · 22/22 coins · XUSDT (again) · 3 moves found', 100],
    [{ state: 'running', phase: 'moves', done: 1, total: 3, current: 'BTCUSDT (again)', moves_found: 1, waiting: true },
      'Collecting data around each move · 1/3 windows (1 move and 2 quiet) · BTCUSDT (again) · waiting for the Binance rate limit', 33],
    [{ state: 'running', phase: 'moves', done: 0, total: 161, moves_found: 121 }, 'Collecting data around each move · 0/161 windows (121 moves and 40 quiet)', 0],
    [{ state: 'running', phase: 'moves', done: 2, total: 2, moves_found: 2 }, 'Collecting data around each move · 2/2 windows (2 moves)', 100],
    [{ state: 'running', phase: 'other', done: 2, total: 2, moves_found: 2 }, 'other · 2/2', 100],
    [{ state: 'error', phase: 'scan', error: 'cannot reach Binance: x', done: 0, total: 0 }, `Stopped before the coin list was read: cannot reach Binance: x · ${kept}`, 0],
    [{ state: 'error', error: 'HTTP 500 <b>x</b>', done: 2, total: 4 }, `Stopped: HTTP 500 <b>x</b> · ${kept}`, 0],
    [{ state: 'error', error: null }, `Stopped: error · ${kept}`, 0],
    [{ state: 'cancelled', phase: 'scan', done: 3, total: 4 }, `Cancelled while looking for moves (3/4 coins) · ${kept}`, 0],
    [{ state: 'cancelled', phase: 'moves', done: 3, total: 4, moves_found: 4 }, `Cancelled while collecting data (3/4 windows (4 moves)) · ${kept}`, 0],
  ])('%j', (status, text, pct) => expect(progress(status)).toEqual({ text, pct }));
});

describe('patterns and moves', () => {
  it.each([[1.5, 'an-hot'], [1.49, ''], [0.68, ''], [0.67, 'an-cold'], [null, ''], ['2', '']])('lift %s', (lift, cls) => expect(liftClass(lift)).toBe(cls));

  it('gives each badge only when its rule holds', () => {
    const start = 1_700_000_000_000;
    const move = {
      start,
      footprint: { status: 'ok', signals: [
        { t: start - 60000, kind: 'absorption', side: 'bull' },
        { t: start - 60000, kind: 'naked_poc', side: 'bull' },
        { t: start, kind: 'exhaustion', side: 'bear' },
      ] },
      cvd: { divergence: true, perp_net_pre: 0.061, spot_net_pre: null },
      onchain: { alerts: [{ ts: start - 1, kind: 'deposit', usd: 2e6, severity: 'high' }, { ts: start + 1, kind: 'x', severity: 'minor' }] },
      unlocks: [{ ts: start + 3600000, usd: 5e6 }],
      at_start: { oi_change_pct: -2 },
    };
    const got = badges(move);
    expect(got.map((b) => b.text)).toEqual(['FP 1', 'CVD div', 'onchain 1', 'unlock', 'OI -2.0%']);
    expect(got[0]!.title).toMatch(/ Absorption \(bullish\)$/);
    expect(got[1]!.title).toBe('perp +6% vs spot 0% net taker flow');
    expect(got[2]!.cls).toBe('hot');
    expect(badges({ start, footprint: { status: 'too_old' }, at_start: { oi_change_pct: 1.9 } })).toEqual([
      { text: 'no FP', cls: 'dim', title: 'Too old for Binance trades' },
    ]);
    expect(badges({ footprint: { status: 'skipped', signals: 'x' }, onchain: 7, unlocks: {} })[0]!.title).toBe("The run's trade budget was used up");
  });

  it('sorts newest or biggest first', () => {
    const moves = [{ start: 1, pct: 5 }, { start: 3, pct: -9 }, { start: 2, pct: 7 }];
    expect(sortMoves(moves, 'time').map((m) => m.start)).toEqual([3, 2, 1]);
    expect(sortMoves(moves, 'size').map((m) => m.pct)).toEqual([-9, 7, 5]);
  });
});

describe('move detail', () => {
  it.each([
    [{ status: 'ok', trades: 12345, group: 1 }, `${(12345).toLocaleString()} trades, 1 tick per row`],
    [{ status: 'ok', trades: 5, group: 2 }, '5 trades, 2 ticks per row'],
    [{ status: 'too_old' }, 'too old: Binance serves trades for about 2 days'],
    [{ status: 'off' }, 'not included in this run'],
    [{ status: 'skipped' }, "skipped: the run's trade budget was used up"],
    [{ status: 'error', note: 'HTTP 418' }, 'HTTP 418'],
    [{ status: 'no_trades', note: '' }, 'no_trades'],
  ])('footprint %j', (fp, text) => expect(footprintState(fp)).toBe(text));

  it('maps times and values into the 800 x 170 box', () => {
    expect(xScale(1000, 1000)(1001)).toBe(800);  // t1 = t0 divides by 1
    expect(xScale(0, 1000)(500)).toBe(400);
    expect(yScale([5, 5])(5)).toBe(160);
    expect(yScale([0, 10])(10)).toBe(10);
    expect(yScale([0, 10])(0)).toBe(160);
    const t0 = 0;
    const t1 = 3_000_000;
    expect(priceLine([{ t: 0, o: 1, h: 2, l: 0, c: 1.5 }], t0, t1)).toBe('0.0,85.0 80.0,47.5');
    expect(priceLine([], t0, t1)).toBeNull();
    expect(moveBand(600000, 600000, t0, 1e9)).toEqual({ x: 0.48, w: 2 });
    expect(axisTimes(1, 1_200_001)).toEqual([600000, 1200000]);
  });
});

describe('labels under a chart', () => {
  it.each([
    [0, 'start'],
    [47.9, 'start'],
    [48, 'middle'],
    [400, 'middle'],
    [752, 'middle'],
    [752.1, 'end'],
    [800, 'end'],
  ])('x %s is anchored %s', (x, anchor) => expect(rowPlace(x)?.anchor).toBe(anchor));

  it.each([-0.1, 800.1, Number.NaN])('x %s has no place', (x) => expect(rowPlace(x)).toBeNull());

  it('keeps the first and last clock labels inside the row and marks every other one minor', () => {
    // A 60-minute chart from a whole ten minutes: labels at both ends.
    const got = axisLabels(600000, 4_200_000);
    expect(got.map((l) => l.anchor)).toEqual(['start', 'middle', 'middle', 'middle', 'middle', 'middle', 'end']);
    expect([got[0]!.pct, got[3]!.pct, got[6]!.pct]).toEqual([0, 50, 100]);
    expect(got.filter((l) => !l.minor).map((l) => l.t)).toEqual([1_200_000, 2_400_000, 3_600_000]);
  });
});

describe('export', () => {
  it('saves through the desktop window, else offers a named download', async () => {
    const calls: [string, unknown][] = [];
    const downloads: string[][] = [];
    const io = (native: boolean) => ({
      native,
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        return cmd === 'analyzer_save' ? '/home/t/Downloads/tarnwick-moves-m1.csv' : 'symbol,direction\n';
      },
      download: (name: string, type: string, text: string) => downloads.push([name, type, text]),
    });
    expect(await exportRun('m1', 'csv', io(true))).toBe('Saved to /home/t/Downloads/tarnwick-moves-m1.csv');
    expect(await exportRun('m1', 'json', io(false))).toBe('');
    expect(await exportRun('m1', 'csv', io(false))).toBe('');
    expect(calls).toEqual([
      ['analyzer_save', { id: 'm1', format: 'csv' }],
      ['analyzer_export', { id: 'm1', format: 'json' }],
      ['analyzer_export', { id: 'm1', format: 'csv' }],
    ]);
    expect(downloads.map((d) => d.slice(0, 2))).toEqual([['tarnwick-moves-m1.json', 'application/json'], ['tarnwick-moves-m1.csv', 'text/csv']]);
    const failing = { ...io(false), invoke: async () => Promise.reject(new Error("no stored run 'm1'")) };
    await expect(exportRun('m1', 'csv', failing)).rejects.toThrow("no stored run 'm1'");
  });
});

describe('on-chain alerts of a run file', () => {
  it('keep each member only with the type the card reads', () => {
    const a = runAlert({ id: 'x1', ts: 1_700_000_000_000, usd: 2_500_000, chain: 'eth', kind: 9, pct_mcap: 'big', severity: 'high' });
    expect(a).toMatchObject({ id: 'x1', usd: 2_500_000, chain: 'eth', kind: '', pct_mcap: null, severity: 'high', from: '' });
  });
  it.each([
    [{ ts: 1, usd: 'lots' }],
    [{ ts: null, usd: 5 }],
    [{ ts: 1, usd: Number.NaN }],
  ])('leave out an alert without a size or a time: %j', (raw) => {
    expect(runAlert(raw as Record<string, unknown>)).toBeNull();
  });
});

describe('move detail price card', () => {
  it('labels the high, middle and low at the heights the chart draws them', () => {
    expect(priceTicks([10, 12, 11, 14])).toEqual([
      { text: '14', pct: (10 / 170) * 100 },
      { text: '12', pct: 50 },
      { text: '10', pct: (160 / 170) * 100 },
    ]);
    expect(priceTicks([0.00001234, 0.00001234])).toEqual([{ text: '0.00001234', pct: (160 / 170) * 100 }]);
    expect(priceTicks([NaN])).toEqual([]);
  });

  it.each([
    [{ status: 'ok', trades: 10, group: 1 }, 'Price (5 min) · move shaded · footprint signals below'],
    [{ status: 'truncated', covered_to: 0 }, 'Price (5 min) · move shaded · footprint signals below'],
    [{ status: 'off' }, 'Price (5 min) · move shaded'],
    [{}, 'Price (5 min) · move shaded'],
    [{ status: 'too_old' }, 'Price (5 min) · move shaded · no footprint signals (too old: Binance serves trades for about 2 days)'],
  ])('%j', (fp, title) => expect(priceTitle(fp)).toBe(title));
});
