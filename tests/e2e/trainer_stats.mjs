// End-to-end test of the trainer's statistics and exports through the page transport in Chromium:
// one finished trade on the fake history, then its statistics and the two exports, which land in the
// downloads folder that the child's user-dirs.dirs names.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer_stats.mjs
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { App, check, equal, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const started = Date.now();
const run = await startMarketRun('trainer_stats');
const { bin, work, fake, env } = run;
let app;
let context;
let page;
guardRun('e2e trainer_stats', 180, () => [app?.proc, fake.proc]);

const HOUR = 3600000;
const DAY = 86400000;
const now = Date.now();
const today = Math.floor(now / DAY) * DAY;
const downloads = join(work, 'Downloads');
const config = join(work, 'config');
let netR;

const { passed, failed } = await runTests(
  [
    ['a finished trade on the fake history', async () => {
      await mkdir(downloads, { recursive: true });
      await mkdir(config, { recursive: true });
      await writeFile(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
      await fake.order(`history BTCUSDT ${today - 60 * DAY} ${now}`);
      app = new App(bin, run.dataDir, { ...env, XDG_CONFIG_HOME: config });
      const address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page } = await openAt(context, address.url, { width: 1400, height: 900 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
      const empty = await invoke(page, 'bt_get_stats', { mode: null, side: null, tf: null, tag: null, groupBy: 'mode' });
      equal(empty.ok?.stats?.count, 0, 'count before any trade');
      const started = await invoke(page, 'bt_start_session',
        { mode: 'majors', symbol: 'BTC', startMs: today - 20 * DAY + 13 * HOUR, tf: '1h', historyBars: 200, blind: false });
      check(started.ok?.id, `start: ${JSON.stringify(started)}`);
      const id = started.ok.id;
      const chart = await invoke(page, 'bt_get_chart', { sessionId: id, tf: '1m', bars: 5 });
      check(chart.ok, `chart: ${JSON.stringify(chart)}`);
      const close = chart.ok.bars.at(-1).close;
      const plan = { side: 'long', entry1: { price: null, pct: 100 }, sl: close * 0.5, tps: [] };
      const placed = await invoke(page, 'bt_place_plan', { sessionId: id, plan, tf: '1h' });
      check(placed.ok, `plan: ${JSON.stringify(placed)}`);
      check((await invoke(page, 'bt_step', { sessionId: id, tf: '1m', n: 1 })).ok, 'step');
      const done = await invoke(page, 'bt_finish_trade', { sessionId: id });
      check(done.ok, `finish: ${JSON.stringify(done)}`);
      netR = done.ok.analysis.net_r;
      check(Number.isFinite(netR), `net R ${netR}`);
    }],
    ['bt_get_stats counts the trade with its R', async () => {
      const got = await invoke(page, 'bt_get_stats', { mode: '', side: null, tf: null, tag: null, groupBy: 'side' });
      check(got.ok, `stats: ${JSON.stringify(got)}`);
      const { stats, groups, options } = got.ok;
      equal(stats.count, 1, 'count');
      check(Math.abs(stats.total_r - netR) < 1e-9, `total_r ${stats.total_r} vs ${netR}`);
      equal(stats.equity.length, 1, 'equity points');
      equal(stats.hist.length, 16, 'bins');
      equal(groups.map((g) => g.key), ['long'], 'groups');
      equal(options.modes, ['majors'], 'modes');
      const missing = await invoke(page, 'bt_get_stats', { mode: null });
      check(missing.err?.startsWith('invalid args'), `no groupBy: ${JSON.stringify(missing)}`);
      const wrong = await invoke(page, 'bt_get_stats', { mode: 3, groupBy: 'mode' });
      check(wrong.err?.startsWith('invalid args'), `a number filter: ${JSON.stringify(wrong)}`);
    }],
    ['bt_export_csv writes the two files into the downloads folder', async () => {
      const got = await invoke(page, 'bt_export_csv', {});
      check(Array.isArray(got.ok) && got.ok.length === 2, `csv: ${JSON.stringify(got)}`);
      const [trades, sessions] = got.ok;
      check(trades.startsWith(join(downloads, 'tarnwick-trades-')) && trades.endsWith('.csv'), trades);
      check(sessions.startsWith(join(downloads, 'tarnwick-sessions-')) && sessions.endsWith('.csv'), sessions);
      equal(trades.slice(-19, -4), sessions.slice(-19, -4), 'one stamp');
      const lines = (await readFile(trades, 'utf8')).split('\n');
      equal(lines.length, 3, 'header, one row and the final line end');
      check(lines[0].startsWith('id,session_id,'), lines[0]);
    }],
    ['bt_export_review writes the report and the document', async () => {
      const got = await invoke(page, 'bt_export_review', {});
      check(Array.isArray(got.ok) && got.ok.length === 2, `review: ${JSON.stringify(got)}`);
      const [md, json] = got.ok;
      check(md.startsWith(join(downloads, 'tarnwick-review-')) && md.endsWith('.md'), md);
      check((await readFile(md, 'utf8')).startsWith('# Backtest review'), 'report title');
      const doc = JSON.parse(await readFile(json, 'utf8'));
      check(Number.isInteger(doc.generated_ms), `generated_ms ${doc.generated_ms}`);
      equal(doc.trades.length, 1, 'trades in the document');
      check(Math.abs(doc.trades[0].net_r - netR) < 1e-9, 'net R in the document');
      equal((await readdir(downloads)).filter((n) => n.endsWith('.tmp')), [], 'no temporary files');
    }],
  ],
  () => false,
);
if (!app) app = new App(bin, run.dataDir, env);
await finishMarketRun('trainer_stats', { started, passed, failed, context, app, fake, work });
