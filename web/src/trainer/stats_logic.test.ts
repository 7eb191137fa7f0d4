import { describe, expect, it } from 'vitest';

import { historyBarsFrom, horizonFrom, overrideList, recorderCfg, simFields, simFromFields, simProblem } from './settings_logic';
import { DEFAULT_SIM } from './plan_logic';
import { barPercent, optionsHint, packConfirmText, packModeText, packStatusText, recorderText, type PackStatus } from './status_logic';
import { equityCurve, histogram, isEmpty, phoneExport, rText, rateText } from './stats_logic';

describe('statistics', () => {
  it('shows only the empty note with neither trades nor passes', () => {
    expect(isEmpty({ stats: { count: 0 } as never, no_trade: { count: 0 } as never })).toBe(true);
    expect(isEmpty({ stats: { count: 2 } as never, no_trade: { count: 0 } as never })).toBe(false);
    expect(isEmpty({ stats: { count: 0 } as never, no_trade: { count: 1 } as never })).toBe(false);
  });
  it('draws 16 bars of width 424 / 16 with the 0R line at 30 + 6 w', () => {
    const buckets = Array.from({ length: 16 }, (_, i) => ({ lo: -3 + i * 0.5, hi: -2.5 + i * 0.5, count: i === 8 ? 1 : 0 }));
    const h = histogram(buckets);
    expect(h.bars).toHaveLength(16);
    expect(h.w).toBe(26.5);
    expect(h.zeroX).toBe(30 + 6 * 26.5);
    expect(h.bars[8]).toMatchObject({ y: 8, h: 166, w: 24.5, win: true, tip: '+1.0R to +1.5R: 1 trade' });
    expect(h.bars[0]).toMatchObject({ h: 0, win: false, tip: '-3.0R to -2.5R: 0 trades' });
  });
  it('labels the grid lines with their counts, a half included', () => {
    const labels = (top: number) => histogram([{ lo: 0, hi: 0.5, count: top }]).grid.map((g) => g.label);
    expect([labels(0), labels(1), labels(4)]).toEqual([['0', '0.5', '1'], ['0', '0.5', '1'], ['0', '2', '4']]);
  });
  it('one trade draws a curve from 0 with one dot', () => {
    const c = equityCurve([1.5]);
    expect(c.xy).toHaveLength(2);
    expect(c.xy[0]).toEqual([34, 178]);
    expect(c.xy[1]).toEqual([452, 8]);
    expect(c.dots).toEqual([{ x: 452, y: 8, r: 3, tip: 'Trade 1: +1.50R cumulative' }]);
    // a flat range is widened by half an R each way
    expect(equityCurve([0.2]).grid.map((g) => g.label)).toEqual(['-0.5', '0.1', '0.7']);
  });
  it('signs R and writes rates, a dash for none', () => {
    expect([rText(1.5), rText(-0.75), rText(12.34, 1), rText(null)]).toEqual(['+1.50R', '-0.75R', '+12.3R', '–']);
    expect([rateText(0.456), rateText(null)]).toEqual(['46%', '–']);
  });
});

describe('settings conversions', () => {
  const fields = { maker: '0.01', taker: '0.06', slip: '2', slipShit: '8', account: '10000', risk: '2', slFirst: true };
  it('turns % and bps into fractions, with fallbacks for empty fields only', () => {
    const sim = simFromFields(fields);
    expect(sim.maker_fee).toBeCloseTo(0.0001, 12);
    expect(sim.risk_pct).toBe(2);
    expect(simFromFields({ ...fields, maker: '' }).maker_fee).toBe(0.0002);
    expect(simFromFields({ ...fields, maker: '0' }).maker_fee).toBe(0);
    expect(simFromFields({ ...fields, slip: 'x', account: '0', risk: '0' })).toMatchObject({ slippage: 0.0002, account: 1, risk_pct: 0.01 });
    expect(simFields(DEFAULT_SIM)).toMatchObject({ maker: '0.02', taker: '0.06', slip: '2', slipShit: '8' });
  });
  it('refuses simulation settings the backend would replace by a default', () => {
    const fields = simFields(DEFAULT_SIM);
    expect(simProblem(fields)).toBeNull();
    // A maker rebate is taken.
    expect(simProblem({ ...fields, maker: '-0.01' })).toBeNull();
    expect(simProblem({ ...fields, maker: '-10' })).toMatch(/^Maker fee/);
    expect(simProblem({ ...fields, taker: '10' })).toMatch(/^Taker fee/);
    expect(simProblem({ ...fields, taker: '-0.01' })).toMatch(/^Taker fee/);
    expect(simProblem({ ...fields, slipShit: '1000' })).toMatch(/^Slippage/);
    expect(simProblem({ ...fields, risk: '101' })).toMatch(/^Risk per trade/);
    expect(simProblem({ ...fields, account: '-5' })).toMatch(/^Account size/);
    expect(simProblem({ ...fields, risk: '1e' })).toMatch(/must be a number/);
  });
  it('clamps history bars and the horizon', () => {
    expect([historyBarsFrom(''), historyBarsFrom('0'), historyBarsFrom('10'), historyBarsFrom('9000'), historyBarsFrom('750'), historyBarsFrom('120.5'), historyBarsFrom('749.4')]).toEqual([500, 500, 50, 5000, 750, 121, 749]);
    expect([horizonFrom(''), horizonFrom('0'), horizonFrom('99'), horizonFrom('7.6')]).toEqual([14, 1, 60, 8]);
  });
  it('sends "Every (minutes)" 0 as 1 and "Keep snapshots" 0 as 0', () => {
    expect(recorderCfg({ enabled: true, minutes: '0', volume: '', coins: '', days: '0' })).toEqual({
      enabled: true,
      interval_min: 1,
      min_volume: 5000000,
      max_coins: 150,
      concurrency: 8,
      retention_days: 0,
    });
  });
  it('rounds typed fractions of the recorder counts', () => {
    expect(recorderCfg({ enabled: false, minutes: '2.6', volume: '1.5', coins: '10.4', days: '1.5' })).toMatchObject({
      interval_min: 3,
      min_volume: 1.5,
      max_coins: 10,
      retention_days: 2,
    });
  });
  it('reads the majors override', () => {
    expect(overrideList('  ')).toBeNull();
    expect(overrideList('sol, avax  ,btc')).toEqual(['sol', 'avax', 'btc']);
  });
});

