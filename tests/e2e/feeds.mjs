// End-to-end tests of the live market feed: the real binary in browser mode with Binance pointed at
// the fake venue process, whose all-market streams push its perpetuals every second, driven from
// headless Chromium through the page transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/feeds.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('feeds');
let app = new App(bin, dataDir, env);
guardRun('e2e feeds', 90, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

async function openPage() {
  const address = await app.address(1);
  context ??= await launchBrowser(join(work, 'browser'));
  ({ page, errors: pageErrors } = await openAt(context, address.url));
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
}

const FAKE_SYMBOLS = ['1000PEPEUSDT', 'BTCUSDT', 'DOGEUSDT', 'ETHUSDT', 'LINKUSDT', 'SOLUSDT', 'XRPUSDT'];

const tests = [
  [
    'feeds_board lists the fake perpetuals sorted by symbol once the market stream is live',
    async () => {
      await openPage();
      const board = await eventually(async () => {
        const got = await invoke(page, 'feeds_board', {});
        return got.ok?.connected && got.ok.rows.length === FAKE_SYMBOLS.length ? got.ok : null;
      }, 'a connected board with every fake perpetual', 15000);
      equal(board.rows.map((r) => r[0]), FAKE_SYMBOLS, 'symbols in byte order');
      const btc = board.rows.find((r) => r[0] === 'BTCUSDT');
      equal(btc.slice(1, 5), [73369.84, 1.647, 5167027510.687287, 0.00038246], 'BTCUSDT price, change, volume, funding');
      check(btc[5] > Date.now(), `next funding time ${btc[5]} lies ahead`);
      equal(btc[6], 8, 'funding interval of a symbol fundingInfo does not list');
      equal(btc[7], false, 'not a traditional asset');
      check(Math.abs(board.ts - Date.now()) < 5000, 'board time');
      check(/overview feed: market stream live \(ws:\/\/127\.0\.0\.1:\d+\/market\/stream\?streams=!ticker@arr\/!markPrice@arr@1s\)/.test(app.stderr), 'stream live line');

      await fake.order('ticker ETHUSDT 3612.5 1.25 1900000000');
      await eventually(async () => {
        const got = await invoke(page, 'feeds_board', {});
        return got.ok?.rows.find((r) => r[0] === 'ETHUSDT')?.[1] === 3612.5;
      }, 'the pushed ETHUSDT price on the board', 5000);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'feeds_rules_set stores the rules, a bad value is refused, and the rules survive a restart',
    async () => {
      const set = await invoke(page, 'feeds_rules_set', { rules: { vol_min_usd: 450000, cooldown_min: 2 } });
      equal(set.ok?.vol_min_usd, 450000, `vol_min_usd ${JSON.stringify(set)}`);
      equal(set.ok?.price_1m_pct, 3, 'other members keep their defaults');
      const bad = await invoke(page, 'feeds_rules_set', { rules: { vol_mult: 'ten' } });
      equal(bad, { err: 'invalid rules: `vol_mult`: invalid type: string "ten", expected f64' }, 'a text for a number');
      const missing = await invoke(page, 'feeds_rules_set', {});
      check(missing.err?.includes('missing required key rules'), `no rules: ${JSON.stringify(missing)}`);
      await context.close();
      context = undefined;
      app = await app.restart();
      await openPage();
      const got = await invoke(page, 'feeds_rules_get', {});
      equal([got.ok?.vol_min_usd, got.ok?.cooldown_min, got.ok?.sweep_top], [450000, 2, 100], 'rules after the restart');
      check(Object.keys(got.ok).length === 12, 'twelve members');
    },
  ],
  [
    'feeds_history answers the stored live events, and open_url refuses anything but web links',
    async () => {
      equal(await invoke(page, 'feeds_history', { kind: 'live', limit: 5 }), { ok: [] }, 'no live events yet');
      equal(await invoke(page, 'feeds_history', { kind: 'nonsense' }), { ok: [] }, 'unknown kind');
      const wrong = await invoke(page, 'feeds_history', { kind: 'live', limit: 'x' });
      check(wrong.err?.startsWith('invalid args `limit` for command `feeds_history`'), JSON.stringify(wrong));
      for (const url of ['file:///etc/passwd', 'HTTPS://x', 'javascript:alert(1)']) {
        equal(await invoke(page, 'open_url', { url }), { err: 'only web links can be opened' }, url);
      }
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('feeds', { started, passed, failed, context, app, fake, work });
