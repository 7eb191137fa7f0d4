// End-to-end tests of the live market side: the real binary in browser mode with Binance pointed at
// the fake venue process (every other venue at a port that refuses), driven from headless Chromium
// through the page transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/market.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('market');
let app = new App(bin, dataDir, env);
guardRun('e2e market', 90, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;
const VIEW = { symbol: 'BTCUSDT', tf_min: 1, group: 1, mask: 65535 };
let nextId = 1000;
// The trades pushed so far: [price, qty, buyer_maker].
const pushed = [];

async function openPage() {
  const address = await app.address(1);
  ({ page, errors: pageErrors } = await openAt(context, address.url));
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
  // Collect every "flow" event of our view in the page.
  await page.evaluate(async (view) => {
    const { backendApi } = await import('/main.js');
    window.__flows = [];
    await backendApi.listen('flow', (p) => {
      if (p.symbol === view.symbol && p.tf_min === view.tf_min && p.group === view.group && p.mask === view.mask)
        window.__flows.push(p);
    });
  }, VIEW);
}

async function pushTrades(list) {
  for (const [price, qty, maker] of list) {
    await fake.order(`trade BTCUSDT ${nextId++} ${price} ${qty} ${Date.now()} ${maker ? 1 : 0}`);
    pushed.push([price, qty, maker]);
  }
}

const flows = () => page.evaluate(() => window.__flows);
const sum = (list, pick) => list.reduce((a, x) => a + pick(x), 0);

const tests = [
  [
    'add_symbol and set_view through the page; pushed trades arrive in "flow" events within a second',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      await openPage();
      const meta = await invoke(page, 'add_symbol', { symbol: 'btcusdt' });
      equal(meta.ok?.symbol, 'BTCUSDT', `add_symbol ${JSON.stringify(meta)}`);
      equal(await invoke(page, 'set_view', { view: VIEW }), { ok: null }, 'set_view');
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'watchlist');
      await fake.order('wait_stream aggTrade 1');
      await new Promise((r) => setTimeout(r, 300));  // the socket's first frames are on their way
      const trades = [
        [65000.5, 0.5, false],
        [65001, 1, true],
        [65002, 2, false],
        [64999.5, 0.25, true],
      ];
      const sent = Date.now();
      await pushTrades(trades);
      const got = await eventually(async () => {
        const list = await flows();
        return sum(list, (f) => f.n) >= trades.length ? list : null;
      }, 'flow events carrying the pushed trades', 3000);
      check(Date.now() - sent < 1500, `flow events took ${Date.now() - sent} ms`);
      equal(sum(got, (f) => f.n), 4, 'trades in the events');
      equal(sum(got, (f) => f.buy), 2.5, 'taker buy volume');
      equal(sum(got, (f) => f.sell), 1.25, 'taker sell volume');
      equal(got.at(-1).px?.last, 64999.5, 'last price');
      const rows = got.flatMap((f) => f.trades);
      equal(rows.map((r) => [r[1], r[2], r[3], r[4]]), [
        [65000.5, 0.5, 1, 0],
        [65001, 1, 0, 0],
        [65002, 2, 1, 0],
        [64999.5, 0.25, 0, 0],
      ], 'trade rows [price, size, side, source]');
    },
  ],
  [
    'a bar length of 0 minutes is refused by set_view and the events go on',
    async () => {
      const refused = await invoke(page, 'set_view', { view: { ...VIEW, tf_min: 0 } });
      check(refused.err?.includes('invalid bar length'), `set_view tf_min 0: ${JSON.stringify(refused)}`);
      await page.evaluate(() => (window.__flows = []));
      await pushTrades([[65003, 1, false]]);
      await eventually(async () => (await flows()).length > 0, 'a flow event after the refused view', 3000);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'after a restart the watch list is restored and the stored trades are replayed into the flow',
    async () => {
      await context.close();
      context = undefined;
      app = await app.restart();
      await app.stderrHas('buffered trades for BTCUSDT');
      check(/replayed 5 buffered trades for BTCUSDT/.test(app.stderr), 'replay line');
      context = await launchBrowser(join(work, 'browser'));
      await openPage();
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'restored watchlist');
      equal(await invoke(page, 'set_view', { view: VIEW }), { ok: null }, 'set_view');
      await fake.order('wait_stream aggTrade 2');
      await new Promise((r) => setTimeout(r, 300));
      await pushTrades([[65004, 0.125, true]]);
      const got = await eventually(async () => {
        const list = await flows();
        return list.length ? list : null;
      }, 'a flow event after the restart', 3000);
      // The bars hold the replayed trades and the new one: every size pushed in this run.
      const barVolume = sum(got.at(-1).bars, (b) => b.vol);
      equal(barVolume, sum(pushed, (t) => t[1]), 'footprint volume of the bars');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('market', { started, passed, failed, context, app, fake, work });
