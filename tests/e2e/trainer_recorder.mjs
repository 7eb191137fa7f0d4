// End-to-end run of the trainer's snapshot recorder: the real binary with Binance, Bitunix and
// CoinGecko pointed at the fake venue process (two small coins beside BTCUSDT, with spot tickers),
// driven from headless Chromium through the page transport. Enabling the recorder answers a running
// status, a cycle stores snapshots and reports {"Ok": ...}, and disabling stops it.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer_recorder.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const started = Date.now();
const { bin, work, dataDir, fake, env } = await startMarketRun('trainer_recorder', ['--symbols', 'PEPEUSDT,WIFUSDT']);
let app = new App(bin, dataDir, env);
guardRun('e2e trainer_recorder', 240, () => [app.proc, fake.proc]);

let context;
let page;
const events = (name) => page.evaluate((n) => window.__recorder.filter((e) => e.name === n).map((e) => e.payload), name);

const { passed, failed } = await runTests([
  ['with no setting the recorder answers its defaults and is not running', async () => {
    await fake.order('spot_tickers');
    const address = await app.address(1);
    context = await launchBrowser(join(work, 'browser'));
    ({ page } = await openAt(context, address.url, { width: 1400, height: 900 }));
    await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
    await page.evaluate(async () => {
      const { backendApi } = await import('/main.js');
      window.__recorder = [];
      for (const name of ['bt-recorder-cycle', 'bt-recorder-progress'])
        await backendApi.listen(name, (payload) => window.__recorder.push({ name, payload }));
    });
    const got = await invoke(page, 'bt_recorder_get', {});
    check(got.ok, `bt_recorder_get: ${JSON.stringify(got)}`);
    equal(got.ok.cfg, { concurrency: 8, enabled: false, interval_min: 5, max_coins: 150, min_volume: 5000000, retention_days: 90 }, 'defaults');
    equal(got.ok.status.running, false, 'running');
    equal(got.ok.stats.snapshots, 0, 'snapshots');
  }],
  ['enabling answers a running status and a cycle reports Ok with the coins stored', async () => {
    // Keys in sorted order, as the command layer writes them.
    const cfg = { concurrency: 3, enabled: true, interval_min: 1, max_coins: 5, min_volume: 0, retention_days: 30 };
    const set = await invoke(page, 'bt_recorder_set', { cfg });
    check(set.ok, `bt_recorder_set: ${JSON.stringify(set)}`);
    equal(set.ok.cfg, { ...cfg, concurrency: 8 }, 'saved settings');
    equal(set.ok.status.running, true, 'running');
    check(/^app-\d+$/.test(set.ok.status.owner), `owner ${set.ok.status.owner}`);
    equal(set.ok.status.here, true, 'the lock is this copy\'s');

    const [cycle] = await eventually(async () => {
      const got = await events('bt-recorder-cycle');
      return got.length ? got : null;
    }, 'a bt-recorder-cycle event', 60000);
    check(cycle.Ok, `cycle: ${JSON.stringify(cycle)}`);
    // PEPEUSDT and WIFUSDT; BTCUSDT is a major.
    equal([cycle.Ok.eligible, cycle.Ok.written, cycle.Ok.failed], [2, 2, 0], 'eligible, written, failed');
    const progress = (await events('bt-recorder-progress')).map((p) => p[0]).sort();
    equal(progress.slice(0, 2), [1, 2], 'progress');

    const info = await invoke(page, 'bt_recorder_get', {});
    equal(info.ok.stats.snapshots >= 2 && info.ok.stats.coins, 2, 'recorded coins');
    equal(info.ok.status.last_cycle?.eligible, 2, 'last cycle');
    equal(info.ok.status.last_error, null, 'last error');
  }],
  ['disabling stops the recorder and frees its lock', async () => {
    const set = await invoke(page, 'bt_recorder_set', { cfg: { enabled: false } });
    check(set.ok, `bt_recorder_set: ${JSON.stringify(set)}`);
    equal(set.ok.cfg.enabled, false, 'saved');
    await eventually(async () => {
      const got = await invoke(page, 'bt_recorder_get', {});
      return got.ok && !got.ok.status.running && got.ok.status.owner === null;
    }, 'the recorder to stop');
    const refused = await invoke(page, 'bt_recorder_set', { cfg: { interval_min: 'soon' } });
    check(refused.err?.includes('invalid recorder settings'), `refused: ${JSON.stringify(refused)}`);
  }],
  ['a recorder left enabled records again after a restart', async () => {
    const set = await invoke(page, 'bt_recorder_set', { cfg: { enabled: true, interval_min: 1, min_volume: 0, max_coins: 5 } });
    check(set.ok?.status.running, `bt_recorder_set: ${JSON.stringify(set)}`);
    await context.close();
    context = undefined;
    const restarted = Date.now();
    equal((await app.stop()).code, 0, 'exit status');
    app = new App(bin, dataDir, env);
    const address = await app.address(1);
    context = await launchBrowser(join(work, 'browser'));
    ({ page } = await openAt(context, address.url, { width: 1400, height: 900 }));
    await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
    const owner = `app-${app.proc.pid}`;
    const info = await eventually(async () => {
      const got = await invoke(page, 'bt_recorder_get', {});
      return got.ok?.status.running && got.ok.status.owner === owner && got.ok.status.last_cycle?.started_ms > restarted ? got.ok : null;
    }, 'a cycle of the restarted recorder', 60000);
    equal(info.cfg.enabled, true, 'saved');
  }],
]);

await finishMarketRun('trainer_recorder', { started, passed, failed, context, app, fake, work });
