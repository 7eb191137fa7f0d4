// End-to-end tests of the trainer's random starts, coin lists and case pack through the page
// transport in Chromium, against the real binary. The fake venue process serves the Binance history
// of BTCUSDT (its `history` order) from its listing on, the recorded BLZUSDT as a small coin, and one
// Bitunix pair that Binance does not list.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer_packs.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const started = Date.now();
const run = await startMarketRun('trainer_packs');
const { bin, work, fake, env } = run;
let app;
guardRun('e2e trainer_packs', 300, () => [app?.proc, fake.proc]);

const DAY = 86400000;
const LISTED = 1598252400000;  // the recorded perpetual's onboardDate
const now = Date.now();
const asked = async () => Number((await fake.order('history_asked')).split(' ')[1]);

let context;
let page;

const { passed, failed } = await runTests(
  [
    ['the coin lists answer, the Bitunix pair among the small coins', async () => {
      await fake.order(`history BTCUSDT ${LISTED} ${now}`);
      await fake.order(`bitunix_pair ONLYUSDT ONLY ${now - 300 * DAY}`);
      app = new App(bin, run.dataDir, env);
      const address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page } = await openAt(context, address.url, { width: 1400, height: 900 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
      // A one-day horizon keeps each pack case's download short.
      equal(await invoke(page, 'bt_set_setting', { key: 'horizon_days', value: 1 }), { ok: null }, 'horizon');

      const majors = await invoke(page, 'bt_get_majors', {});
      check(majors.ok, `majors: ${JSON.stringify(majors)}`);
      equal(majors.ok.majors.map((m) => m.symbol), ['BTCUSDT'], 'majors');
      equal(majors.ok.note, null, 'note');
      const coins = await invoke(page, 'bt_list_shitcoins', {});
      check(Array.isArray(coins.ok), `small coins: ${JSON.stringify(coins)}`);
      const only = coins.ok.find((c) => c.symbol === 'ONLYUSDT');
      equal(only, { onboard_ms: now - 300 * DAY, source: 'bitunix', symbol: 'ONLYUSDT', ticker: 'ONLY' }, 'Bitunix pair');
      check(coins.ok.some((c) => c.symbol === 'BLZUSDT' && c.source === 'binance'), 'BLZUSDT listed');
      equal(await invoke(page, 'bt_resolve_symbol', { ticker: 'blz' }),
        { ok: { base: 'BLZ', onboard_ms: LISTED, symbol: 'BLZUSDT' } }, 'resolved');
      equal(await invoke(page, 'bt_resolve_symbol', { ticker: 'NOPE' }), { ok: null }, 'unknown ticker');
      equal(await invoke(page, 'bt_set_majors_override', { tickers: ['SOL', 'AVAX'] }), { ok: null }, 'override');
      equal(await invoke(page, 'bt_get_setting', { key: 'majors_override' }), { ok: ['SOL', 'AVAX'] }, 'stored override');
      equal(await invoke(page, 'bt_set_majors_override', { tickers: null }), { ok: null }, 'override removed');
      equal(await invoke(page, 'bt_get_setting', { key: 'majors_override' }), { ok: null }, 'no override');
      const refused = await invoke(page, 'bt_set_majors_override', { tickers: 'BTC' });
      check(refused.err?.includes('tickers'), `a text for tickers: ${JSON.stringify(refused)}`);
    }],
    ['a random majors start opens a session with its history', async () => {
      const got = await invoke(page, 'bt_start_random',
        { mode: 'majors', tf: '1h', historyBars: 60, blind: false, minVolume: null, required: null });
      check(got.ok?.symbol === 'BTCUSDT', `random start: ${JSON.stringify(got)}`);
      const chart = await invoke(page, 'bt_get_chart', { sessionId: got.ok.id, tf: '1h', bars: 60 });
      check(chart.ok, `chart: ${JSON.stringify(chart)}`);
      check(chart.ok.bars.length >= 50, `${chart.ok.bars.length} bars`);
      equal(await invoke(page, 'bt_start_random', { mode: 'memes', tf: '1h', historyBars: 60, blind: false }),
        { err: 'Unknown mode memes' }, 'unknown mode');
    }],
    ['an empty pack refuses a case; the status shows the offline switch', async () => {
      equal(await invoke(page, 'bt_start_pack_case', { mode: 'majors', tf: '1h', historyBars: 100, blind: false }),
        { err: 'No unused majors cases in the pack: download more, or reset the used flags' }, 'empty pack');
      equal(await invoke(page, 'bt_set_offline', { on: true }), { ok: null }, 'offline on');
      const status = await invoke(page, 'bt_pack_status', {});
      equal(status.ok?.offline, true, 'offline');
      equal(status.ok?.majors, { total: 0, unused: 0 }, 'majors counts');
      check(status.ok?.db_bytes > 0, `db_bytes ${status.ok?.db_bytes}`);
      equal(await invoke(page, 'bt_pack_start', { majors: 1, shitcoins: 0, minVolume: 0, required: [] }),
        { err: 'Offline mode is on: turn it off to download a pack' }, 'offline refusal');
      equal(await invoke(page, 'bt_set_offline', { on: false }), { ok: null }, 'offline off');
      const fractional = await invoke(page, 'bt_pack_start', { majors: 1.5, shitcoins: 0, minVolume: 0, required: [] });
      check(fractional.err?.includes('majors'), `a text for majors: ${JSON.stringify(fractional)}`);
    }],
    ['a pack of two majors downloads with progress events, then plays offline', async () => {
      await page.evaluate(async () => {
        const { backendApi } = await import('/main.js');
        window.__pack = [];
        await backendApi.listen('bt-pack-progress', (p) => window.__pack.push(p));
      });
      const begun = await invoke(page, 'bt_pack_start', { majors: 2, shitcoins: 0, minVolume: 0, required: [] });
      check(begun.ok?.progress?.running === true, `pack start: ${JSON.stringify(begun)}`);
      equal(begun.ok.progress.majors, { downloaded: 0, end: null, target: 2 }, 'targets');
      await eventually(async () => (await page.evaluate(() => window.__pack.some((p) => !p.running))), 'the final event', 120000);
      const events = await page.evaluate(() => window.__pack);
      const last = events[events.length - 1];
      equal(last.majors, { downloaded: 2, end: 'done', target: 2 }, `last event ${JSON.stringify(last)}`);
      equal(last.shitcoins.end, null, 'no word for a mode without a target');
      equal(last.last_error, null, 'no error');
      const status = await invoke(page, 'bt_pack_status', {});
      equal(status.ok?.majors, { total: 2, unused: 2 }, 'stored cases');

      equal(await invoke(page, 'bt_set_offline', { on: true }), { ok: null }, 'offline on');
      const before = await asked();
      const got = await invoke(page, 'bt_start_pack_case', { mode: 'majors', tf: '1h', historyBars: 100, blind: true });
      check(got.ok?.id > 0 && got.ok.symbol === null, `pack case: ${JSON.stringify(got)}`);
      equal(await asked(), before, 'kline requests');
      equal((await invoke(page, 'bt_pack_status', {})).ok?.majors, { total: 2, unused: 1 }, 'one case used');
      const reset = await invoke(page, 'bt_pack_reset_used', {});
      equal(reset.ok?.majors, { total: 2, unused: 2 }, 'reset');
      const cleared = await invoke(page, 'bt_pack_clear', {});
      equal(cleared.ok?.majors, { total: 0, unused: 0 }, 'cleared');
      equal(await invoke(page, 'bt_pack_cancel', {}), { ok: null }, 'cancel with no job');
      equal(await invoke(page, 'bt_set_offline', { on: false }), { ok: null }, 'offline off');
    }],
  ],
);

await finishMarketRun('trainer_packs', { started, passed, failed, context, app, fake, work });
