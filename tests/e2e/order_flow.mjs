// End-to-end tests of the order-flow and positioning commands: the real binary in browser mode with
// Binance pointed at the fake venue process, trades pushed through the fake's stream, and CVD, TPO,
// profiles, bar statistics, positioning and the funding curve called from headless Chromium through
// the page's backendApi wrappers.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/order_flow.mjs
import { join } from 'node:path';

import { App, callApi, check, equal, eventually, finishMarketRun, guardRun, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('order_flow');
const app = new App(bin, dataDir, env);
guardRun('e2e order_flow', 90, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const api = (name, ...args) => callApi(page, name, ...args);

const keys = (o) => Object.keys(o ?? {}).sort();
const MIN = 60_000;
const HOUR = 60 * MIN;
const ALL = 65535;
let now;
let from;
let to;

const tests = [
  [
    'trades pushed to the watched symbol reach its flow',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      equal((await api('addSymbol', 'BTCUSDT')).ok?.symbol, 'BTCUSDT', 'add_symbol');

      await fake.order('wait_stream aggTrade 1');
      await new Promise((r) => setTimeout(r, 300));
      now = Date.now();
      // A taker buy of 0.5 and a taker sell of 1.5 one tick above.
      await fake.order(`trade BTCUSDT 701 65000 0.5 ${now} 0`);
      await fake.order(`trade BTCUSDT 702 65010 1.5 ${now + 1} 1`);
      from = now - 10 * HOUR;
      to = now + MIN;
      const stats = await eventually(async () => {
        const got = await api('barStats', 'BTCUSDT', 1, from, to, ALL);
        return got.ok?.bars?.at(-1)?.[5] === 2 ? got : null;
      }, 'both trades in bar_stats');
      const [, buy, sell, buyUsd, sellUsd, n, max] = stats.ok.bars.at(-1);
      equal([buy, sell, buyUsd, sellUsd, n, max], [0.5, 1.5, 32500, 97515, 2, 97515], 'bar statistics row');
      check(stats.ok.buffer_start > 0 && stats.ok.buffer_start <= now, `buffer_start ${stats.ok.buffer_start}`);
    },
  ],
  [
    'cvd sums the delta per series: all, perpetuals and the Binance perpetual',
    async () => {
      const got = await api('cvd', 'BTCUSDT', 1, from, to, 'continuous', 0, false, ALL);
      equal(keys(got.ok), ['buffer_start', 'cvd', 'delta', 't'], `cvd ${JSON.stringify(got)}`);
      check(got.ok.t.length >= 1, `cvd bars ${JSON.stringify(got.ok.t)}`);
      for (const name of ['all', 'perp', 'binance:perp']) {
        equal(got.ok.cvd[name]?.at(-1), -1, `cvd ${name}`);
        equal(got.ok.delta[name]?.length, got.ok.t.length, `delta ${name} length`);
      }
      const usd = await api('cvd', 'BTCUSDT', 1, from, to, 'continuous', 0, true, ALL);
      equal(usd.ok?.cvd.all.at(-1), 32500 - 97515, 'cvd in USD');
    },
  ],
  [
    'tpo, tpo_range, profile and session_profiles describe the two traded rows',
    async () => {
      const fine = await api('tpoRange', 'BTCUSDT', from, to, 1, ALL);
      equal(keys(fine.ok), ['buffer_start', 'period_ms', 'rows', 'tick'], `tpo_range ${JSON.stringify(fine).slice(0, 300)}`);
      equal(fine.ok.period_ms, 1_800_000, 'tpo_range period over ten hours');
      const tick = fine.ok.tick;
      check(typeof tick === 'number' && tick > 0, `tick ${tick}`);
      // Rows of ten dollars: the two trades' prices fall in two neighbouring rows.
      const group = Math.round(10 / tick);
      const range = await api('tpoRange', 'BTCUSDT', from, to, group, ALL);
      equal(range.ok?.rows.map(([row]) => row), [6500, 6501], `tpo_range rows ${JSON.stringify(range)}`);
      check(range.ok.rows.every(([, mask]) => /^[0-9]+$/.test(mask) && mask !== '0'), `masks ${JSON.stringify(range.ok.rows)}`);

      const tpo = await api('tpo', 'BTCUSDT', now - MIN, to, group, ALL, 0);
      const day = tpo.ok?.sessions?.at(-1);
      check(day && day.end - day.start === 86_400_000, `tpo session ${JSON.stringify(tpo)}`);
      check(day.start <= now && now < day.end, 'the session holds the trades');
      equal(day.rows.map(([row]) => row), [6500, 6501], 'tpo rows');

      const profile = await api('profile', 'BTCUSDT', from, to, 1, ALL, 0.7);
      equal(keys(profile.ok?.profile), ['end', 'poc', 'rows', 'start', 'total', 'vah', 'val'], `profile ${JSON.stringify(profile)}`);
      equal(profile.ok.profile.total, 2, 'profile total');

      const hourly = await api('sessionProfiles', 'BTCUSDT', now - MIN, to, HOUR, 1, ALL, 0.7);
      const first = hourly.ok?.profiles?.[0];
      check(first && first.start % HOUR === 0, `hourly profiles ${JSON.stringify(hourly)}`);
      equal(hourly.ok.profiles.reduce((a, p) => a + p.total, 0), 2, 'hourly profiles total');
    },
  ],
  [
    'the flow commands refuse unwatched symbols, ranges too long for the period, and answer reversed ranges empty',
    async () => {
      const refused = 'ETHUSDT is not on the watchlist';
      equal(await api('cvd', 'ETHUSDT', 1, from, to, 'continuous', 0, false, ALL), { err: refused }, 'cvd unwatched');
      equal(await api('tpo', 'ETHUSDT', from, to, 1, ALL, 0), { err: refused }, 'tpo unwatched');
      equal(await api('profile', 'btcusdt', from, to, 1, ALL, 0.7), { err: 'btcusdt is not on the watchlist' }, 'lower case');
      equal(await api('tpo', 'BTCUSDT', now - 3 * 86_400_000, now, 1, ALL, 1).then((r) => r.ok?.sessions.length), 4, 'short periods, few sessions');
      equal(
        await api('sessionProfiles', 'BTCUSDT', now - 3 * 86_400_000, now, 1, 1, ALL, 0.7),
        { err: 'range too long for the period' },
        'one-millisecond profiles over three days',
      );
      equal((await api('barStats', 'BTCUSDT', 1, to, from, ALL)).ok?.bars, [], 'bar_stats reversed');
      equal((await api('tpoRange', 'BTCUSDT', to, from, 1, ALL)).ok?.rows, [], 'tpo_range reversed');
    },
  ],
  [
    'positioning rows come from the three Binance ratio kinds; the funding curve needs eight hours of premium bars',
    async () => {
      const pos = await api('positioningSeries', 'BTCUSDT', 1);
      equal(keys(pos.ok), ['period_ms', 'rows'], `positioning_series ${JSON.stringify(pos)}`);
      equal(pos.ok.period_ms, 300_000, 'five-minute period');
      // The recorded global account ratios: two points of March 2020.
      equal(pos.ok.rows.map((r) => r.slice(0, 2)), [[1583139600000, 0.196], [1583139900000, 1.9559]], 'global ratios');
      check(pos.ok.rows.every((r) => r.length === 4 && r.every((v) => typeof v === 'number')), `rows ${JSON.stringify(pos.ok.rows)}`);
      equal((await api('positioningSeries', 'BTCUSDT', 1440)).ok?.period_ms, 86_400_000, 'daily period');
      // Three recorded premium bars are fewer than the 96 an estimate needs.
      equal(await api('fundingCurve', 'BTCUSDT'), { ok: [] }, 'funding_curve');
      for (const name of ['positioningSeries', 'fundingCurve', 'getStats'])
        equal(await api(name, 'btc/usdt', 1), { err: 'invalid symbol' }, `${name} bad symbol`);
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('order_flow', { started, passed, failed, context, app, fake, work });
