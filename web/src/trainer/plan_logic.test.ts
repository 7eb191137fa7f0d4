import { describe, expect, it } from 'vitest';

import {
  DEFAULT_SIM,
  basicTradeRow,
  buildPlan,
  evenSizes,
  fillMarks,
  formValues,
  mergeSim,
  readout,
  resplitAfterEdit,
  resultRows,
  type FinishReply,
  type PlanForm,
} from './plan_logic';

const form = (over: Partial<PlanForm>): PlanForm => ({
  side: 'long',
  market: false,
  entry1: 100,
  entry1Size: 100,
  entry2On: false,
  entry2: null,
  sl: 90,
  tps: [
    { price: 120, size: 100 },
    { price: null, size: 0 },
    { price: null, size: 0 },
  ],
  expireBars: null,
  beAfterTp1: false,
  tag: '',
  note: '',
  ...over,
});

const text = (f: PlanForm, last = 105) => readout(formValues(f, last), DEFAULT_SIM, last).map((l) => (l.label ? `${l.label}=${l.value}` : l.value));

describe('plan readout', () => {
  it('sizes one entry from the account risk', () => {
    expect(text(form({}))).toEqual([
      'Risk (1R)=$100.00',
      'Position=1000.00 USDT notional',
      'Distance to SL=10.00%',
      'TP1 R:R=2.00',
      'Plan R (all TPs hit)=+2.00R',
    ]);
  });
  it('blends two entries and gives the entry-1-only figures beside them', () => {
    const lines = text(form({ entry2On: true, entry1Size: 50, entry2: 95 }));
    expect(lines).toEqual([
      'Risk (1R)=$100.00',
      'Position=1300.00 USDT notional',
      'Blended entry (both fill)=97.5000',
      'Distance to SL=7.69% (e1 only 10.00%)',
      'TP1 R:R=3.00 (e1 only 2.00)',
      'Plan R (all TPs hit)=+3.00R',
    ]);
  });
  it('marks a target on the wrong side and warns when the sizes miss 100 %', () => {
    const lines = text(form({ tps: [{ price: 120, size: 50 }, { price: 95, size: 30 }, { price: null, size: 0 }] }));
    expect(lines).toContain('TP2 R:R=wrong side');
    expect(lines).toContain('TP sizes add up to 80%, need 100%.');
  });
  it.each([
    ['sizes short of 100 %', [{ price: 120, size: 50 }, { price: 130, size: 30 }]],
    ['a target on the wrong side', [{ price: 120, size: 50 }, { price: 95, size: 50 }]],
    ['a price typed into a size box', [{ price: 120, size: 120 }]],
  ])('gives no plan R for an invalid plan: %s', (_, tps) => {
    const lines = text(form({ tps: [...tps, { price: null, size: 0 }, { price: null, size: 0 }].slice(0, 3) }));
    expect(lines.filter((l) => l.startsWith('Plan R'))).toEqual([]);
  });
  it.each([
    [101, 'warn'],
    [109.99, 'warn'],
    [110, 'up'],
    [130, 'up'],
  ] as const)('colours a target at %s by its reward against the stop: %s', (price, tone) => {
    const lines = readout(formValues(form({ tps: [{ price, size: 100 }, { price: null, size: 0 }, { price: null, size: 0 }] }), null), DEFAULT_SIM, null);
    expect(lines.find((l) => l.label === 'TP1 R:R')?.tone).toBe(tone);
  });
  it('shows only the stop message for a short whose stop is below entry 1', () => {
    expect(text(form({ side: 'short', sl: 95, tps: [{ price: 90, size: 100 }, { price: null, size: 0 }, { price: null, size: 0 }] }))).toEqual([
      'Stop loss must be on the losing side of every entry.',
    ]);
  });
  it('warns about a limit that is already marketable, and asks for entry and stop first', () => {
    expect(text(form({ entry1: 106 }), 105).at(-1)).toBe('Entry 1 limit is already marketable: it will fill at the next open as a taker.');
    expect(text(form({ entry1: 104 }), 105).at(-1)).not.toContain('marketable');
    expect(text(form({ sl: null }))).toEqual(['Set entry and stop loss.']);
    expect(text(form({ market: true, entry1: null }), 105)[0]).toBe('Risk (1R)=$100.00');
  });
});

describe('target sizes', () => {
  it('splits evenly, the last one taking the rest', () => {
    expect(evenSizes([true, true, true])).toEqual([33.33, 33.33, 33.34]);
    expect(evenSizes([true, false, true])).toEqual([50, 0, 50]);
    expect(evenSizes([false, false, false])).toEqual([0, 0, 0]);
  });
  it('re-splits after typing TP2 while TP1 holds 100 %, not after typing TP1', () => {
    expect(resplitAfterEdit(1, [120, 130, null], [100, 0, 0])).toEqual([50, 50, 0]);
    expect(resplitAfterEdit(0, [120, 130, null], [100, 0, 0])).toBeNull();
    expect(resplitAfterEdit(1, [120, 130, null], [60, 40, 0])).toBeNull();
  });
});

