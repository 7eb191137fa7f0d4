// End-to-end tests of the market tools: the real binary in browser mode with Binance and CoinGecko
// pointed at the fake venue process, driven from headless Chromium through the page transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/tools.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const started = Date.now();
const { bin, work, dataDir, fake, env } = await startMarketRun('tools', ['--symbols', 'ETHUSDT,SOLUSDT,DOGEUSDT,1000PEPEUSDT,ADAUSDT,XRPUSDT,LINKUSDT,AVAXUSDT,DOTUSDT,LTCUSDT,BCHUSDT,ATOMUSDT,NEARUSDT,APTUSDT,ARBUSDT,OPUSDT,INJUSDT,SUIUSDT,TIAUSDT']);
const endpoints = JSON.parse(env.TARNWICK_ENDPOINTS);
const fapi = endpoints['binance.fapi'];
const app = new App(bin, dataDir, env);
guardRun('e2e tools', 300, () => [app.proc, fake.proc]);

let context;
let page;

async function openPage() {
  const address = await app.address(1);
  context ??= await launchBrowser(join(work, 'browser'));
  ({ page } = await openAt(context, address.url, { width: 1400, height: 1000 }));
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
  await page.evaluate(async () => {
    const { backendApi } = await import('/main.js');
    window.__jobs = [];
    await backendApi.listen('job', (p) => window.__jobs.push(p));
  });
}

const jobEvents = (id) => page.evaluate((i) => window.__jobs.filter((e) => e.job_id === i), id);

// Follows a job by long-polls from its last version until it is final.
async function untilFinal(id) {
  let snap = (await invoke(page, 'tool_job_get', { jobId: id })).ok;
  for (let i = 0; i < 40 && !['done', 'cancelled', 'error'].includes(snap.state); i++) {
    const next = await invoke(page, 'tool_job_get', { jobId: id, wait: 5, since: snap.version });
    check(next.ok, `tool_job_get: ${JSON.stringify(next)}`);
    snap = next.ok;
  }
  return snap;
}

