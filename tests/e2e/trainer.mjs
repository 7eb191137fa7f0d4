// End-to-end tests of the trainer: first its storage (the real binary, started on a fresh data folder,
// creates the trainer database backtest.sqlite beside terminal.db at the current schema version;
// TARNWICK_BT_DB puts it elsewhere), then its commands through the page transport in Chromium, with
// the trainer's Binance history served by the fake venue process (its `history` order).
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer.mjs
import { existsSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const started = Date.now();
const run = await startMarketRun('trainer');
const { bin, work, fake, env } = run;
let app;
guardRun('e2e trainer', 240, () => [app?.proc, fake.proc]);

// SQLite keeps "user_version" as a big-endian 32-bit number at byte 60 of the file's header. The
// application closes its connections on exit, which folds the write-ahead log back into the file.
async function userVersion(path) {
  const file = await open(path, 'r');
  try {
    const header = Buffer.alloc(100);
    await file.read(header, 0, 100, 0);
    check(header.toString('latin1', 0, 15) === 'SQLite format 3', `${path} is not an SQLite file`);
    return header.readInt32BE(60);
  } finally {
    await file.close();
  }
}

async function runOnce(dataDir, extra = {}) {
  app = new App(bin, dataDir, extra);
  await app.address(1);
  await app.stderrHas('trainer database: ');
  equal((await app.stop()).code, 0, 'exit status');
}

const MIN = 60000;
const HOUR = 3600000;
const DAY = 86400000;
const now = Date.now();
const today = Math.floor(now / DAY) * DAY;
const label = (ms) => new Date(ms).toISOString().slice(0, 16).replace('T', ' ') + ' UTC';
const asked = async (before) => Number((await fake.order(`history_asked ${before}`)).split(' ')[1]);

let context;
let page;
const start = (args) =>
  invoke(page, 'bt_start_session', { mode: 'majors', symbol: 'BTC', tf: '1h', historyBars: 500, blind: false, ...args });

const { passed, failed } = await runTests(
  [
    ['a fresh data folder gets backtest.sqlite at version 10', async () => {
      const dataDir = join(work, 'data-schema');
      await runOnce(dataDir);
      const path = join(dataDir, 'backtest.sqlite');
      check(existsSync(path), 'backtest.sqlite was not created');
      equal(await userVersion(path), 10, 'user_version');
      // A second start opens the same file unchanged.
      await runOnce(dataDir);
      equal(await userVersion(path), 10, 'user_version after a restart');
    }],
    ['TARNWICK_BT_DB names another file', async () => {
      const dataDir = join(work, 'data2');
      const path = join(work, 'elsewhere.sqlite');
      await runOnce(dataDir, { TARNWICK_BT_DB: path });
      equal(await userVersion(path), 10, 'user_version');
      check(!existsSync(join(dataDir, 'backtest.sqlite')), 'backtest.sqlite was created despite TARNWICK_BT_DB');
    }],
    ['a session starts on the fake history and answers its date label', async () => {
      await fake.order(`history BTCUSDT ${today - 60 * DAY} ${now}`);
      app = new App(bin, run.dataDir, env);
      const address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page } = await openAt(context, address.url, { width: 1400, height: 900 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
      const at = today - 20 * DAY + 13 * HOUR + 5 * MIN;
      const got = await start({ startMs: at + 30123 });
      // The command layer's JSON keeps its keys sorted, whatever order the reply was written in.
      equal(got, { ok: { base_time_s: null, blind: false, cursor_label: label(at), id: 1, symbol: 'BTCUSDT' } }, 'first start');
    }],
    ['offline, a second start on the same range asks the venue nothing', async () => {
      const at = today - 20 * DAY + 13 * HOUR + 5 * MIN;
      equal(await invoke(page, 'bt_set_offline', { on: true }), { ok: null }, 'offline on');
      // Only the requests of the view's range count: what runs in the background (the first start's
      // load of the next days, requests without a start time) may still reach the venue meanwhile.
      // The range's count is read between two equal counts of all before the cursor, so no request
      // arrived while it was read.
      const inView = async () => {
        for (;;) {
          const upTo = await asked(at);
          const older = await asked(at - 30 * DAY);
          if ((await asked(at)) === upTo) return upTo - older;
        }
      };
      const before = await inView();
      const got = await start({ startMs: at });
      check(got.ok?.id === 2, `second start: ${JSON.stringify(got)}`);
      equal(await inView(), before, 'kline requests for the view');
      equal(await invoke(page, 'bt_get_setting', { key: 'offline' }), { ok: true }, 'stored switch');
      const refused = await invoke(page, 'bt_set_offline', { on: 'yes' });
      check(refused.err?.includes('on'), `a text for the switch: ${JSON.stringify(refused)}`);
      equal(await invoke(page, 'bt_set_offline', { on: false }), { ok: null }, 'offline off');
    }],
    ['a blind start hides the coin and labels its cursor with the display day and time, D+0 07:00', async () => {
      const got = await start({ startMs: today - 15 * DAY + 7 * HOUR, blind: true, historyBars: 50 });
      check(got.ok, `blind start: ${JSON.stringify(got)}`);
      equal(got.ok.symbol, null, 'symbol');
      check(Number.isInteger(got.ok.base_time_s) && got.ok.base_time_s % 86400 === 0, `base_time_s ${got.ok.base_time_s}`);
      equal(got.ok.cursor_label, 'D+0 07:00', 'cursor label');
    }],
    ['bt_cancel_load ends a start held up by a slow kline answer', async () => {
      const at = today - 40 * DAY + 9 * HOUR;
      await fake.order('history_delay 60000');
      const before = await asked(at);
      const pending = start({ startMs: at, tf: '15m', historyBars: 200 });
      await eventually(async () => (await asked(at)) > before, 'the held kline request');
      equal(await invoke(page, 'bt_cancel_load', {}), { ok: null }, 'cancel');
      const got = await pending;
      check(got.err?.includes('Cancelled'), `cancelled start: ${JSON.stringify(got)}`);
      await fake.order('history_delay 0');
      // A start after the firing runs normally.
      const again = await start({ startMs: at, tf: '15m', historyBars: 200 });
      check(again.ok?.id === 4, `start after the cancel: ${JSON.stringify(again)}`);
    }],
    ['the chart at the cursor, a market plan and a step that fills it', async () => {
      const chart = await invoke(page, 'bt_get_chart', { sessionId: 1, tf: '1h', bars: 500 });
      check(chart.ok, `chart: ${JSON.stringify(chart)}`);
      equal(chart.ok.bars.length, 500, 'bars');
      equal(chart.ok.exhausted, false, 'exhausted');
      const plan = { side: 'long', entry1: { price: null, pct: 100 }, sl: 50, tps: [] };
      const placed = await invoke(page, 'bt_place_plan', { sessionId: 1, plan, tf: '1h' });
      check(placed.ok?.status === 'pending', `placed: ${JSON.stringify(placed)}`);
      const again = await invoke(page, 'bt_place_plan', { sessionId: 1, plan, tf: '1h' });
      check(again.err?.includes('This session already has a trade'), `second plan: ${JSON.stringify(again)}`);
      const step = await invoke(page, 'bt_step', { sessionId: 1, tf: '1m', n: 1 });
      check(step.ok, `step: ${JSON.stringify(step)}`);
      equal(step.ok.trade.status, 'open', 'trade status');
      equal(step.ok.trade.fills.map((f) => f.kind), ['entry1'], 'fills');
      const shown = await invoke(page, 'bt_get_trade', { sessionId: 1 });
      equal(shown.ok?.fills?.length, 1, 'bt_get_trade fills');
      equal(await invoke(page, 'bt_get_trade', { sessionId: 2 }), { ok: null }, 'no trade');
      const hidden = await invoke(page, 'bt_get_reveal_chart', { sessionId: 1, tf: '1h', barsBack: 10, barsAfter: 10 });
      check(hidden.err?.includes('The future is hidden until the trade is finished'), `reveal: ${JSON.stringify(hidden)}`);
    }],
    ['one bt_cancel_load ends a held step and a held chart load', async () => {
      await fake.order('history_delay 60000');
      const before = await fake.order('history_asked');
      const step = invoke(page, 'bt_step', { sessionId: 2, tf: '1d', n: 10 });
      const chart = invoke(page, 'bt_get_chart', { sessionId: 4, tf: '4h', bars: 300 });
      const held = Number(before.split(' ')[1]) + 2;
      await eventually(async () => Number((await fake.order('history_asked')).split(' ')[1]) >= held, 'two held kline requests');
      equal(await invoke(page, 'bt_cancel_load', {}), { ok: null }, 'cancel');
      const [s, c] = await Promise.all([step, chart]);
      check(s.err?.includes('Cancelled'), `step: ${JSON.stringify(s)}`);
      check(c.err?.includes('Cancelled'), `chart: ${JSON.stringify(c)}`);
      await fake.order('history_delay 0');
    }],
    ['a small coin\'s data panel through the page; a second call asks for no history again', async () => {
      const at = today - 10 * DAY + 6 * HOUR;
      await fake.order(`history BLZUSDT ${today - 40 * DAY} ${now}`);
      const got = await start({ mode: 'shitcoins', symbol: 'BLZ', startMs: at, historyBars: 100 });
      check(got.ok?.id, `small-coin start: ${JSON.stringify(got)}`);
      const id = got.ok.id;
      const first = await invoke(page, 'bt_get_panel', { sessionId: id });
      check(first.ok, `panel: ${JSON.stringify(first)}`);
      equal(first.ok.available, true, 'available');
      equal(first.ok.rows.length, 22, 'card rows');
      check(first.ok.score && first.ok.score.total === 6 && first.ok.score.components.length === 6, `score ${JSON.stringify(first.ok.score)}`);
      check(first.ok.price.startsWith('$'), `price ${first.ok.price}`);
      // The start's background load of the next days may still be asking the venue, so the second
      // call is made offline: anything it needed and had not stored would show as a missing figure.
      equal(await invoke(page, 'bt_set_offline', { on: true }), { ok: null }, 'offline on');
      const second = await invoke(page, 'bt_get_panel', { sessionId: id });
      equal(await invoke(page, 'bt_set_offline', { on: false }), { ok: null }, 'offline off');
      equal(second.ok?.rows?.length, 22, 'card rows of the second call');
      equal(JSON.stringify(second.ok.rows), JSON.stringify(first.ok.rows), 'the second call\'s rows, from what the first stored');
      const series = await invoke(page, 'bt_get_panel_series', { sessionId: id });
      check(Array.isArray(series.ok?.funding) && Array.isArray(series.ok?.oi), `series ${JSON.stringify(series)}`);
      const refused = await invoke(page, 'bt_get_panel', { sessionId: -1 });
      check(refused.err?.startsWith('invalid args'), `a negative id: ${JSON.stringify(refused)}`);
      equal(await invoke(page, 'bt_get_panel', { sessionId: 9999 }), { err: 'unknown session' }, 'unknown session');
    }],
    ['a blind trade is finished and revealed; a pass is judged and keeps its decision', async () => {
      const chart = await invoke(page, 'bt_get_chart', { sessionId: 3, tf: '1m', bars: 5 });
      check(chart.ok, `blind chart: ${JSON.stringify(chart)}`);
      const display = chart.ok.bars.at(-1).close;
      const plan = { side: 'long', entry1: { price: null, pct: 100 }, sl: display * 0.5, tps: [] };
      const placed = await invoke(page, 'bt_place_plan', { sessionId: 3, plan, tf: '1h' });
      check(placed.ok, `blind plan: ${JSON.stringify(placed)}`);
      check((await invoke(page, 'bt_step', { sessionId: 3, tf: '1m', n: 1 })).ok, 'blind step');
      const done = await invoke(page, 'bt_finish_trade', { sessionId: 3 });
      check(done.ok, `finish: ${JSON.stringify(done)}`);
      equal(done.ok.symbol, 'BTCUSDT', 'the real symbol');
      equal(done.ok.trade.status, 'closed', 'closed at the horizon');
      const twice = await invoke(page, 'bt_finish_trade', { sessionId: 3 });
      check(twice.err?.includes('This session is already finished'), `second finish: ${JSON.stringify(twice)}`);
      const reveal = await invoke(page, 'bt_get_reveal_chart', { sessionId: 3, tf: '1h', barsBack: 5, barsAfter: 10 });
      check(reveal.ok, `reveal: ${JSON.stringify(reveal)}`);
      const startS = (today - 15 * DAY + 7 * HOUR) / 1000;
      for (const b of reveal.ok.bars) {
        check(b.time >= startS - 10 * 3600 && b.time <= startS + 15 * 86400, `a real time: ${b.time}`);
        check(b.close >= 99 && b.close <= 351, `a real price: ${b.close}`);
      }
      check(reveal.ok.cursor_label.endsWith('UTC'), `real label: ${reveal.ok.cursor_label}`);

      const passed = await invoke(page, 'bt_no_trade', { sessionId: 2, tf: '1h' });
      check(passed.ok, `pass: ${JSON.stringify(passed)}`);
      equal(passed.ok.levels.map((l) => l[0]), ['LONG SL', 'LONG TP', 'SHORT SL', 'SHORT TP'], 'levels');
      equal(passed.ok.symbol, 'BTCUSDT', 'pass symbol');
      const refused = await invoke(page, 'bt_place_plan', { sessionId: 2, plan, tf: '1h' });
      check(refused.err?.includes('This session already has a trade'), `plan after a pass: ${JSON.stringify(refused)}`);
    }],
  ],
  () => false,
);
if (!app) app = new App(bin, run.dataDir, env);
await finishMarketRun('trainer', { started, passed, failed, context, app, fake, work });
