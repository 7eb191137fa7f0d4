// End-to-end tests of the on-chain watcher: the real binary in browser mode with every outside service
// pointed at the fake venue process, driven from headless Chromium through the page's transport.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/onchain.mjs
import { join } from 'node:path';

import { App, check, equal, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('onchain');
const app = new App(bin, dataDir, env);
guardRun('e2e onchain', 150, () => [app.proc, fake.proc]);

const MASK = '********';
const KEY = 'alchemy-KEY-93b1';
let context;
let page;
let pageErrors;

const tests = [
  [
    'a fresh data folder answers the default settings and starts the watcher once',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1000 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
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
      await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 });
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
