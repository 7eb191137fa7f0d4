// End-to-end tests of the market tools: the real binary in browser mode with Binance and CoinGecko
// pointed at the fake venue process, driven from headless Chromium through the page transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/tools.mjs
import { join } from 'node:path';

import { App, check, equal, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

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
      equal(await invoke(page, 'fetch_json', { url: `${fapi}/fapi/../api/v3/klines?symbol=BTCUSDT` }), { err: 'host not allowed' }, 'a dot segment out of the futures paths');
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
];

const { passed, failed } = await runTests(tests, () => false);
await finishMarketRun('tools', { started, passed, failed, context, app, fake, work });
