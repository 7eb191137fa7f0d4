import { describe, expect, it } from 'vitest';

import type { AlertRule } from '../backend';
import { ALERT_KINDS, kindSummary } from './kinds';
import {
  applyHeadChange,
  conditionText,
  copyRule,
  firedText,
  firedTimeText,
  logDateText,
  logRows,
  listedRules,
  modeText,
  newRule,
  priceRuleAt,
  ruleProblems,
  typeOptions,
} from './rule';

function rule(over: Partial<AlertRule> = {}): AlertRule {
  return {
    id: 'al1',
    symbol: 'BTCUSDT',
    kind: 'price_above',
    enabled: true,
    once: true,
    cooldown_s: 60,
    params: { price: 65000 },
    note: '',
    last_fired: 0,
    fired_count: 0,
    ...over,
  };
}

const VIEW = { lastPrice: 64123.456789, precision: 1 };

describe('kinds table', () => {
  it('lists the eleven backend kinds in editor order, each default a valid value of its field', () => {
    expect(ALERT_KINDS.map((k) => k.kind)).toEqual([
      'price_above',
      'price_below',
      'pct_change',
      'delta_window',
      'cvd_session',
      'oi_spike',
      'funding_above',
      'funding_below',
      'whale',
      'bar_delta',
      'imbalance',
    ]);
    for (const k of ALERT_KINDS) {
      expect(Object.keys(k.defaults).sort()).toEqual(k.fields.map((f) => f.key).sort());
      for (const f of k.fields) if (f.type === 'select') expect(f.options).toContain(k.defaults[f.key]);
    }
  });

  it.each([
    ['price_above', { price: 65000.5 }, 'price ↑ 65000.5'],
    ['price_below', { price: 3 }, 'price ↓ 3'],
    ['pct_change', { pct: 2, window_min: 60, dir: 'any' }, 'any 2% / 60m'],
    ['delta_window', { value: -1000000, window_min: 15, dir: 'below' }, 'Δ below $-1000000 / 15m'],
    ['cvd_session', { value: 20000000, dir: 'above' }, 'session CVD above $20000000'],
    ['oi_spike', { pct: 3, window_min: 60, dir: 'up' }, 'OI up 3% / 60m'],
    ['funding_above', { rate: 0.05 }, 'funding ≥ 0.05%/8h'],
    ['funding_below', { rate: -0.02 }, 'funding ≤ -0.02%/8h'],
    ['whale', { notional: 1000000 }, 'print ≥ $1000000'],
    ['bar_delta', { tf_min: 5, value: 3000000, dir: 'any' }, '5m bar Δ any $3000000'],
    ['imbalance', { tf_min: 5, ratio: 4, min_vol: 0.5 }, '5m imbalance 4:1 ≥ 0.5'],
  ])('summarises %s', (kind, params, text) => {
    expect(kindSummary(kind, params)).toBe(text);
  });

  it('lists an unknown kind raw, without a summary', () => {
    expect(conditionText(rule({ kind: 'moon_phase', params: { x: 1 } }))).toEqual({ label: 'moon_phase' });
    expect(conditionText(rule())).toEqual({ label: 'Price crosses above', summary: 'price ↑ 65000' });
  });
});

describe('new rules', () => {
  it('starts from the kind defaults overlaid with the given values', () => {
    const r = newRule({ id: 'alX', symbol: 'ETHUSDT', kind: 'pct_change', values: { pct: 5 } });
    expect(r).toEqual({
      id: 'alX',
      symbol: 'ETHUSDT',
      kind: 'pct_change',
      enabled: true,
      once: true,
      cooldown_s: 60,
      params: { pct: 5, window_min: 60, dir: 'any' },
      note: '',
      last_fired: 0,
      fired_count: 0,
    });
  });

  it.each([
    ['no price, a view', undefined, VIEW, 64123.5],
    ['price 0, a view', 0, VIEW, 64123.5],
    ['no view', undefined, undefined, 0],
    ['a given price', 63000.25, VIEW, 63000.25],
  ])('price rule with %s', (_, price, view, expected) => {
    const values = price === undefined ? {} : { price };
    expect(newRule({ id: 'a', symbol: 'BTCUSDT', kind: 'price_below', values, view }).params).toEqual({ price: expected });
  });

  it.each([
    ['below the last price', 60000.06, VIEW, 'price_below', 60000.1],
    ['at the last price', 64123.456789, VIEW, 'price_above', 64123.5],
    ['above the last price', 70000, VIEW, 'price_above', 70000],
    ['without a view (last price 0, 2 decimals)', 1.23456, undefined, 'price_above', 1.23],
  ])('from the chart %s', (_, price, view, kind, rounded) => {
    expect(priceRuleAt(price, view)).toEqual({ kind, values: { price: rounded } });
  });

  it('from the chart without a price asks for a rise from the last price', () => {
    expect(priceRuleAt(undefined, VIEW)).toEqual({ kind: 'price_above', values: {} });
  });
});

