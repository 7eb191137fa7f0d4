import { describe, expect, it } from 'vitest';

import type { UnlockCoin } from './api';
import { dayMs } from './helpers';
import {
  askLatest,
  gridStep,
  gridValues,
  legendText,
  marketEnd,
  marketX,
  nextChips,
  panelRange,
  pathLines,
  Requests,
  searchCandidates,
  type CoinView,
  type PathLine,
} from './past_model';

const coin = (c: string, name: string, symbol = '', next: number | null = null): UnlockCoin => ({
  slug: c.toLowerCase(),
  coin: c,
  name,
  symbol,
  next,
  last: null,
});

describe('searchCandidates', () => {
  const coins = [
    coin('ARBX', 'Arbx Protocol', 'ARBXUSDT'),
    coin('GARB', 'Garbage Arbiter', ''),
    coin('ARB', 'Arbitrum', ''),
    coin('AR', 'Arweave', 'ARUSDT'),
    coin('XARB', 'Xarb', 'XARBUSDT'),
  ];

  it('lists the coin equal to the text first, then coins with a perpetual, then shorter ones', () => {
    expect(searchCandidates(coins, ' $Arb ').map((c) => c.coin)).toEqual(['ARB', 'ARBX', 'XARB', 'GARB']);
  });

  it('offers nothing for a blank text and at most twelve', () => {
    expect(searchCandidates(coins, '  ')).toEqual([]);
    expect(searchCandidates(coins, '$')).toEqual([]);
    const many = Array.from({ length: 20 }, (_, i) => coin(`A${i}`, 'x'));
    expect(searchCandidates(many, 'a')).toHaveLength(12);
  });

  it('offers the next-unlock chips only for coins with a perpetual, soonest first', () => {
    const list = [coin('A', 'a', 'AUSDT', 30), coin('B', 'b', '', 10), coin('C', 'c', 'CUSDT', 20), coin('D', 'd', 'DUSDT', null)];
    expect(nextChips(list).map((c) => c.coin)).toEqual(['C', 'A']);
  });
});

describe('askLatest', () => {
  it('draws a late answer for an earlier coin not at all', async () => {
    const reqs = new Requests();
    const drawn: string[] = [];
    let answerA!: (v: string) => void;
    let answerB!: (v: string) => void;
    askLatest(reqs, () => new Promise<string>((r) => (answerA = r)), (v) => drawn.push(v), () => drawn.push('error'));
    askLatest(reqs, () => new Promise<string>((r) => (answerB = r)), (v) => drawn.push(v), () => drawn.push('error'));
    answerB('B');
    answerA('A');
    await new Promise((r) => setTimeout(r, 0));
    expect(drawn).toEqual(['B']);
  });

  it('drops everything pending once the card is gone, failures too', async () => {
    const reqs = new Requests();
    const drawn: string[] = [];
    let fail!: (e: Error) => void;
    askLatest(reqs, () => new Promise<string>((_, reject) => (fail = reject)), (v) => drawn.push(v), () => drawn.push('error'));
    reqs.drop();
    fail(new Error('late'));
    await new Promise((r) => setTimeout(r, 0));
    expect(drawn).toEqual([]);
  });
});

describe('the market chart', () => {
  const now = Date.UTC(2026, 0, 20, 12);
  it.each([
    ['10 days ahead: half a day after it', now + 10 * dayMs, now + 10 * dayMs + dayMs / 2],
    ['exactly 14 days ahead: still stretched', now + 14 * dayMs, now + 14.5 * dayMs],
    ['20 days ahead: ends at now', now + 20 * dayMs, now],
    ['no next unlock: ends at now', null, now],
  ])('ends %s', (_what, next, end) => {
    expect(marketEnd({ next, now })).toBe(end);
  });

  it('maps the span onto the plot between the margins', () => {
    const from = now - 2_577_600_000;
    const x = marketX({ from }, now, 1000);
    expect(x(from)).toBe(8);
    expect(x(now)).toBe(1000 - 66);
  });

  it('ranges a panel over its values and reference with 8 % more each side', () => {
    const r = panelRange([1.5, 2.5], 1);
    expect([r.lo, r.hi]).toEqual([1, 2.5]);
    expect(r.drawLo).toBeCloseTo(0.88, 12);
    expect(r.drawHi).toBeCloseTo(2.62, 12);
    expect(panelRange([], null)).toMatchObject({ lo: 0, hi: 1 });
    const flat = panelRange([3, 3], null);
    expect(flat.drawHi - flat.drawLo).toBeCloseTo(2e-6 * 1.16, 12);
  });
});

describe('the price-path chart', () => {
  const line = (pts: [number, number][], now = false): PathLine => ({ label: 'x', colour: '#fff', width: 1.6, dash: null, pts, now });

  it('gives the value at the unlock day and the change from there to the last point', () => {
    // 10 % up into the day, then from 110 to 99: -10 %.
    expect(legendText(line([[-14, 0], [0, 10], [15, -1]]))).toBe('+10.0% in the 14 days before · -10.0% in the 14 days after');
    expect(legendText(line([[-14, 0], [0, -2.5]]))).toBe('-2.5% in the 14 days before');
    expect(legendText(line([[-14, 0], [-13, 4], [1, 3]]))).toBe('');
    expect(legendText(line([[-14, 0], [-3, 2.25]], true))).toBe('so far +2.3%');
  });

  it.each([
    [-5, 5, 5, [-5, 0, 5]],
    [-5, 20, 5, [-5, 0, 5, 10, 15, 20]],
    [-12, 30, 10, [-10, 0, 10, 20, 30]],
    [-5, 61, 15, [0, 15, 30, 45, 60]],
    [-40, 90, 30, [-30, 0, 30, 60, 90]],
  ])('from %d to %d has a grid step of %d', (lo, hi, step, values) => {
    expect(gridStep(lo, hi)).toBe(step);
    expect(gridValues(lo, hi)).toEqual(values);
  });

  it('draws the newest paths in their colours and the now line dashed', () => {
    const v = {
      paths: [
        { ts: Date.UTC(2025, 2, 5), pct_circ: 1, pts: [] },
        { ts: Date.UTC(2025, 1, 5), pct_circ: 1, pts: [] },
      ],
      now_path: { ts: Date.UTC(2026, 0, 25), pts: [] },
    } as unknown as CoinView;
    expect(pathLines(v).map((l) => [l.label, l.colour, l.width, l.dash])).toEqual([
      ['5 Mar 2025', '#62d2f0', 1.6, null],
      ['5 Feb 2025', '#f5c451', 1.6, null],
      ['now → 25 Jan 2026', 'var(--text)', 2.4, '5 4'],
    ]);
  });
});
