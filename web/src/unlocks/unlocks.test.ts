import { describe, expect, it } from 'vitest';

import {
  dayMs,
  entryFromForm,
  fmtCircPct,
  fmtCountdown,
  knownUsd,
  mergeRows,
  parseAmount,
  parseShare,
  selectRows,
  UNLOCK_DEFAULTS,
  type UnlockForm,
  type UnlockRow,
  type UnlockSnapshot,
} from './helpers';
import { makeUnlocksStore, UNLOCKS_POLL_MS } from './store';

const NOW = Date.UTC(2026, 0, 10, 12);

function row(over: Partial<UnlockRow>): UnlockRow {
  return {
    id: 'x:1',
    ts: NOW + dayMs,
    name: 'Project',
    coin: 'ABC',
    symbol: 'ABCUSDT',
    tokens: 1000,
    price: 1,
    usd: 2_000_000,
    pct_circ: 2,
    insider_pct: 50,
    allocs: [],
    since_pct: null,
    url: '',
    slug: 'abc',
    manual: false,
    docs: false,
    ...over,
  };
}
const snap = (items: UnlockRow[], ok = true): UnlockSnapshot => ({ items, updated: NOW, ok, note: ok ? '3 coins' : 'DefiLlama did not answer' });

describe('amounts and formats', () => {
  it.each([
    ['169.86M', 169_860_000],
    ['1,200,000', 1_200_000],
    ['2.5 b', 2_500_000_000],
    ['.5k', 500],
    [' 42 ', 42],
    ['1_000', 1000],
  ])('parseAmount(%s)', (text, want) => expect(parseAmount(text)).toBeCloseTo(want, 6));
  it.each(['0k', '5x', '', '1.', '1.2.3', 'k', '-5'])('parseAmount(%s) is not a number', (text) => expect(parseAmount(text)).toBeNaN());

  it.each([
    [NOW - 30_000, '1m ago'],
    [NOW + 26 * 3_600_000, 'in 1d 2h'],
    [NOW + 90 * 60_000, 'in 1h 30m'],
    [NOW + 5 * 60_000, 'in 5m'],
    [NOW - 3 * dayMs, '3d 0h ago'],
  ])('fmtCountdown(%d)', (ts, want) => expect(fmtCountdown(ts, NOW)).toBe(want));

  it('fmtCircPct', () => {
    expect(fmtCircPct(0.004)).toBe('<0.01%');
    expect(fmtCircPct(0.01)).toBe('0.01%');
    expect(fmtCircPct(12.345)).toBe('12.35%');
  });

  it('mergeRows sums two unlocks of one day into the earlier one', () => {
    const a = row({ ts: NOW + 5000, tokens: 100, usd: 10, pct_circ: 1, insider_pct: 100, allocs: [{ to: 'A', cat: 'insiders', cat_name: '', tokens: 100, usd: 10 }] });
    const b = row({ ts: NOW + 1000, tokens: 300, usd: 30, pct_circ: null, insider_pct: 0, allocs: [{ to: 'B', cat: 'airdrop', cat_name: '', tokens: 300, usd: 30 }] });
    const m = mergeRows(a, b);
    expect([m.ts, m.tokens, m.usd, m.pct_circ, m.insider_pct]).toEqual([NOW + 1000, 400, 40, 1, 25]);
    expect(m.allocs.map((x) => x.to)).toEqual(['A', 'B']);
    expect(mergeRows(a, { ...b, pct_circ: 2 }).pct_circ).toBe(3);
  });
});