const tests = [
  [
    'fetch_json answers the futures exchange information and refuses what is not on the allow-list',
    async () => {
      await openPage();
      const info = await invoke(page, 'fetch_json', { url: `${fapi}/fapi/v1/exchangeInfo` });
      check(info.ok && Array.isArray(info.ok.symbols) && info.ok.symbols.some((s) => s.symbol === 'BTCUSDT'), `exchangeInfo: ${JSON.stringify(info).slice(0, 300)}`);
      equal(await invoke(page, 'fetch_json', { url: 'https://example.com/fapi/v1/time' }), { err: 'host not allowed' }, 'another host');
      equal(await invoke(page, 'fetch_json', { url: 'http://fapi.binance.com/fapi/v1/time' }), { err: 'url not allowed' }, 'plain http');
      equal(await invoke(page, 'fetch_json', { url: `${fapi}/fapi/../%2e%2e/admin/keys` }), { err: 'host not allowed' }, 'a dot segment out of the API paths');
      const bad = await invoke(page, 'fetch_json', { url: 'not a url' });
      check(bad.err?.startsWith('bad url: '), `not a url: ${JSON.stringify(bad)}`);
    },
  ],
  [
    'tool_job_get and tool_job_cancel name an unknown job',
    async () => {
      equal(await invoke(page, 'tool_job_get', { jobId: 's_999' }), { err: "no job 's_999' (finished jobs are kept for 30 minutes)" }, 'get');
      equal(await invoke(page, 'tool_job_cancel', { jobId: 'a_7' }), { err: "no job 'a_7'" }, 'cancel');
      const wrong = await invoke(page, 'tool_job_get', { jobId: 5 });
      check(wrong.err?.startsWith('invalid args'), `a number for jobId: ${JSON.stringify(wrong)}`);
    },
  ],
  [
    'tool_scan_start scans the perpetuals and ranks what it flagged',
    async () => {
      for (const order of ['spot_tickers', 'ratios SOLUSDT 0.7 1.4', 'funding DOGEUSDT 0.002']) await fake.order(order);
      const started = await invoke(page, 'tool_scan_start', { modes: ['funding', 'divergence'], minVolume: 5e7 });
      check(started.ok?.job_id?.startsWith('s_'), `start: ${JSON.stringify(started)}`);
      equal(started.ok.already_running, false, 'a new scan');
      const again = await invoke(page, 'tool_scan_start', {});
      check(again.ok?.already_running === false || again.ok?.job_id === started.ok.job_id, `a second start: ${JSON.stringify(again)}`);
      const snap = await untilFinal(started.ok.job_id);
      equal(snap.state, 'done', 'final state');
      equal(snap.params.traits, ['funding', 'divergence'], 'traits');
      equal(snap.results.map((r) => [r.symbol, r.matched.map((m) => m.badge)]), [['DOGEUSDT', ['HIGH FUNDING']], ['SOLUSDT', ['SHORT SQUEEZE']]], 'ranked items');
      equal([snap.results[1].global_ratio, snap.results[1].top_ratio, snap.results[0].ticker], [0.7, 1.4, 'DOGE'], 'ratios and ticker');
      check(snap.progress.done === snap.progress.total && snap.progress.total >= 20, `progress ${JSON.stringify(snap.progress)}`);
      const events = await jobEvents(started.ok.job_id);
      check(events.length >= 4 && events.at(-1).state === 'done', `job events: ${events.length}`);
      equal(await invoke(page, 'tool_scan_start', { modes: ['Funding'] }), { err: "unknown trait 'Funding' (use funding, divergence, volume_median)" }, 'a wrong trait');
      equal(await invoke(page, 'tool_scan_start', { minVolume: -1 }), { err: 'min_volume_usd must be a number >= 0' }, 'a negative volume');
    },
  ],
  [
    'tool_analysis_start gives one card per ticker',
    async () => {
      await fake.order('cg_search');
      const started = await invoke(page, 'tool_analysis_start', { tickers: ['BTC', 'BTC-PERP'] });
      check(started.ok?.job_id?.startsWith('a_'), `start: ${JSON.stringify(started)}`);
      const snap = await untilFinal(started.ok.job_id);
      equal(snap.state, 'done', 'final state');
      const [btc, bad] = snap.results;
      equal([btc.ticker, btc.symbol], ['BTC', 'BTCUSDT'], 'the BTC card');
      check(btc.metrics.price > 0 && typeof btc.metrics.composite_score === 'number' && btc.metrics.market_cap === 1.3e12, `metrics ${JSON.stringify(btc.metrics)}`);
      check(btc.flags.length > 0 && btc.summary.startsWith('BTC (BTCUSDT) trades at $') && btc.report.includes('\nMetrics:\n'), `texts ${JSON.stringify(btc).slice(0, 400)}`);
      equal(bad, { error: 'invalid ticker', ticker: 'BTC-PERP' }, 'the bad ticker');
      const events = await jobEvents(started.ok.job_id);
      check(events.length >= 6, `job events: ${events.length}`);
      equal(await invoke(page, 'tool_analysis_start', { tickers: [' ', ''] }), { err: 'give at least one ticker' }, 'no ticker');
      equal(await invoke(page, 'tool_analysis_start', { tickers: Array(201).fill('x') }), { err: 'at most 200 tickers per analysis' }, 'too many');
    },
  ],
  [
    'the Scanner page scans, shows the ranked table and hands the flagged coins to the Analysis tab',
    async () => {
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="scanner"]').click();
      const scanner = page.locator('.tt-scanner:visible');
      await scanner.waitFor({ timeout: 5000 });
      await scanner.locator('.tt-chip[data-trait="volume_median"]').click();
      check(!(await scanner.locator('.tt-chip[data-trait="volume_median"]').getAttribute('class')).includes('on'), 'volume median unlit');
      await scanner.locator('.tt-primary').click();
      await eventually(async () => (await scanner.locator('.tt-note').count()) > 0 && !(await scanner.locator('.tt-note').first().innerText()).includes('so far'), 'the final table', 30000);
      const note = await scanner.locator('.tt-note').first().innerText();
      equal(note, '2 symbol(s) flagged · scanning for: Funding, Divergence', 'the note');
      const rows = await scanner.locator('.tt-table tbody tr').allInnerTexts();
      check(rows[0].startsWith('DOGE') && rows[0].includes('HIGH FUNDING') && rows[1].startsWith('SOL') && rows[1].includes('SHORT SQUEEZE'), `rows ${JSON.stringify(rows)}`);
      check(await scanner.locator('.tt-btn', { hasText: 'Cancel' }).isHidden(), 'Cancel is hidden once the job is final');
      await page.screenshot({ path: join(shots, 'tools-scanner.png') });
      await scanner.locator('.tt-btn', { hasText: 'Analyze all flagged' }).click();
      const analysis = page.locator('.tt-analysis:visible');
      await analysis.waitFor({ timeout: 5000 });
      await eventually(async () => (await analysis.locator('.tt-acard').count()) === 2, 'two analysis cards', 30000);
      equal(await analysis.locator('.tt-aticker').allInnerTexts(), ['DOGE', 'SOL'], 'one card per flagged coin');
      equal(await analysis.locator('.tt-box').inputValue(), 'DOGE, SOL', 'the box shows the list');
    },
  ],
  [
    'the Analysis page analyses the typed tickers',
    async () => {
      const analysis = page.locator('.tt-analysis:visible');
      await analysis.locator('.tt-box').fill('BTC, BTC-PERP');
      await analysis.locator('.tt-primary').click();
      await eventually(async () => (await analysis.locator('.tt-acard').count()) === 1 && (await analysis.locator('.tt-error').count()) === 1, 'the BTC card and the error card', 30000);
      const card = analysis.locator('.tt-acard').first();
      equal(await card.locator('.tt-aticker').innerText(), 'BTC', 'ticker');
      check((await card.locator('.tt-pill').innerText()).startsWith('Stress score '), 'the stress pill');
      equal(await card.locator('.tt-metrics tr').count(), 22, 'metric rows');
      equal(await analysis.locator('.tt-error').innerText(), 'BTC-PERP: failed to load data.', 'the error card');
      check(await analysis.locator('.tt-btn', { hasText: 'Cancel' }).isHidden(), 'Cancel hidden');
      await page.screenshot({ path: join(shots, 'tools-analysis.png') });
    },
  ],
  [
    'Cancel on the Scanner stops the scan and never calls its rows complete',
    async () => {
      // The per-symbol answers of the last scan are still cached; the exchange-wide lists are not.
      await fake.order('rest_outage binance /fapi/v1/premiumIndex hold');
      await page.locator('#tabbar .tab', { hasText: 'Scanner' }).first().click();
      const scanner = page.locator('.tt-scanner:visible');
      await scanner.locator('.tt-primary').click();
      const cancel = scanner.locator('.tt-btn', { hasText: 'Cancel' });
      await eventually(async () => await cancel.isVisible(), 'the scan under way', 30000);
      await cancel.click();
      await eventually(async () => (await scanner.locator('.tt-progress-text').innerText()) === 'Cancelled', 'the cancelled scan', 10000);
      const shown = await scanner.locator('.tt-output').innerText();
      check(!shown.includes('No symbols currently meet') && (shown.includes('Cancelled before any symbol was flagged') || shown.includes('before the scan was cancelled')), `after cancel: ${shown}`);
      check(await cancel.isHidden() && await scanner.locator('.tt-primary').isEnabled(), 'the scanner is free again');
      await page.screenshot({ path: join(shots, 'tools-scanner-cancelled.png') });
      await fake.order('rest_outage binance /fapi/v1/premiumIndex off');
    },
  ],
  [
    'Cancel on the Analysis page adds no card for the cancelled ticker',
    async () => {
      await fake.order('rest_outage binance /fapi/v1/premiumIndex hold');
      await page.locator('#tabbar .tab', { hasText: 'Analysis' }).first().click();
      const analysis = page.locator('.tt-analysis:visible');
      await analysis.locator('.tt-box').fill('ETH');
      await analysis.locator('.tt-primary').click();
      const cancel = analysis.locator('.tt-btn', { hasText: 'Cancel' });
      await eventually(async () => (await cancel.isVisible()) && (await analysis.locator('.tt-progress-text').innerText()).startsWith('Analyzing ETH'), 'the analysis under way', 30000);
      await cancel.click();
      await eventually(async () => await cancel.isHidden(), 'the analysis ended', 10000);
      const last = await page.evaluate(() => window.__jobs.filter((e) => e.kind === 'analysis').at(-1));
      const snap = (await invoke(page, 'tool_job_get', { jobId: last.job_id })).ok;
      equal([snap.state, snap.results.length], ['cancelled', 0], 'the cancelled job');
      equal(await analysis.locator('.tt-acard').count(), 0, 'no card');
      await fake.order('rest_outage binance /fapi/v1/premiumIndex off');
      // Requests held before the cancel answer nothing to it now.
      const again = (await invoke(page, 'tool_job_get', { jobId: last.job_id })).ok;
      equal([again.state, again.results.length, again.version], ['cancelled', 0, snap.version], 'still cancelled, still empty');
    },
  ],
  [
    'offline, the Scanner ends in an error and the Analysis card says its data did not load',
    async () => {
      await fake.order('rest_outage binance * drop');
      await fake.order('rest_outage coingecko * drop');
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.locator('#tabbar .tab', { hasText: 'Scanner' }).first().click();
      const scanner = page.locator('.tt-scanner:visible');
      await scanner.locator('.tt-primary').click();
      await eventually(async () => (await scanner.locator('.tt-error').count()) > 0, 'the scan error', 60000);
      const error = await scanner.locator('.tt-error').innerText();
      check(error.startsWith("Can't reach Binance: ") || error.startsWith('Could not load the Binance symbol list'), `scan error: ${error}`);
      check(!(await scanner.locator('.tt-output').innerText()).includes('No symbols currently meet'), 'no empty-market card');
      await page.screenshot({ path: join(shots, 'tools-scanner-offline.png') });

      await page.locator('#tabbar .tab', { hasText: 'Analysis' }).first().click();
      const analysis = page.locator('.tt-analysis:visible');
      // A coin nothing was cached for, as for a new user.
      await analysis.locator('.tt-box').fill('XYZ');
      await analysis.locator('.tt-primary').click();
      await eventually(async () => (await analysis.locator('.tt-acard').count()) === 1, 'the offline card', 90000);
      const card = analysis.locator('.tt-acard').first();
      equal(await card.locator('.tt-pill').innerText(), 'Stress score unavailable', 'no score');
      check((await card.locator('.tt-stress-note').innerText()).startsWith('No score: only 0 of 6 inputs loaded'), 'why there is no score');
      const flags = await card.locator('.tt-flag').allInnerTexts();
      check(flags.length === 1 && flags[0].startsWith('No reading: the market data did not load ('), `flags ${JSON.stringify(flags)}`);
      check(!(await card.innerText()).includes('Metrics are within normal ranges'), 'no all-clear');
      await page.screenshot({ path: join(shots, 'tools-analysis-offline.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await card.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, 'tools-analysis-offline-phone.png') });
      await page.setViewportSize({ width: 1400, height: 1000 });
      await fake.order('rest_outage binance * off');
      await fake.order('rest_outage coingecko * off');
    },
  ],
  [
    'both pages fit a phone, the cards in one column',
    async () => {
      await page.setViewportSize({ width: 390, height: 844 });
      // The phone layout follows the media query's change event, a moment after the resize.
      await page.waitForFunction(() => document.body.classList.contains('mobile'));
      const analysis = page.locator('.tt-analysis:visible');
      await analysis.waitFor({ timeout: 5000 });
      const cardBoxes = () => analysis.locator('.tt-card').evaluateAll((els) => els.map((e) => e.getBoundingClientRect()).map((r) => [r.left, r.right]));
      await eventually(async () => (await cardBoxes()).every(([left, right]) => left >= 0 && right <= 390), 'the cards within the phone').catch(() => {});
      const boxes = await cardBoxes();
      for (const [left, right] of boxes) check(left >= 0 && right <= 390, `a card from ${left} to ${right}`);
      const lefts = new Set(await analysis.locator('.tt-grid > *').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().left))));
      equal(lefts.size, 1, 'one column');
      await page.screenshot({ path: join(shots, 'tools-analysis-phone.png'), fullPage: false });
      await page.locator('#tabbar .tab', { hasText: 'Scanner' }).first().click().catch(() => {});
      const scanner = page.locator('.tt-scanner:visible');
      if (await scanner.count()) {
        const right = await scanner.evaluate((e) => e.getBoundingClientRect().right);
        check(right <= 390, `scanner page right edge ${right}`);
        await page.screenshot({ path: join(shots, 'tools-scanner-phone.png') });
      }
      await page.setViewportSize({ width: 1400, height: 1000 });
    },
  ],
];

const { passed, failed } = await runTests(tests, () => false);
await finishMarketRun('tools', { started, passed, failed, context, app, fake, work });
