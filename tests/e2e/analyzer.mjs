// End-to-end tests of the move analyzer's commands: the real binary on a fresh data folder, driven
// from headless Chromium through the page transport, with Binance served by the fake venue process.
// A run stored in the data folder's "analyzer" folder before the start is listed, read back and
// exported; ids that are not run ids never reach a path; a run over the fake's history finds the
// move scripted into it. Two transfers of BLZ on the fake Ethereum node, made in the half hour before
// that move, are stored by the on-chain watcher and drawn in the move's detail.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/analyzer.mjs
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { join } from 'node:path';

import { App, check, equal, eventually, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const started = Date.now();
const { bin, work, dataDir, fake, env } = await startMarketRun('analyzer');

// A run stored before the start: its record and its summary.
const stored = {
  moves: [],
  notes: ['stored before the start'],
  patterns: [],
  run_id: 'm1700000000',
  summary: { coins: 3, finished: 1700000100000, run_id: 'm1700000000', started: 1700000000000 },
};
await mkdir(join(dataDir, 'analyzer'), { recursive: true });
await writeFile(join(dataDir, 'analyzer', 'm1700000000.json'), JSON.stringify(stored));
await writeFile(join(dataDir, 'analyzer', 'm1700000000.sum.json'), JSON.stringify(stored.summary));

// The desktop window saves exports into the downloads folder that the user-dirs file names.
const downloads = join(work, 'downloads');
await mkdir(join(work, 'xdg'), { recursive: true });
await mkdir(downloads, { recursive: true });
await writeFile(join(work, 'xdg', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const MIN = 60000;
const HOUR = 3600000;
const DAY = 86400000;
// The scripted rise of BLZUSDT starts three hours before the last whole ten minutes, so the charts of
// its detail begin near a clock label.
const MINUTE = Math.floor(Date.now() / (10 * MIN)) * 10 * MIN;
const MOVE_AT = MINUTE - 3 * HOUR;

// BLZUSDT's CoinGecko coin has an Ethereum contract; two wallet-to-wallet Transfers of it, 20 and 10
// minutes before the rise ($10M, then $2M), lie in block 1000. Markets page 2 answers 503, so the
// mapper reads one page and goes on.
const TOKEN = '0x5732046a883704404f284ce41ffadd5b007fd668';
const word = (a) => `0x000000000000000000000000${a.slice(2)}`;
const transfer = (tx, logIndex, ts, data) => ({
  address: TOKEN, blockNumber: '0x3e8', blockTimestamp: `0x${Math.floor(ts / 1000).toString(16)}`, data, logIndex, removed: false,
  topics: ['0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef',
    word('0x1111111111111111111111111111111111111111'), word('0x2222222222222222222222222222222222222222')],
  transactionHash: tx,
});
const OLDER = 'eth:0xa1:0x7';
const NEWER = 'eth:0xa2:0x8';
await fake.order('ticker BLZUSDT 0.1 1.5 50000000');
await fake.order(`cg_token bluzelle blz ${TOKEN} 0.1 400000000`);
await fake.order('cg_page_status 2 503');
await fake.order('rpc_head 1000');
await fake.order(`rpc_decimals ${TOKEN} 18`);
await fake.order(`rpc_transfer ${JSON.stringify(transfer('0xa1', '0x7', MOVE_AT - 20 * MIN, '0x52b7d2dcc80cd2e4000000'))}`);
await fake.order(`rpc_transfer ${JSON.stringify(transfer('0xa2', '0x8', MOVE_AT - 10 * MIN, '0x108b2a2c28029094000000'))}`);

const app = new App(bin, dataDir, { ...env, XDG_CONFIG_HOME: join(work, 'xdg'), TARNWICK_REMOTE_BIND: '127.0.0.1' });
let phones;
let offlineApp;
const outDir = await screenshotFolder();
let context;
guardRun('e2e analyzer', 400, () => [app.proc, fake.proc, ...(offlineApp ? [offlineApp.proc] : [])]);

// The page scrolls inside its tab: a whole view is looked at through a viewport as tall as the page.
async function wholeShot(page, width, name) {
  await page.setViewportSize({ width, height: 1000 });
  const height = await page.evaluate(() => document.querySelector('.an-page').scrollHeight + 120);
  await page.setViewportSize({ width, height: Math.max(1000, height) });
  await page.screenshot({ path: join(outDir, name) });
  await page.setViewportSize({ width: 1600, height: 1000 });
}

const address = await app.address(1);
context = await launchBrowser(join(work, 'browser'));
const { page } = await openAt(context, address.url, { width: 1400, height: 1000 });
await page.waitForSelector('#tabbar .tab', { timeout: 10000 });

const { passed, failed } = await runTests(
  [
    ['no run before the first start', async () => {
      // The history of the on-chain alerts starts the watcher, which finds the two transfers meanwhile.
      equal(await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 }), { ok: [] }, 'no alert yet');
      equal(await invoke(page, 'analyzer_status', {}), { ok: null }, 'analyzer_status');
      equal(await invoke(page, 'analyzer_cancel', {}), { ok: null }, 'analyzer_cancel');
    }],
    ['the stored run is listed and readable', async () => {
      equal(await invoke(page, 'analyzer_runs', {}), { ok: [stored.summary] }, 'analyzer_runs');
      equal(await invoke(page, 'analyzer_run', { id: 'm1700000000' }), { ok: stored }, 'analyzer_run by id');
      equal(await invoke(page, 'analyzer_run', { id: 'latest' }), { ok: stored }, 'analyzer_run latest');
    }],
    ['the stored run exports as CSV and as indented JSON', async () => {
      const csv = await invoke(page, 'analyzer_export', { id: 'latest', format: 'csv' });
      equal(csv.ok?.split('\n').length, 2, 'a header line and the final line feed');
      check(csv.ok.startsWith('symbol,direction,start_utc,start_ms,'), `csv header: ${JSON.stringify(csv)}`);
      equal(await invoke(page, 'analyzer_export', { id: 'm1700000000', format: 'JSON' }), { ok: JSON.stringify(stored, null, 2) }, 'json');
      equal(await invoke(page, 'analyzer_export', { id: '../x', format: 'csv' }), { err: "no stored run '../x'" }, 'bad id');
    }],
    ['unknown and bad ids are no stored run', async () => {
      for (const id of ['m1', '../x', '../../analyzer/m1700000000', 'M1700000000'])
        equal(await invoke(page, 'analyzer_run', { id }), { err: `no stored run '${id}'` }, id);
    }],
    ['without stored runs there is no latest', async () => {
      await rm(join(dataDir, 'analyzer'), { recursive: true, force: true });
      equal(await invoke(page, 'analyzer_runs', {}), { ok: [] }, 'analyzer_runs');
      equal(await invoke(page, 'analyzer_run', { id: 'latest' }), { err: "no stored run 'latest'" }, 'latest');
    }],
    ['a run over the fake history finds the scripted rise', async () => {
      // The fake's only perpetual, BLZUSDT, climbs 6 % in ten minutes three hours ago.
      const minute = MINUTE;
      await fake.order(`history BLZUSDT ${minute - 5 * DAY} ${minute + 6 * HOUR}`);
      await fake.order(`history_move BLZUSDT ${MOVE_AT} 6`);
      await page.evaluate(async () => {
        window.__analyzer = [];
        const { backendApi } = await import('/main.js');
        await backendApi.listen('analyzer', (p) => window.__analyzer.push(p));
      });
      const reply = await invoke(page, 'analyzer_start', { params: { days: 0.25 } });
      check(reply.ok && reply.ok.already_running === false && /^m\d+$/.test(reply.ok.run_id), `start: ${JSON.stringify(reply)}`);
      const runId = reply.ok.run_id;
      const events = await eventually(async () => {
        const got = await page.evaluate(() => window.__analyzer);
        return got.some((e) => e.state !== 'running') ? got : null;
      }, 'the run to end', 120000);
      const last = events[events.length - 1];
      equal([last.state, last.phase, last.run_id, last.error], ['done', 'done', runId, null], 'the last event');
      check(events.some((e) => e.phase === 'scan') && events.some((e) => e.phase === 'moves'), 'scan and moves reported');
      equal(last.moves_found, 1, 'moves found');

      const runs = await invoke(page, 'analyzer_runs', {});
      equal(runs.ok?.[0]?.run_id, runId, 'the newest stored run');
      // BLZUSDT is the fake's only perpetual with history; the others fail and are listed.
      equal([runs.ok[0].moves, runs.ok[0].up], [1, 1], 'summary counts');
      check(runs.ok[0].coins >= 1 && runs.ok[0].coins_failed.length === runs.ok[0].coins - 1, `coins: ${JSON.stringify(runs.ok[0])}`);
      const csv = await invoke(page, 'analyzer_export', { id: runId, format: 'csv' });
      const lines = csv.ok?.split('\n') ?? [];
      equal(lines.length, 3, `a header, one row and the final line feed: ${JSON.stringify(csv)}`);
      check(lines[0].startsWith('symbol,direction,start_utc,start_ms,'), 'csv header');
      equal(lines[1].split(',').slice(0, 2), ['BLZUSDT', 'up'], 'the row');
      const start = Number(lines[1].split(',')[3]);
      check(start >= minute - 3 * HOUR - 20 * MIN && start <= minute - 3 * HOUR + 10 * MIN, `move start ${start}`);
    }],
    ['a second start while one runs is refused with the running id', async () => {
      await fake.order('history_delay 3000');
      const first = await invoke(page, 'analyzer_start', { params: { days: 0.25, footprint: false } });
      const second = await invoke(page, 'analyzer_start', { params: { days: 0.25 } });
      equal(second.ok, { already_running: true, run_id: first.ok.run_id }, 'second start');
      const cancelled = await invoke(page, 'analyzer_cancel', {});
      equal(cancelled.ok?.run_id, first.ok.run_id, 'cancel answers the status');
      await fake.order('history_delay 0');
      await eventually(async () => (await invoke(page, 'analyzer_status', {})).ok?.state === 'cancelled', 'the cancel');
    }],
    ['the on-chain watcher stores both transfers of BLZ', async () => {
      const stored = await eventually(async () => {
        const got = (await invoke(page, 'feeds_history', { kind: 'onchain', symbol: 'BLZUSDT', limit: 5 })).ok ?? [];
        return got.length === 2 ? got : null;
      }, 'the two stored alerts', 120000);
      equal(stored.map((a) => [a.id, a.ts, a.kind]).sort(), [[OLDER, MOVE_AT - 20 * MIN, 'wallet'], [NEWER, MOVE_AT - 10 * MIN, 'wallet']], 'the alerts');
    }],
    ['the Analyzer page runs, shows the run, its moves and a move, and opens the chart', async () => {
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.click('#tabbar .tb-add');
      await page.click('.choice[data-kind="analyzer"]');
      await page.waitForSelector('.an-page');
      check((await page.locator('#tabbar .tab.on .tb-name').textContent()) === 'Analyzer', 'the tab is titled Analyzer');
      // The last stored run loads; the chips change what the next run is given.
      await page.click('.an-settings .tt-chip:text-is("12 h")');
      await page.click('.an-settings .tt-chip:text-is("Footprint")');
      check((await page.locator('.an-settings .tt-label', { hasText: 'Trade budget' }).count()) === 0, 'no budget row without footprint');
      const before = (await invoke(page, 'analyzer_runs', {})).ok.length;
      await page.click('.an-settings button:has-text("Analyze moves")');
      await eventually(async () => (await invoke(page, 'analyzer_runs', {})).ok.length === before + 1, 'the new run stored', 120000);
      const runId = (await invoke(page, 'analyzer_runs', {})).ok[0].run_id;
      await eventually(async () => (await page.inputValue('.an-runs')) === runId, 'the new run selected');
      await page.waitForSelector('.an-progress', { state: 'hidden' });
      const run = (await invoke(page, 'analyzer_run', { id: runId })).ok;
      equal([run.summary.params.days, run.summary.params.footprint], [0.5, false], 'the chips reached the run');
      await page.waitForSelector('.an-summary');
      const headline = await page.locator('.an-headline').textContent();
      equal(headline, '1 moves 1 up · 0 down', 'headline');
      const patterns = await page.locator('.an-ptable tbody tr').count();
      check(patterns === run.patterns.length && patterns > 0, `pattern rows ${patterns} of ${run.patterns.length}`);
      await wholeShot(page, 1600, 'analyzer-patterns.png');
      await wholeShot(page, 390, 'analyzer-patterns-phone-size.png');
      await page.click('.an-tabs .tt-chip:text-is("Moves (1)")');
      await page.waitForSelector('.an-move');
      equal(await page.locator('.an-move .an-badge', { hasText: 'onchain' }).textContent(), 'onchain 2', 'both alerts came before the start');
      for (const sort of ['Newest', 'Biggest']) {
        await page.click(`.an-moves .tt-chip:text-is("${sort}")`);
        await page.waitForSelector(`.an-moves .tt-chip.on:text-is("${sort}")`);
        await wholeShot(page, 1600, `analyzer-moves-${sort.toLowerCase()}.png`);
        await wholeShot(page, 390, `analyzer-moves-${sort.toLowerCase()}-phone-size.png`);
      }
      await page.click('.an-move');
      await page.waitForSelector('.an-detail');
      equal(await page.locator('.an-dhead b').textContent(), '$BLZ', 'the detail heading');
      equal(await page.locator('.an-fact').count(), 8, 'eight facts');
      check((await page.locator('.an-detail polyline').count()) >= 1, 'the price line is drawn');
      // A run made without footprint promises no footprint strip; the price chart has its scale.
      const priceCard = page.locator('.an-detail .an-dcard').first();
      equal(await priceCard.locator('.an-dtitle').textContent(), 'Price (5 min) · move shaded', 'the price title of a run without footprint');
      const scale = await priceCard.locator('.an-yscale span').allTextContents();
      check(scale.length === 3 && scale.every((t) => Number.isFinite(Number(t))) && Number(scale[0]) > Number(scale[2]), `the price scale ${JSON.stringify(scale)}`);
      // The stored alerts as the board draws them: newest first, none marked as just arrived.
      const onchain = page.locator('.an-detail .an-dcard', { hasText: 'Onchain alerts' });
      equal(await onchain.locator('.oc-card').evaluateAll((cards) => cards.map((c) => c.dataset.id)), [NEWER, OLDER], 'the alert cards, newest first');
      equal(await onchain.locator('.oc-card.fresh').count(), 0, 'no fresh mark');
      equal(await onchain.locator('.oc-usd').allTextContents(), ['$2.00M', '$10.00M'], 'their sizes');
      equal(await onchain.locator('.oc-kind').first().textContent(), 'WALLET TO WALLET', 'the title of the board card');
      check((await onchain.locator('.an-dtitle').textContent()).endsWith('(3 days)'), 'three days looked back');
      await onchain.screenshot({ path: join(outDir, 'analyzer-detail-onchain.png') });
      await wholeShot(page, 1600, 'analyzer-detail.png');
      await wholeShot(page, 390, 'analyzer-detail-phone-size.png');
      // On a phone the clock labels stay inside their row and clear of each other (the first one sits
      // near the row's start).
      await page.setViewportSize({ width: 390, height: 844 });
      // The phone layout (which leaves the minor labels out) follows the media query's change event.
      await page.waitForFunction(() => document.body.classList.contains('mobile'));
      const crowded = await page.evaluate(() => [...document.querySelectorAll('.an-detail .an-axis')].flatMap((row) => {
        const edge = row.getBoundingClientRect();
        const boxes = [...row.querySelectorAll('span')].map((l) => l.getBoundingClientRect()).filter((b) => b.width > 0);
        return boxes.flatMap((b, i) => [
          ...(b.left < edge.left - 0.5 || b.right > edge.right + 0.5 ? [`outside: ${b.left}..${b.right} of ${edge.left}..${edge.right}`] : []),
          ...(i > 0 && b.left < boxes[i - 1].right + 6 ? [`touching: ${boxes[i - 1].right} and ${b.left}`] : []),
        ]);
      }));
      equal(crowded, [], 'the clock labels on a phone');
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.click('.an-detail button:text-is("← All moves")');
      await page.waitForSelector('.an-move');
      await page.click('.an-move');
      await page.click('.an-detail button:has-text("Open chart")');
      await eventually(async () => (await page.locator('#tabbar .tab.on .tb-name').textContent()) === 'BLZUSDT', 'the coin\'s chart tab');
    }],
    ['Export CSV from the desktop window saves into the downloads folder', async () => {
      await page.click('#tabbar .tab:has-text("Analyzer")');
      await page.click('.an-detail button:text-is("← All moves")');
      await page.waitForSelector('.an-summary');
      const runId = await page.inputValue('.an-runs');
      await page.click('.an-summary button:text-is("Export CSV")');
      const path = join(downloads, `tarnwick-moves-${runId}.csv`);
      await eventually(async () => (await page.locator('#toast-root .toast').allTextContents()).includes(`Saved to ${path}`), 'the saved message');
      equal(await readdir(downloads), [`tarnwick-moves-${runId}.csv`], 'the downloads folder');
      const text = await readFile(path, 'utf8');
      check(text.startsWith('symbol,direction,') && text.split('\n')[1].startsWith('BLZUSDT,up,'), 'the saved CSV');
    }],
    ['the page on a phone exports as a browser download', async () => {
      const port = await new Promise((resolvePort, reject) => {
        const probe = net.createServer();
        probe.on('error', reject);
        probe.listen(0, '127.0.0.1', () => {
          const p = probe.address().port;
          probe.close(() => resolvePort(p));
        });
      });
      const on = await invoke(page, 'remote_set', { enabled: true, port });
      check(on.ok, `remote_set: ${JSON.stringify(on)}`);
      const { token } = (await invoke(page, 'remote_status', {})).ok;
      phones = await launchBrowser(join(work, 'phones'), { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, acceptDownloads: true });
      const phone = await phones.newPage();
      await phone.goto(`http://127.0.0.1:${port}/#t=${token}`);
      await phone.waitForSelector('#tabbar', { timeout: 10000 });
      await phone.click('#tabbar .tb-add');
      await phone.click('.choice[data-kind="analyzer"]');
      await phone.waitForSelector('.an-summary', { timeout: 15000 });
      const runId = await phone.inputValue('.an-runs');
      await phone.screenshot({ path: join(outDir, 'analyzer-phone.png') });
      const [download] = await Promise.all([phone.waitForEvent('download'), phone.click('.an-summary button:text-is("Export CSV")')]);
      equal(download.suggestedFilename(), `tarnwick-moves-${runId}.csv`, 'the download name');
      const text = await readFile(await download.path(), 'utf8');
      check(text.startsWith('symbol,direction,'), 'the downloaded CSV');
    }],
    ['offline, a run fails within seconds and says why', async () => {
      // A second copy with its own data folder, every outside address refusing.
      const offline = new App(bin, join(work, 'offline-data'), {});
      offlineApp = offline;
      const at = await offline.address(1);
      const { page: off, errors } = await openAt(context, at.url, { width: 1366, height: 768 });
      await off.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await off.click('#tabbar .tb-add');
      await off.click('.choice[data-kind="analyzer"]');
      await off.waitForSelector('.an-page');
      await off.click('.an-settings button:has-text("Analyze moves")');
      const text = await eventually(async () => {
        const t = await off.locator('.an-progress').textContent();
        return t.includes('Stopped') ? t : null;
      }, 'the stopped run (it used to go on for minutes)', 60000);
      check(text.includes('Stopped before the coin list was read: cannot reach Binance: ') && text.includes('nothing of this run was saved'), `the progress text: ${text}`);
      await off.screenshot({ path: join(outDir, 'analyzer-offline.png') });
      await off.setViewportSize({ width: 390, height: 844 });
      await off.waitForFunction(() => document.body.classList.contains('mobile'));
      await off.screenshot({ path: join(outDir, 'analyzer-offline-phone.png') });
      equal(errors, [], 'console errors');
      await off.close();
      equal((await offline.stop()).code, 0, 'the offline copy exits cleanly');
      offlineApp = undefined;
    }],
  ],
  () => false,
);

await context.close().catch(() => {});
if (offlineApp) await offlineApp.stop().catch(() => {});
if (phones) await phones.close().catch(() => {});
const exit = await app.stop();
if (failed || exit.code !== 0) console.log(`--- application standard error ---\n${app.stderr.slice(-(Number(process.env.TW_E2E_STDERR) || 8000))}`);
equal(exit.code, 0, 'exit status');
await fake.stop();
await rm(work, { recursive: true, force: true });
console.log(`e2e analyzer took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`e2e analyzer: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