describe('the card rows', () => {
  const settings = { ...UNLOCK_DEFAULTS };
  const ids = (sel: ReturnType<typeof selectRows>) => sel.days.flatMap((d) => d.rows.map((r) => r.id));

  it.each([
    ['upcoming 7 days, big, Binance', {}, '', ['soon', 'week']],
    ['90 days', { uWin: 90 }, '', ['soon', 'week', 'far']],
    ['past 30 days, newest first', { uPast: true, uWin: 30 }, '', ['recent', 'month']],
    ['without Binance futures', { uBinance: false }, '', ['soon', 'unlisted', 'week']],
    ['small ones too', { uBig2: false }, '', ['soon', 'small', 'arb-soon', 'week']],
    ['a null share is never big', { uBig2: true, uBinance: false, uBigPct: 0.5 }, '', ['soon', 'unlisted', 'week']],
    ['the minimum value', { uBig2: false, uMin: 1_500_000 }, '', ['soon', 'week']],
    ['$arb turns the filters off', {}, '$arb', ['arb-soon', 'arb-far']],
    ['a name word', {}, 'coin', ['arb-far']],
    ['past side of a search', { uPast: true, uWin: 7 }, 'arb', ['arb-old']],
  ] as const)('%s', (_what, over, search, want) => {
    const items = [
      row({ id: 'soon', ts: NOW + 3_600_000 }),
      row({ id: 'small', ts: NOW + 2 * dayMs, usd: 1000, coin: 'SML', symbol: 'SMLUSDT' }),
      row({ id: 'unlisted', ts: NOW + 2 * dayMs + 1, symbol: '', coin: 'UNL' }),
      row({ id: 'nulls', ts: NOW + 2 * dayMs + 2, pct_circ: null, symbol: '', coin: 'NUL' }),
      row({ id: 'week', ts: NOW + 7 * dayMs, coin: 'WEEK', symbol: 'WEEKUSDT' }),
      row({ id: 'far', ts: NOW + 60 * dayMs, coin: 'FAR', symbol: 'FARUSDT' }),
      row({ id: 'arb-soon', ts: NOW + 2 * dayMs + 3, coin: 'ARB', symbol: 'ARBUSDT', name: 'Arbitrum', usd: 1 }),
      row({ id: 'arb-far', ts: NOW + 200 * dayMs, coin: 'XYZ', symbol: '', name: 'Big arbiter coin' }),
      row({ id: 'arb-old', ts: NOW - 100 * dayMs, coin: 'ARB', symbol: 'ARBUSDT', name: 'Arbitrum' }),
      row({ id: 'recent', ts: NOW - dayMs }),
      row({ id: 'month', ts: NOW - 29 * dayMs, coin: 'MON', symbol: 'MONUSDT' }),
    ];
    const sel = selectRows(snap(items), { ...settings, ...over }, search, NOW, 'UTC');
    expect(ids(sel)).toEqual(want);
    if (search) expect(sel.summary.endsWith(', filters off')).toBe(true);
  });

  it('groups by day, merges a coin twice in a day, and sums up', () => {
    const items = [row({ id: 'a', ts: NOW + 3_600_000 }), row({ id: 'b', ts: NOW + 1_800_000 }), row({ id: 'c', ts: NOW + dayMs, coin: 'C', symbol: 'CUSDT' })];
    const sel = selectRows(snap(items), settings, '', NOW, 'UTC');
    expect(sel.days.map((d) => [d.key, d.rows.length])).toEqual([
      ['2026-01-10', 1],
      ['2026-01-11', 1],
    ]);
    expect(sel.days[0]!.rows[0]!.tokens).toBe(2000);
    expect(sel.summary).toBe('2 unlocks · $6.00M · 2 big');
  });

  it.each([
    [snap([]), '', "No unlocks in this window"],
    [snap([], false), '', "Loading DefiLlama's unlock data… (DefiLlama did not answer)"],
    [snap([row({ ts: NOW - dayMs })]), '', 'No unlocks match the filters'],
    [snap([]), 'zzz', 'No upcoming unlocks for "zzz" (try Past, or the Past unlocks widget for the full history)'],
  ] as const)('empty texts', (s, search, want) => {
    const sel = selectRows(s, settings, search, NOW, 'UTC');
    expect([sel.summary, sel.empty]).toEqual(['', want]);
  });
});

