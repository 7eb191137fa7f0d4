// End-to-end tests of the chart and data commands: the real binary in browser mode with Binance and
// CoinGecko pointed at the fake venue process (every other venue at a port that refuses), called from
// headless Chromium through the page's backendApi wrappers.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/chart_data.mjs
import { join } from 'node:path';

import { App, callApi, check, equal, finishMarketRun, guardRun, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('chart_data');
const app = new App(bin, dataDir, env);
guardRun('e2e chart_data', 90, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const api = (name, ...args) => callApi(page, name, ...args);

const keys = (o) => Object.keys(o).sort();
const MIN = 60_000;

const tests = [
  [
    'the watched symbol has metadata, and its buffer is described before and after trades',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });

      // The page's first chart tab watches BTCUSDT already; nobody watches ETHUSDT.
      const unwatched = await api('bufferInfo', 'ETHUSDT');
      equal(unwatched, { ok: { buffer_start: 0, live_start: 0, minutes: 0, price_source: null, retention_days: 3 } }, 'buffer_info unwatched');
      equal(await api('symbolMeta', 'ETHUSDT'), { ok: null }, 'symbol_meta unwatched');

      const meta = await api('addSymbol', 'BTCUSDT');
      equal(meta.ok?.symbol, 'BTCUSDT', `add_symbol ${JSON.stringify(meta)}`);
      const stored = await api('symbolMeta', 'BTCUSDT');
      equal(keys(stored.ok ?? {}), ['contract_size', 'lot_size', 'min_notional', 'price_precision', 'symbol', 'tick_size'], 'symbol_meta keys');

      await fake.order('wait_stream aggTrade 1');
      await new Promise((r) => setTimeout(r, 300));
      const now = Date.now();
      await fake.order(`trade BTCUSDT 501 65000 0.5 ${now} 0`);
      await fake.order(`trade BTCUSDT 502 65010 1.5 ${now + 1} 1`);
      let info;
      for (let i = 0; i < 60; i++) {
        info = await api('bufferInfo', 'BTCUSDT');
        if (info.ok?.minutes > 0 && info.ok?.live_start > 0) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      check(info.ok?.minutes >= 1, `buffer_info after trades ${JSON.stringify(info)}`);
      check(info.ok.buffer_start > 0 && info.ok.buffer_start <= now, `buffer_start ${info.ok.buffer_start}`);
      equal(info.ok.price_source, 'binance', 'price_source');
    },
  ],
  [
    'footprint bars of the pushed trades come back in the footprint shape',
    async () => {
      const to = Date.now() + MIN;
      const got = await api('footprint', 'BTCUSDT', 1, to - 30 * MIN, to, 1, 65535);
      check(got.ok, `footprint ${JSON.stringify(got)}`);
      equal(keys(got.ok), ['bars', 'buffer_start', 'tick'], 'footprint keys');
      check(typeof got.ok.tick === 'number' && got.ok.tick > 0, `tick ${got.ok.tick}`);
      const vol = got.ok.bars.reduce((a, b) => a + b.vol, 0);
      equal(vol, 2, 'footprint volume');
      const bar = got.ok.bars.at(-1);
      equal(keys(bar), ['cells', 'delta', 'poc', 't', 'vol'], 'bar keys');
      check(Array.isArray(bar.cells[0]) && bar.cells[0].length === 3, `cells ${JSON.stringify(bar.cells)}`);
      equal(await api('footprint', 'btcusdt', 1, 0, to, 1, 65535), { err: 'invalid symbol' }, 'lower-case symbol');
      const signals = await api('footprintSignals', 'BTCUSDT', 1, to - 30 * MIN, to, 1, 65535);
      equal(keys(signals.ok ?? {}), ['group', 'notice', 'signals', 'warm_from'], `footprint_signals ${JSON.stringify(signals)}`);
    },
  ],
  [
    'the market list holds the Binance perpetuals the fake quotes, the market caps its coins',
    async () => {
      const list = await api('listMarkets');
      check(Array.isArray(list.ok) && list.ok.length > 0, `list_markets ${JSON.stringify(list)}`);
      const btc = list.ok.find((m) => m.symbol === 'BTCUSDT');
      equal(keys(btc ?? {}), ['base', 'change', 'class', 'price', 'symbol', 'trades', 'venue', 'volume'], 'market record keys');
      equal([btc.base, btc.venue, btc.class], ['BTC', 'binance', 'crypto'], 'BTCUSDT record');
      check(typeof btc.price === 'number' && typeof btc.volume === 'number', `figures ${JSON.stringify(btc)}`);
      equal(await api('marketCaps'), { ok: { BTC: 1.3e12, ETH: 4.1e11 } }, 'market_caps');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('chart_data', { started, passed, failed, context, app, fake, work });