describe('status texts', () => {
  const pack = (bytes: number): PackStatus => ({
    progress: { running: true, majors: { downloaded: 3, target: 2 }, shitcoins: { downloaded: 1, target: 4 }, failures: 1, last_error: 'HTTP 500' },
    majors: { total: 5, unused: 2 },
    shitcoins: { total: 1, unused: 1 },
    db_bytes: bytes,
    offline: false,
  });
  it('writes the pack status in MB or GB', () => {
    expect(packStatusText(pack(12_400_000))).toBe(
      'In the pack: 5 majors (2 unused), 1 shitcoins (1 unused). Database: 12 MB. Downloading… 1 case(s) failed and were replaced. HTTP 500',
    );
    expect(packStatusText(pack(2_345_000_000))).toContain('Database: 2.35 GB.');
    expect([barPercent({ downloaded: 3, target: 2 }), barPercent({ downloaded: 1, target: 4 }), barPercent({ downloaded: 1, target: 0 })]).toEqual([100, 25, 0]);
  });
  it('ends each mode line with its final word once it has one', () => {
    expect([
      packModeText('Majors', { downloaded: 3, target: 100 }),
      packModeText('Majors', { downloaded: 100, target: 100, end: 'done' }),
      packModeText('Shitcoins', { downloaded: 4, target: 100, end: 'gave up: 25 failures, the last: Invalid symbol.' }),
      packModeText('Shitcoins', { downloaded: 1, target: 100, end: 'cancelled' }),
    ]).toEqual(['Majors: 3/100', 'Majors: 100/100, done', 'Shitcoins: 4/100, gave up: 25 failures, the last: Invalid symbol.', 'Shitcoins: 1/100, cancelled']);
  });
  it('asks before a download of a gigabyte or more, with its expected size', () => {
    expect(packConfirmText(100, 100)).toBe(
      'Download 100 majors and 100 shitcoin cases? Expect about 3.50 GB on disk (about 10 MB per majors case, roughly 25 MB per shitcoin case). Finished cases are kept if you cancel.',
    );
    expect(packConfirmText(0, 40)).toContain('Expect about 1.00 GB');
    expect([packConfirmText(99, 0), packConfirmText(2, 0), packConfirmText(0, 0)]).toEqual([null, null, null]);
  });
  it('downloads the files a phone was sent and names those left on the computer', () => {
    const got: string[] = [];
    const text = phoneExport('Exported', '', [{ name: 'a.csv', text: 'x' }, { name: 'b.csv', text: null }, { name: 'c.csv', text: '' }], (name) => got.push(name));
    expect(got).toEqual(['a.csv', 'c.csv']);
    expect(text.split('\n')).toEqual([
      "Exported to this phone's downloads (a copy is in the computer's Downloads folder):",
      'a.csv',
      'c.csv',
      "Not sent to the phone (too large), in the computer's Downloads folder:",
      'b.csv',
    ]);
  });
  it('gives the hint by the data required', () => {
    expect(optionsHint(['mcap'], null)).toBe('≈ last 12 months (CoinGecko free tier)');
    expect(optionsHint([], null)).toBe('full listing history (those metrics will show as missing)');
    expect(optionsHint(['oi', 'mcap'], { snapshots: 10, coins: 4, first_ts: Date.UTC(2026, 10, 2), last_ts: null })).toBe(
      '≈ last 28 days (Binance history limit) + recorded windows (4 coins since 2026-11-02)',
    );
  });
  it('writes the recorder status', () => {
    const text = recorderText({
      status: { running: true, owner: 'app-1', here: true, last_cycle: { written: 40, eligible: 42, started_ms: 0, finished_ms: 12600 }, last_error: 'timeout' },
      stats: { snapshots: 12345, coins: 40, first_ts: Date.UTC(2026, 10, 2), last_ts: Date.UTC(2026, 11, 16) },
      cfg: { enabled: true, interval_min: 5, min_volume: 0, max_coins: 150, retention_days: 90 },
    });
    expect(text).toBe('Recorder running here; last cycle 40/42 coins in 13s; last error: timeout. Stored: 12,345 snapshots, 40 coins, 2026-11-02 to 2026-12-16');
    expect(recorderText({ status: { running: false }, stats: { snapshots: 0, coins: 0, first_ts: null, last_ts: null }, cfg: {} as never })).toBe(
      'Recorder not running. Stored: 0 snapshots, 0 coins, – to –',
    );
    const empty = { snapshots: 0, coins: 0, first_ts: null, last_ts: null };
    const state = (status: Parameters<typeof recorderText>[0]['status']) => recorderText({ status, stats: empty, cfg: {} as never }).split('.')[0];
    expect([
      state({ running: true, owner: 'app-32700', here: false }),
      state({ running: true, owner: 'app-32700' }),
      state({ running: false, owner: 'app-32700', here: false }),
    ]).toEqual([
      'Recorder held by another copy of the application (it records for this one too; close that copy to record from here)',
      'Recorder running',
      'Recorder not running',
    ]);
  });
});