describe('the plan sent', () => {
  it('a market long with one target', () => {
    expect(buildPlan(form({ market: true, entry1: null, tag: ' breakout ', note: ' n ' }), 105, '1h')).toEqual({
      side: 'long',
      entry1: { price: null, pct: 100 },
      entry2: null,
      sl: 90,
      tps: [{ price: 120, pct: 100 }],
      be_after_tp1: false,
      expire_minutes: null,
      tag: 'breakout',
      note: 'n',
    });
  });
  it.each([
    [3, '15m', 45],
    [0, '15m', null],
    [null, '1h', null],
    [2, '1d', 2880],
  ])('expiry %s bars on %s sends %s minutes', (bars, tf, want) => {
    expect(buildPlan(form({ expireBars: bars }), 105, tf)?.expire_minutes).toBe(want);
  });
  it('sends entry 2 with the rest of the size, and nothing without a stop', () => {
    expect(buildPlan(form({ entry2On: true, entry1Size: 40, entry2: 95 }), 105, '1h')?.entry2).toEqual({ price: 95, pct: 60 });
    expect(buildPlan(form({ sl: null }), 105, '1h')).toBeNull();
  });
  it('merges stored settings key by key', () => {
    expect(mergeSim({ risk_pct: 2, maker_fee: 'x' })).toEqual({ ...DEFAULT_SIM, risk_pct: 2 });
    // Out of range falls back field by field, as the simulator reads it.
    expect(mergeSim({ account: 2500, risk_pct: 101, taker_fee: 0.1, maker_fee: -0.0001 })).toEqual({ ...DEFAULT_SIM, account: 2500, maker_fee: -0.0001 });
  });
});

describe('fill markers', () => {
  const fill = (kind: string, time: number) => ({ time, kind, price: 1, notional: 1, fee: 0, pnl: 0 });
  it.each([
    ['long', [['E1', 'belowBar', 'arrowUp'], ['TP1', 'aboveBar', 'arrowDown'], ['BE', 'aboveBar', 'arrowDown']]],
    ['short', [['E1', 'aboveBar', 'arrowDown'], ['TP1', 'belowBar', 'arrowUp'], ['BE', 'belowBar', 'arrowUp']]],
  ] as const)('a %s: buys below, sells above', (side, want) => {
    const marks = fillMarks({ side, fills: [fill('entry1', 3700), fill('tp1', 7300), fill('breakeven', 9000)] }, 3600);
    expect(marks.map((m) => [m.text, m.position, m.shape])).toEqual(want);
    expect(marks.map((m) => m.time)).toEqual([3600, 7200, 7200]);
  });
});

describe('result texts', () => {
  const reply = (over: Partial<FinishReply['analysis']>, closeReason: string | null): FinishReply =>
    ({
      trade: { entry2: null, close_reason: closeReason },
      analysis: { net_pnl: -50.456, net_r: -0.5, pct_account: -0.5, gross_pnl: -40, fees: 10.456, funding: -0.01, entry1_filled: true, entry2_filled: false, mfe_r: null, mae_r: null, tp_reach: [], sl_reached_after_ms: null, ...over },
      symbol: 'BTCUSDT',
      plan_cursor_label: '2024-05-01 13:00 UTC',
      closed_label: null,
      decision_bars: 3,
    }) as unknown as FinishReply;
  it('shows n/a without entry 2 and - without a close reason', () => {
    const rows = Object.fromEntries(resultRows(reply({}, null)));
    expect(rows['Net P&L']).toBe('-$50.46 (-0.50% of account)');
    expect(rows['Gross']).toBe('-$40.00');
    expect(rows['Fees']).toBe('-$10.46');
    expect(rows['Funding']).toBe('-$0.01');
    expect(rows['Exit']).toBe('-');
    expect(rows['Entry 1 / Entry 2 filled']).toBe('yes / n/a');
    expect(rows['MFE / MAE']).toBe('n/a');
    expect(rows['Closed at']).toBeUndefined();
  });
  it.each([
    [{ net_pnl: 17.49, gross_pnl: 17.61, fees: 0.12, funding: 0, pct_account: 0.17 }, ['+$17.49 (+0.17% of account)', '+$17.61', '-$0.12', '$0.00']],
    [{ net_pnl: -0.004, gross_pnl: 0.001, fees: 0, funding: 0.0049, pct_account: -0.00001 }, ['$0.00 (0.00% of account)', '$0.00', '$0.00', '$0.00']],
  ])('writes every money figure with its sign before the dollar (%o)', (over, want) => {
    const rows = Object.fromEntries(resultRows(reply(over, 'stop loss')));
    expect([rows['Net P&L'], rows['Gross'], rows['Fees'], rows['Funding']]).toEqual(want);
  });
  it('a basic trade row', () => {
    expect(basicTradeRow({ r: 2, outcome: 'tp', minutes_to_resolution: 90 })).toEqual(['+2.00R', 'tp', '1.5h']);
    expect(basicTradeRow({ r: -0.3, outcome: 'horizon', minutes_to_resolution: null })).toEqual(['-0.30R', 'horizon', '–']);
  });
});
