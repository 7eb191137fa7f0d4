// End-to-end tests of hole repair and history: the real binary against the fake Binance. The fake
// drops its stream sockets while it goes on trading; after the reconnect the hole is fetched over
// REST and every trade is held exactly once. A candle request while the venue is paused answers with
// the stored candles first and a "candles-filled" event follows.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/repair.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('repair');
let app = new App(bin, dataDir, env);
guardRun('e2e repair', 120, () => [app.proc, fake.proc]);

// A day bar holds every trade of the run, so the bars of one event show the whole flow.
const VIEW = { symbol: 'BTCUSDT', tf_min: 1440, group: 1, mask: 65535 };
let context;
let page;
let nextId = 1;
const produced = [];  // [price, qty, sockets it reached]

async function openPage() {
  const address = await app.address(1);
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(address.url);
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
  await page.evaluate(async (view) => {
    const { backendApi } = await import('/main.js');
    window.__flows = [];
    window.__filled = [];
    await backendApi.listen('flow', (p) => {
      if (p.symbol === view.symbol && p.tf_min === view.tf_min && p.mask === view.mask) window.__flows.push(p);
    });
    await backendApi.listen('candles-filled', (p) => window.__filled.push(p));
  }, VIEW);
}

async function produce(list) {
  for (const [price, qty] of list) {
    const answer = await fake.order(`produce BTCUSDT ${nextId++} ${price} ${qty} ${Date.now()} ${nextId % 2}`);
    produced.push([price, qty, Number(answer.split(' ')[1])]);
  }
}