describe('the Your unlocks form', () => {
  const form = (over: Partial<UnlockForm>): UnlockForm => ({
    ticker: 'ALLO',
    name: '',
    date: '2026-03-01',
    time: '00:00',
    tokens: '169.86M',
    circ: '',
    recipients: [{ name: 'Private Investors', cat: 'privateSale', share: '12,5' }],
    ...over,
  });
  it('reads shares with a comma and times as UTC', () => {
    const made = entryFromForm(form({ time: '08:30' }), '');
    if (!('entry' in made)) throw new Error(made.error);
    expect(made.entry).toMatchObject({ coin: 'ALLO', ts: Date.UTC(2026, 2, 1, 8, 30), circ: 0 });
    expect(made.entry.tokens).toBeCloseTo(169_860_000, 3);
    expect(made.entry.allocs.map((a) => [a.to, a.cat])).toEqual([['Private Investors', 'privateSale']]);
    expect(made.entry.allocs[0]!.tokens).toBeCloseTo(21_232_500, 3);
    expect(parseShare('12,5 %')).toBe(12.5);
  });
  it.each([
    [{ ticker: ' ' }, 'Enter the ticker'],
    [{ date: '' }, 'Pick the unlock date'],
    [{ tokens: '0k' }, 'Enter the token amount, e.g. 169.86M'],
    [{ circ: 'lots' }, 'Circulating supply: a number like 255M, or leave it empty'],
    [{ recipients: [{ name: 'Team', cat: 'insiders', share: '0' }] }, 'Recipient "Team": give its share of the unlock in %'],
    [{ recipients: [{ name: 'Team', cat: 'insiders', share: '120' }] }, 'Recipient "Team": give its share of the unlock in %'],
    [{ recipients: [{ name: '', cat: 'insiders', share: 'ten' }] }, 'Recipient "Team / insiders": give its share of the unlock in %'],
  ] as const)('%o stops with its message', (over, want) => {
    expect(entryFromForm(form(over as Partial<UnlockForm>), '')).toEqual({ error: want });
  });
  it('skips empty recipient rows', () => {
    const made = entryFromForm(form({ recipients: [{ name: ' ', cat: 'insiders', share: '' }] }), 'id-1');
    expect('entry' in made && [made.entry.id, made.entry.allocs]).toEqual(['id-1', []]);
  });
});

describe('the unlocks store', () => {
  it('fetches at once, every minute while subscribed and visible, and on "unlocks"', async () => {
    const calls: string[] = [];
    const h: { tick?: (() => void) | undefined; event?: () => void } = {};
    let visible = true;
    let answer: unknown = snap([]);
    const store = makeUnlocksStore({
      invoke: async (cmd) => {
        calls.push(cmd);
        if (answer instanceof Error) throw answer;
        return answer;
      },
      listen: async (_e, handler) => {
        h.event = () => handler({});
      },
      visible: () => visible,
      setInterval: (fn, ms) => {
        expect(ms).toBe(UNLOCKS_POLL_MS);
        h.tick = fn;
        return 1;
      },
      clearInterval: () => (h.tick = undefined),
    });
    const got: UnlockSnapshot[] = [];
    const flush = () => new Promise((r) => setTimeout(r, 0));
    const off = store.onUnlocks((s) => got.push(s));
    await flush();
    expect(calls).toEqual(['feeds_unlocks']);
    expect(got.length).toBe(1);
    const late: UnlockSnapshot[] = [];
    const off2 = store.onUnlocks((s) => late.push(s));
    expect(late.length).toBe(1);
    visible = false;
    h.tick!();
    expect(calls.length).toBe(1);
    visible = true;
    answer = new Error('down');
    h.tick!();
    await flush();
    expect(calls.length).toBe(2);
    expect(store.current()).toEqual(snap([]));
    answer = snap([row({})]);
    h.event!();
    await flush();
    expect(got.length).toBe(2);
    off();
    off2();
    expect(h.tick).toBeUndefined();
  });
});

describe('the dollar value of an unlock', () => {
  it.each([
    [{ usd: 73_600_000, price: 18.4 }, 73_600_000],
    // A coin without a price answers 0: unknown, not worth $0.
    [{ usd: 0, price: 0 }, null],
    [{ usd: null, price: 0.25 }, null],
    [{ usd: Number.NaN, price: 1 }, null],
    [{ usd: 5, price: null }, null],
  ])('%o gives %s', (row, want) => expect(knownUsd(row)).toBe(want));
});
