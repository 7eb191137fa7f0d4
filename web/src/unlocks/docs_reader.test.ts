import { describe, expect, it } from 'vitest';
import { groupHow, launchText, scanLine, tabsOf, waitingText, type DocGroup, type DocRow } from './docs_reader';

const row = (over: Partial<DocRow>): DocRow => ({
  coin: 'ABC',
  name: 'Abc',
  symbol: '',
  total: 0,
  stage: '',
  note: '',
  status: '',
  review_note: '',
  user_urls: [],
  waiting: false,
  schedule: null,
  tge: null,
  source: '',
  upcoming: [],
  n_upcoming: 0,
  ...over,
});

const group = (over: Partial<DocGroup>): DocGroup => ({
  name: 'Team',
  category: 'insiders',
  share_pct: null,
  tokens: null,
  at_tge_pct: 0,
  cliff_months: 0,
  cliff_release_pct: 0,
  vesting: '',
  vest_months: 0,
  start_date: null,
  quote: '',
  ...over,
});

describe('docs reader', () => {
  it.each([
    [{ stage: 'none', status: 'no' }, ['none', 'no']],
    [{ stage: 'read', status: 'ok' }, ['ok']],
    [{ stage: 'read', status: '' }, ['review']],
    [{ stage: 'queued', waiting: true }, ['waiting', 'queued']],
    [{ stage: 'read', waiting: true, status: '' }, ['review']],
    [{ stage: 'no_gecko' }, ['full']],
    [{ stage: 'error' }, ['nodocs']],
  ])('lists %o under %o', (over, tabs) => {
    expect(tabsOf(row(over))).toEqual(tabs);
  });

  it.each([
    [{ at_tge_pct: 10, cliff_months: 12, vesting: 'monthly', vest_months: 24 }, '10% at TGE, 12-month cliff, then monthly over 24 months'],
    [{ vesting: 'none' }, 'no cliff, rest at cliff end'],
    [{ cliff_months: 1.5, cliff_release_pct: 3.333, vesting: 'weird', vest_months: 6 }, '1.5-month cliff, 3.33% at cliff end, then weird over 6 months'],
    [{ vesting: 'unknown', start_date: '2025-01-01' }, 'no cliff, not stated (from 2025-01-01)'],
    [{ vesting: 'odd' }, 'no cliff'],
  ])('describes %o', (over, text) => {
    expect(groupHow(group(over))).toBe(text);
  });

  it('writes the scan line and the waiting step', () => {
    expect(scanLine({ phase: 'find', done: 3, total: 40, coin: 'ABC', note: '' })).toBe('Finding docs · 3/40 · $ABC');
    expect(scanLine({ phase: 'find', done: 0, total: 0, coin: '', note: 'waiting for Binance prices' })).toBe('waiting for Binance prices');
    expect(waitingText(1)).toBe('1 coin waiting: in your AI assistant, type ');
    expect(waitingText(2)).toBe('2 coins waiting: in your AI assistant, type ');
    expect(waitingText(0)).toBe('Nothing waiting. After step 1, in your AI assistant type ');
  });

  it('says where the launch date comes from', () => {
    const s = { found: true, tge_date: '2024-05-01', total_supply: null, groups: [], notes: '' };
    expect(launchText(row({ tge: '2025-01-02', schedule: s }))).toBe('Launch (TGE): 2025-01-02 (typed by you) · total supply ?');
    expect(launchText(row({ tge: '2025-01-02', review_note: 'checked', schedule: s, total: 1e9 }))).toMatch(/^Launch \(TGE\): 2025-01-02 \(set at review\) · total supply .+ \(CoinGecko\)$/);
    expect(launchText(row({ schedule: { ...s, tge_date: null } }))).toBe('Launch (TGE): not in the docs · total supply ?');
  });
});