describe('editor head changes', () => {
  it('a new price rule goes back to the plain defaults when its symbol changes', () => {
    const work = newRule({ id: 'a', symbol: 'BTCUSDT', kind: 'price_above', values: { price: 64000 } });
    work.symbol = 'ethusdt';
    applyHeadChange(work, undefined);
    expect(work.symbol).toBe('ETHUSDT');
    expect(work.params).toEqual({ price: 0 });
  });

  it('an edited rule gets its stored parameters back when its type is chosen again', () => {
    const stored = rule({ kind: 'whale', params: { notional: 250000 } });
    const work = copyRule(stored);
    work.kind = 'imbalance';
    applyHeadChange(work, stored);
    expect(work.params).toEqual({ tf_min: 5, ratio: 4, min_vol: 5 });
    work.kind = 'whale';
    applyHeadChange(work, stored);
    expect(work.params).toEqual({ notional: 250000 });
    // The working copy's parameters are its own: editing them leaves the stored rule alone.
    work.params['notional'] = 1;
    expect(stored.params).toEqual({ notional: 250000 });
  });

  it('keeps the parameters of a type the page does not know and still offers that type', () => {
    const stored = rule({ kind: 'moon_phase', params: { phase: 'full' } });
    const work = copyRule(stored);
    work.symbol = 'solusdt';
    applyHeadChange(work, stored);
    expect(work).toMatchObject({ symbol: 'SOLUSDT', params: { phase: 'full' } });
    expect(typeOptions('moon_phase').at(-1)).toEqual({ v: 'moon_phase', l: 'moon_phase' });
    expect(typeOptions('whale')).toHaveLength(ALERT_KINDS.length);
  });
});

describe('checks before saving', () => {
  it('accepts every kind with its defaults once the price is set', () => {
    for (const k of ALERT_KINDS) {
      const r = newRule({ id: 'a', symbol: 'BTCUSDT', kind: k.kind, values: { price: 1 } });
      expect(ruleProblems(r), k.kind).toEqual([]);
    }
  });

  it.each<[string, Partial<AlertRule>, string]>([
    ['a symbol with a dash', { symbol: 'BTC-USDT' }, 'Symbol'],
    ['a lower-case symbol', { symbol: 'btcusdt' }, 'Symbol'],
    ['an empty symbol', { symbol: '' }, 'Symbol'],
    ['a 33-character symbol', { symbol: 'A'.repeat(33) }, 'Symbol'],
    ['an unknown kind', { kind: 'moon_phase' }, 'Unknown alert type: moon_phase'],
    ['a price of 0', { params: { price: 0 } }, 'Price: must be above 0'],
    ['a negative price', { params: { price: -5 } }, 'Price: must be above 0'],
    ['a missing price', { params: {} }, 'Price: a number is needed'],
    ['a price that is not a number', { params: { price: '12 ' } }, 'Price: a number is needed'],
    ['a whale of no size', { kind: 'whale', params: { notional: 0 } }, 'Single trade USD: must be above 0'],
    ['a window of 0', { kind: 'pct_change', params: { pct: 2, window_min: 0, dir: 'up' } }, 'Window (min): must be above 0'],
    ['an unknown direction', { kind: 'oi_spike', params: { pct: 2, window_min: 5, dir: 'sideways' } }, 'Direction: one of any, up, down'],
    ['a negative minimum volume', { kind: 'imbalance', params: { tf_min: 5, ratio: 3, min_vol: -1 } }, 'Min volume (base): must not be negative'],
    ['a cooldown of 0', { cooldown_s: 0 }, 'Cooldown'],
    ['a cooldown of half a second', { cooldown_s: 0.5 }, 'Cooldown'],
    ['a cooldown in fractions', { cooldown_s: 1.5 }, 'Cooldown'],
  ])('refuses %s', (_, over, problem) => {
    const problems = ruleProblems(rule(over));
    expect(problems).toHaveLength(1);
    expect(problems[0]).toContain(problem);
  });

  it.each<[string, Partial<AlertRule>]>([
    ['a signed delta level', { kind: 'delta_window', params: { value: -1000000, window_min: 15, dir: 'below' } }],
    ['a negative funding rate', { kind: 'funding_below', params: { rate: -0.02 } }],
    ['a number given as text', { params: { price: '1.5' } }],
    ['no minimum volume', { kind: 'imbalance', params: { tf_min: 5, ratio: 3, min_vol: 0 } }],
    ['a cooldown of one second', { cooldown_s: 1 }],
  ])('accepts %s', (_, over) => {
    expect(ruleProblems(rule(over))).toEqual([]);
  });
});

describe('list texts', () => {
  it('mode and fired columns', () => {
    expect(modeText(rule())).toBe('one-shot');
    expect(modeText(rule({ once: false, cooldown_s: 300 }))).toBe('repeat / 300s');
    const at = (ms: number) => `t${ms}`;
    expect(firedText(rule(), at)).toBe('—');
    expect(firedText(rule({ fired_count: 3, last_fired: 1700000000000 }), at)).toBe('3× · t1700000000000');
  });

  it('shows what a reply holds and skips what it cannot show', () => {
    expect(listedRules([rule(), null, 5, { symbol: 'X' }, [1]]).map((r) => r.id)).toEqual(['al1']);
    expect(listedRules({ rules: [] })).toEqual([]);
    expect(logRows([{ id: 'a', msg: 'BTCUSDT crossed above 1 (now 2)', ts: 5 }, 'junk', { ts: 'x', msg: 7 }])).toEqual([
      { ts: 5, msg: 'BTCUSDT crossed above 1 (now 2)' },
      { ts: undefined, msg: '' },
      { ts: undefined, msg: '' },
    ]);
    expect(logRows(null)).toEqual([]);
  });
});

describe('times of the list and the log', () => {
  it.each([
    ['UTC', '00:05:09', "Fri 2 Jan '26  00:05:09"],
    ['America/New_York', '19:05:09', "Thu 1 Jan '26  19:05:09"],
  ])('in the page zone %s, on the 24-hour clock and in the page date form', (tz, clock, date) => {
    const t = Date.UTC(2026, 0, 2, 0, 5, 9);
    expect(firedTimeText(t, tz)).toBe(clock);
    expect(logDateText(t, tz)).toBe(date);
  });
});
