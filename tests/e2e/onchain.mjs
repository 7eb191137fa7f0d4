// End-to-end tests of the on-chain watcher: the real binary in browser mode with every outside service
// pointed at the fake venue process, driven from headless Chromium through the page's transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/onchain.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('onchain');

// One watched token: the PEPEUSDT perpetual, its CoinGecko coin with an Ethereum contract, and one
// Transfer of 10^12 tokens ($10M) in block 1000 of the fake Ethereum node. Markets page 2 answers 503,
// so the mapper reads one page and goes on (its own waits stay near 20 s).
const TOKEN = '0x6982508145454ce325ddbe47a25d4ec3d2311933';
const FROM = '0x1111111111111111111111111111111111111111';
const TO = '0x2222222222222222222222222222222222222222';
const word = (a) => `0x000000000000000000000000${a.slice(2)}`;
const NOW_S = Math.floor(Date.now() / 1000);
await fake.order('ticker PEPEUSDT 0.00001 1.5 1000000000');
await fake.order(`cg_token pepe pepe ${TOKEN} 0.00001 4000000000`);
await fake.order('cg_page_status 2 503');
await fake.order('rpc_head 1000');
await fake.order(`rpc_decimals ${TOKEN} 18`);
await fake.order(`rpc_transfer ${JSON.stringify({
  address: '0x6982508145454Ce325dDbE47a25d4ec3d2311933', blockNumber: '0x3e8', blockTimestamp: `0x${NOW_S.toString(16)}`,
  data: '0xc9f2c9cd04674edea40000000', logIndex: '0x7', removed: false,
  topics: ['0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef', word(FROM), word(TO)],
  transactionHash: '0xfeed',
})}`);

const app = new App(bin, dataDir, env);
guardRun('e2e onchain', 200, () => [app.proc, fake.proc]);

const MASK = '********';
const KEY = 'alchemy-KEY-93b1';
let context;
let page;
let pageErrors;

const tests = [
  [
    'one Transfer on Ethereum reaches the page as a "feed" event and the history',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1000 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await page.evaluate(async () => {
        const { backendApi } = await import('/main.js');
        window.__feed = [];
        await backendApi.listen('feed', (p) => window.__feed.push(p));
      });
      const history = await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 });
      equal(history.ok, [], 'nothing stored yet');
      const events = await eventually(async () => {
        const feed = await page.evaluate(() => window.__feed.filter((e) => e.kind === 'onchain'));
        return feed.length ? feed : null;
      }, 'the on-chain feed event', 90000);
      equal(events.length, 1, 'one event');
      const ev = events[0].ev;
      equal([ev.id, ev.chain, ev.symbol, ev.kind, ev.from, ev.to, ev.tx, ev.ts], ['eth:0xfeed:0x7', 'eth', 'PEPEUSDT', 'wallet', FROM, TO, '0xfeed', NOW_S * 1000], 'the alert');
      check(Math.abs(ev.usd - 1e7) < 1, `usd ${ev.usd}`);
      const stored = await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 });
      equal(stored.ok, [ev], 'stored once');
      const bySymbol = await invoke(page, 'feeds_history', { kind: 'onchain', symbol: 'PEPEUSDT', limit: 5 });
      equal(bySymbol.ok?.length, 1, 'by symbol');
      const status = (await invoke(page, 'feeds_onchain_get', {})).ok.status;
      check(/^block 1000 · 1 tokens · 127\.0\.0\.1:\d+ · 1 transfers in the last poll$/.test(status.eth?.note ?? ''), `eth status ${JSON.stringify(status.eth)}`);
      equal(status.map, { note: 'watching tokens: 1 on Ethereum', ok: true }, 'map status');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a fresh data folder answered the default settings and started the watcher once',
    async () => {
      const got = await invoke(page, 'feeds_onchain_get', {});
      check(got.ok, `feeds_onchain_get: ${JSON.stringify(got)}`);
      const { status, builtin_labels: builtin, ...cfg } = got.ok;
      equal(cfg, {
        alchemy_key: '', big_usd: 5000000, bsc: true, chains: {}, eth: true, helius_key: '', labels: {}, min_pct_mcap: 0.25,
        min_pct_vol: 2, min_usd: 100000, show_internal: false, small_pct_mcap: 0.5, small_usd: 25000,
      }, 'the defaults');
      equal(builtin, {}, 'no built-in wallet list');
      check(status && typeof status === 'object', 'a status object');
      await app.stderrHas('overview onchain: started');
      equal(app.stderr.split('overview onchain: started').length - 1, 1, 'started once');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'settings saved come back; a bad value is refused and changes nothing',
    async () => {
      const cfg = { min_usd: 250000, chains: { sol: false }, labels: { '0xAB00000000000000000000000000000000000001': ' Desk ', x: 'dropped' } };
      const set = await invoke(page, 'feeds_onchain_set', { cfg });
      check(set.ok, `set: ${JSON.stringify(set)}`);
      const got = (await invoke(page, 'feeds_onchain_get', {})).ok;
      equal([got.min_usd, got.chains, got.labels], [250000, { sol: false }, { '0xab00000000000000000000000000000000000001': 'Desk' }], 'stored and applied');
      const bad = await invoke(page, 'feeds_onchain_set', { cfg: { min_usd: '100' } });
      check(bad.err?.includes('`min_usd`: invalid type: string "100", expected f64'), `refused: ${JSON.stringify(bad)}`);
      const none = await invoke(page, 'feeds_onchain_set', {});
      check(none.err?.startsWith('invalid args'), `no cfg: ${JSON.stringify(none)}`);
      equal((await invoke(page, 'feeds_onchain_get', {})).ok.min_usd, 250000, 'unchanged');
    },
  ],
  [
    'an API key never comes back whole',
    async () => {
      const set = await invoke(page, 'feeds_onchain_set', { cfg: { alchemy_key: KEY, helius_key: '' } });
      const got = await invoke(page, 'feeds_onchain_get', {});
      const stored = await invoke(page, 'kv_get', { key: 'feeds_onchain' });
      for (const [what, answer] of [['set', set], ['get', got], ['kv_get', stored]]) {
        check(answer.ok !== undefined, `${what}: ${JSON.stringify(answer)}`);
        check(!JSON.stringify(answer).includes(KEY), `${what} shows the key`);
      }
      equal([got.ok.alchemy_key, got.ok.helius_key], [MASK, ''], 'masked and unset');
      equal(JSON.parse(stored.ok).alchemy_key, MASK, 'kv_get masked');
      // The page sends the mask back: the key stays.
      await invoke(page, 'feeds_onchain_set', { cfg: { ...got.ok, min_usd: 1000 } });
      check(!app.stderr.includes(KEY), 'a log line shows the key');
      equal((await invoke(page, 'feeds_onchain_get', {})).ok.alchemy_key, MASK, 'still set');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('onchain', { started, passed, failed, context, app, fake, work });