const flows = () => page.evaluate(() => window.__flows);
const sum = (list, pick) => list.reduce((a, x) => a + pick(x), 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function perpRow() {
  const health = await invoke(page, 'health', {});
  return health.ok?.streams?.find((r) => r.src === 0 && r.symbol === 'BTCUSDT');
}

const tests = [
  [
    'a dropped socket: the hole is fetched over REST after the reconnect and every trade is held once',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      await openPage();
      equal((await invoke(page, 'add_symbol', { symbol: 'BTCUSDT' })).ok?.symbol, 'BTCUSDT', 'add_symbol');
      equal(await invoke(page, 'set_view', { view: VIEW }), { ok: null }, 'set_view');
      await fake.order('produce delay 1500');  // the REST history answers slowly enough to be seen at work
      await fake.order('wait_stream aggTrade 1');
      // Trades go out once the stream is live: the socket is up before the app has caught up and reads it.
      await eventually(async () => (await perpRow())?.state === 'live', 'the stream live before the first trades', 15000);
      await produce([[65000, 0.5], [65001, 1], [65002, 0.25], [65003, 2], [65004, 0.5]]);
      await eventually(async () => sum(await flows(), (f) => f.n) >= 5, 'the live trades before the drop', 4000);

      await fake.order('drop');
      await sleep(100);  // the sockets close on the fake's own thread
      await produce([[65010, 1], [65011, 0.5], [65012, 0.25], [65013, 1], [65014, 2]]);
      check(produced.slice(5).some((p) => p[2] === 0), `no trade fell into the outage: ${JSON.stringify(produced)}`);

      await fake.order('wait_stream aggTrade 2');
      const states = [];
      const row = await eventually(async () => {
        const r = await perpRow();
        if (r) states.push(`${r.state}:${r.note}`);
        return r && r.state === 'live' && r.backfilled >= 5 ? r : null;
      }, 'the backfill to end live', 15000);
      check(states.includes('backfilling:REST backfill'), `health row states: ${[...new Set(states)].join(', ')}`);
      equal(row.note, '', 'note after the backfill');

      await sleep(300);
      await page.evaluate(() => (window.__flows = []));
      await produce([[65020, 0.25], [65021, 1]]);
      const got = await eventually(async () => {
        const list = await flows();
        return sum(list, (f) => f.n) >= 2 ? list : null;
      }, 'flow events after the reconnect', 4000);
      const dayVolume = sum(got.at(-1).bars, (b) => b.vol);
      equal(dayVolume, sum(produced, (p) => p[1]), 'volume of the bars against the volume produced');
    },
  ],
  [
    'load_history walks back slice by slice and adds no trade twice',
    async () => {
      const missing = await invoke(page, 'load_history', { symbol: 'BTCUSDT', from: 0 });
      equal(missing.err, 'invalid args `to` for command `load_history`: command load_history missing required key to',
        'argument error');
      const now = Date.now();
      // The slices walk back from now; what the backfill already recorded as complete is skipped.
      const replies = [];
      for (let i = 0; i < 6 && (replies.length === 0 || replies.at(-1).remaining); i++) {
        const step = await invoke(page, 'load_history', { symbol: 'BTCUSDT', from: now - 25 * 60000, to: now });
        check(step.ok, `load_history step ${JSON.stringify(step)}`);
        replies.push(step.ok);
      }
      const last = replies.at(-1);
      check(replies[0].loaded_to === now && replies[0].loaded_to - replies[0].loaded_from <= 600000,
        `the newest slice first: ${JSON.stringify(replies[0])}`);
      const fetched = sum(replies, (r) => r.trades);
      check(fetched >= 1 && fetched <= produced.length, `trades fetched by the slices: ${JSON.stringify(replies)}`);
      equal(last.remaining, false, 'nothing remains after the walk back');
      equal((await invoke(page, 'load_history', { symbol: 'BTCUSDT', from: now - 25 * 60000, to: now })).ok,
        { remaining: false, trades: 0 }, 'a covered range');
      await page.evaluate(() => (window.__flows = []));
      await produce([[65030, 0.5]]);
      const got = await eventually(async () => {
        const list = await flows();
        return list.length ? list : null;
      }, 'a flow event after the history load', 4000);
      equal(sum(got.at(-1).bars, (b) => b.vol), sum(produced, (p) => p[1]), 'volume after the history load');
    },
  ],
  [
    'a candle request with the venue paused answers "partial" and "candles-filled" follows',
    async () => {
      await fake.order('klines live');
      const now = Date.now();
      const older = await invoke(page, 'candles', { symbol: 'BTCUSDT', tfMin: 1, before: now - 3 * 3600000 });
      check(older.ok?.candles?.length > 0, `candles before 3 h ago: ${JSON.stringify(older).slice(0, 200)}`);
      equal(older.ok.partial, false, 'partial of a page back');

      // The next candle request is refused with Retry-After: 4; the venue is then paused.
      await fake.order('klines 429 4');
      const refused = invoke(page, 'candles', { symbol: 'BTCUSDT', tfMin: 1, before: now - 1800000 });
      await sleep(500);
      const recent = await invoke(page, 'candles', { symbol: 'BTCUSDT', tfMin: 1 });
      equal(recent.ok?.partial, true, `partial while paused (${JSON.stringify(recent).slice(0, 200)})`);
      equal(recent.ok.fetched_ranges, 0, 'fetched_ranges while paused');
      check(recent.ok.candles.length > 0, 'stored candles answered first');
      const filled = await eventually(
        async () => (await page.evaluate(() => window.__filled)).find((e) => e.symbol === 'BTCUSDT'),
        '"candles-filled"',
        12000,
      );
      equal(filled, { symbol: 'BTCUSDT', tfMin: 1 }, 'candles-filled payload');
      check((await refused).ok?.candles?.length > 0, 'the refused request is answered once the pause is over');
      const after = await invoke(page, 'candles', { symbol: 'BTCUSDT', tfMin: 1 });
      equal(after.ok?.partial, false, 'partial once filled');
      check(after.ok.candles.length >= recent.ok.candles.length, 'the filled window');
    },
  ],
  [
    'after a restart the store replays every trade exactly once',
    async () => {
      await context.close();
      context = undefined;
      app = await app.restart();
      await app.stderrHas('buffered trades for BTCUSDT');
      const m = /replayed (\d+) buffered trades for BTCUSDT/.exec(app.stderr);
      equal(Number(m?.[1]), produced.length, 'trades stored');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('repair', { started, passed, failed, context, app, fake, work });
