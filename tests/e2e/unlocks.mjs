// End-to-end tests of the token-unlock calendar: the real binary in browser mode with Binance and
// DefiLlama's emissions dataset pointed at the fakes of the fake venue process (the dataset's index is
// hand-made, nothing of that service was recorded), driven from headless Chromium through the page
// transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/unlocks.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, runTests, startMarketRun, watchConsole } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('unlocks');
let app = new App(bin, dataDir, env);
let other;
guardRun('e2e unlocks', 150, () => [app.proc, other?.proc, fake.proc]);

let context;
let page;
let pageErrors;

async function openPage(target = app) {
  const address = await target.address(1);
  context ??= await launchBrowser(join(work, 'browser'));
  page = context.pages()[0] ?? (await context.newPage());
  pageErrors = watchConsole(page);
  await page.goto(address.url);
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
  await page.evaluate(async () => {
    const { backendApi } = await import('/main.js');
    window.__unlocks = [];
    await backendApi.listen('unlocks', (p) => window.__unlocks.push(p));
  });
}

const DAY = 86400000;
const today = Math.floor(Date.now() / DAY) * DAY;
const byCoin = (items) => Object.fromEntries(items.map((r) => [r.coin, r]));

async function snapshot(what, test) {
  return eventually(async () => {
    const got = await invoke(page, 'feeds_unlocks', {});
    return got.ok && test(got.ok) ? got.ok : null;
  }, what, 20000);
}

let firstIds;

const tests = [
  [
    'feeds_unlocks answers the dataset rows priced from the fake Binance tickers, and "unlocks" reaches the page',
    async () => {
      await openPage();
      // Live prices first, so that the calendar's first opens pass finds them.
      await eventually(async () => (await invoke(page, 'feeds_board', {})).ok?.rows?.length > 0, 'the live tickers', 15000);
      const snap = await snapshot('the downloaded calendar with live prices', (s) => s.ok && s.note === '3 coins' && s.items.some((r) => r.symbol === 'LINKUSDT'));
      check(Math.abs(snap.updated - Date.now()) < 60000, `updated ${snap.updated}`);
      const rows = snap.items;
      equal(rows.map((r) => r.coin), ['LINK', 'LINK', 'PEPE', 'ODD'], 'coins in time order (the unlock 120 days ahead is outside)');
      equal(rows.map((r) => r.ts), [today - 10 * DAY, today + 5 * DAY + 12 * 3600000, today + 12 * DAY + 8 * 3600000, today + 20 * DAY], 'times');
      const [past, link, pepe, odd] = rows;
      const near = (a, b) => Math.abs(a - b) <= Math.abs(b) * 1e-9;
      equal([link.symbol, link.price, link.tokens], ['LINKUSDT', 18.4, 4000000], 'LINK priced from LINKUSDT');
      check(near(link.usd, 73600000), `LINK usd ${link.usd}`);
      equal(pepe.symbol, '1000PEPEUSDT', 'PEPE from 1000PEPEUSDT');
      check(near(pepe.price, 0.00001234), `PEPE per token ${pepe.price}`);
      equal([odd.symbol, odd.price, odd.pct_circ], ['', 0.25, null], 'no perpetual: the stored price; no supply: no share');
      equal(odd.name, '<img src=x onerror=alert(1)>', 'the name as the dataset has it');
      equal(odd.allocs[0].cat_name, '', 'a category without a label');
      check(near(past.insider_pct, 80), `insiders and investors of the past unlock: ${past.insider_pct}`);
      equal(past.allocs.map((a) => a.cat_name), ['Team & insiders', 'Investors', 'Treasury / reserve'], 'labels');
      check(past.url.endsWith('/unlocks/chainlink') && past.url.startsWith('http'), `url ${past.url}`);
      equal([past.manual, past.docs], [false, false], 'dataset rows');
      await eventually(() => page.evaluate(() => window.__unlocks.length > 0), 'an "unlocks" event in the page', 10000);
      equal(await page.evaluate(() => window.__unlocks[0]), {}, 'its payload');
      // The opens pass prices the past unlock against its day's open.
      const opened = await snapshot('the daily open of the past unlock', (s) => typeof s.items[0]?.since_pct === 'number');
      check(Number.isFinite(opened.items[0].since_pct), 'since_pct');
      firstIds = rows.map((r) => r.id);
      check(app.stderr.includes('overview unlocks: started'), 'started line');
      check(app.stderr.includes('unlocks: 5 cliff unlocks of 3 coins'), 'download line');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'feeds_unlock_coins lists every project by coin with its next and last unlock',
    async () => {
      const got = await invoke(page, 'feeds_unlock_coins', {});
      const coins = got.ok;
      check(Array.isArray(coins), JSON.stringify(got));
      equal(coins.map((c) => [c.coin, c.slug, c.symbol]), [['LINK', 'chainlink', 'LINKUSDT'], ['ODD', 'odd-project', ''], ['PEPE', 'pepe', '1000PEPEUSDT']], 'rows');
      const link = byCoin(coins).LINK;
      equal([link.last, link.next], [today - 10 * DAY, today + 5 * DAY + 12 * 3600000], 'LINK last and next');
      equal(byCoin(coins).PEPE.last, null, 'PEPE has no past unlock');
    },
  ],
  [
    'restarted while the dataset answers 503, the rows come from the stored download',
    async () => {
      await fake.order('llama 503');
      app = await app.restart();
      await openPage();
      const snap = await snapshot('the stored calendar', (s) => s.items.length === 4);
      equal([snap.ok, snap.note], [true, 'from the last download'], 'status');
      equal(snap.items.map((r) => r.id), firstIds, 'the same unlocks');
      check(!app.stderr.includes('download failed'), 'a fresh download is not fetched again');
    },
  ],
  [
    'a first start without the dataset says so and retries',
    async () => {
      other = new App(bin, join(work, 'fresh'), env);
      await openPage(other);
      const snap = await snapshot('the failed first download', (s) => s.note !== "loading DefiLlama's unlock data");
      equal([snap.ok, snap.note, snap.items, snap.updated], [false, 'DefiLlama did not answer (HTTP 503 Service Unavailable), retrying', [], 0], 'status');
      await other.stderrHas('unlocks: download failed: HTTP 503 Service Unavailable');
      await other.stop();
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
if (other) await other.stop();
await finishMarketRun('unlocks', { started, passed, failed, context, app, fake, work });
