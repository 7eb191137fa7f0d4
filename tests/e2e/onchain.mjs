// End-to-end tests of the on-chain watcher and its views: the real binary in browser mode with every
// outside service pointed at the fake venue process, driven from headless Chromium: the board card,
// the coin panel beside the chart, the settings dialog and the relabelling after a restart.
// Screenshots go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/onchain.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('onchain', ['--symbols', 'PEPEUSDT']);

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

let app = new App(bin, dataDir, env);
guardRun('e2e onchain', 600, () => [app.proc, fake.proc]);

const MASK = '********';
const KEY = 'alchemy-KEY-93b1';
let context;
let page;
let pageErrors;

const card = () => page.locator('.ovb-card.ovb-onchain');
const cardIds = () => card().locator('.oc-card').evaluateAll((cards) => cards.map((c) => c.dataset.id));
const panel = () => page.locator('.dock-body[data-panel="onchain"]');
const panelState = () =>
  page.evaluate(() => {
    const body = document.querySelector('.oc-panel');
    return body ? { sub: body.querySelector('.oc-sub').textContent, ids: [...body.querySelectorAll('.oc-card')].map((c) => c.dataset.id), empty: body.querySelector('.oc-empty')?.textContent ?? null } : null;
  });
const ID = 'eth:0xfeed:0x7';
// "Binance 14" of the built-in wallet list.
const BINANCE = '0x28c6c06298d514db089934071355e5743bf21d60';
const transferAt = (block, tx, logIndex, from, to) => ({
  address: TOKEN, blockNumber: `0x${block.toString(16)}`, blockTimestamp: `0x${Math.floor(Date.now() / 1000).toString(16)}`,
  logIndex, removed: false, topics: ['0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef', word(from), word(to)],
  transactionHash: tx,
});

async function openOverview() {
  await page.locator('.tb-add').click();
  await page.locator('.choice[data-kind="overview"]').click();
  await card().waitFor({ timeout: 10000 });
}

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
      await openOverview();
      check((await card().locator('.oc-empty').textContent()).startsWith('Watching the chains.'), 'the empty card');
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
      await eventually(async () => (await cardIds()).length === 1, 'the alert on the board card', 10000);
      equal(await cardIds(), [ID], 'once, on top');
      equal(await card().locator('.oc-card .oc-kind').textContent(), 'WALLET TO WALLET', 'its title');
      equal(await card().locator('.oc-card .oc-usd').textContent(), '$10.00M', 'its size');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the Onchain panel beside the chart lists the alert of its coin; a symbol switched during a load shows only the new one',
    async () => {
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="chart"]').click();
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.switchSymbol('PEPEUSDT'));
      if (!(await panel().count())) await page.click('#actbar button[title="Show Onchain alerts (this coin)"]');
      await panel().waitFor({ timeout: 10000 });
      await eventually(async () => (await panelState())?.ids.length === 1, 'the panel alert', 30000);
      equal(await panelState(), { sub: '$PEPE · 1 alert · last 30 days', ids: [ID], empty: null }, 'the panel');
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.screenshot({ path: join(shots, 'onchain-panel.png') });
      // Two loads back to back: the first (PEPEUSDT) is still on its way when the second starts.
      await page.evaluate(async () => {
        const w = (await import('/main.js')).frame.shell.widgets.onchain;
        w.setSymbol('PEPEUSDT2');
        w.setSymbol('PEPEUSDT');
        w.setSymbol('BTCUSDT');
      });
      await eventually(async () => (await panelState())?.empty?.startsWith('No large onchain transfers of $BTC yet.'), 'the empty BTC panel', 10000);
      equal((await panelState()).ids, [], 'no PEPE alert');
      equal((await panelState()).sub, '$BTC · no alerts · last 30 days', 'the BTC subtitle');
      await page.evaluate(async () => (await import('/main.js')).frame.shell.widgets.onchain.setSymbol('PEPEUSDT'));
      await eventually(async () => (await panelState())?.ids.length === 1, 'the PEPE alert again', 10000);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a fresh data folder answered the default settings and started the watcher once',
    async () => {
      const got = await invoke(page, 'feeds_onchain_get', {});
      check(got.ok, `feeds_onchain_get: ${JSON.stringify(got)}`);
      const { status, builtin_labels: builtin, watched, ...cfg } = got.ok;
      equal(cfg, {
        alchemy_key: '', big_usd: 5000000, bsc: true, chains: {}, eth: true, helius_key: '', labels: {}, min_pct_mcap: 0.25,
        min_pct_vol: 2, min_usd: 100000, show_internal: false, small_pct_mcap: 0.5, small_usd: 25000,
      }, 'the defaults');
      equal(builtin, { arb: 4, avax: 6, base: 0, bsc: 49, eth: 666, op: 4, polygon: 8, sol: 0 }, 'the built-in wallet list');
      equal(watched, { eth: 1 }, 'one token watched, on Ethereum');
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
  [
    'the dialog opens from the card gear; its Save changes what the settings answer',
    async () => {
      await page.locator('#tabbar .tab', { hasText: 'Overview' }).first().click();
      await card().waitFor();
      await card().locator('button[title="Widget settings"]').click();
      await page.locator('.oc-pop').waitFor();
      equal(await page.locator('.oc-pop label').count(), 10, 'one box per kind');
      await page.locator('.oc-pop button', { hasText: 'Onchain settings…' }).click();
      const dialog = page.locator('.modal[aria-label="Onchain alerts"]');
      await dialog.waitFor();
      const field = (label) => dialog.locator('label.form-row', { hasText: label }).locator('input');
      equal(await field('It is worth at least, $K').inputValue(), '1', 'thousands (1,000 set above)');
      equal(await field('Always report transfers over, $M').inputValue(), '5', 'millions');
      check((await dialog.locator('.oc-note', { hasText: 'Built in:' }).textContent()).includes(
        'Built in: 666 exchange wallets on Ethereum (also used on the other EVM chains, where exchange wallets have the same address), ' +
        '49 on BNB Chain, 4 on Arbitrum, 4 on Optimism, 8 on Polygon, 6 on Avalanche; none on Solana or Base: label those yourself.'), 'the built-in counts');
      await field('It is worth at least, $K').fill('300');
      await field('… or at least this % of 24h volume').fill('');
      await dialog.locator('textarea').fill(`${TO.toUpperCase().replace('0X', '0x')} Bybit cold 1\n0x123 dropped`);
      await page.screenshot({ path: join(shots, 'onchain-dialog.png') });
      await dialog.locator('button', { hasText: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      const got = await eventually(async () => {
        const cfg = (await invoke(page, 'feeds_onchain_get', {})).ok;
        return cfg?.min_usd === 300000 ? cfg : null;
      }, 'the saved settings', 10000);
      equal([got.min_pct_vol, got.big_usd, got.labels, got.alchemy_key], [2, 5000000, { [TO]: 'Bybit cold 1' }, MASK], 'the rest as opened, the label kept, the key untouched');
      await card().screenshot({ path: join(shots, 'onchain-card.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'after a restart the card lists the stored alert, retitled once the stored alerts are relabelled',
    async () => {
      // The key set above must not send the next start to a keyed node that is not there.
      await invoke(page, 'feeds_onchain_set', { cfg: { ...(await invoke(page, 'feeds_onchain_get', {})).ok, alchemy_key: '', labels: { [TO]: 'Bybit cold 1' } } });
      equal((await invoke(page, 'kv_set', { key: 'onchain_labels_ver', value: 'tarnwick-labels-older' })).err, undefined, 'kv_set');
      await fake.order('rpc_head 2000');
      app = await app.restart();
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1600, height: 1000 }));
      await card().waitFor({ timeout: 15000 });
      await eventually(async () => (await cardIds()).length === 1, 'the stored alert on the card', 15000);
      await eventually(async () => (await card().locator('.oc-card .oc-kind').textContent()) === 'TO BYBIT COLD', 'the relabelled title', 30000);
      equal(await card().locator('.oc-card .oc-tier').textContent(), 'cold', 'the tier tag');
      await app.stderrHas('onchain: relabelled 1 stored alerts with the wider exchange list (0 turned out to be one exchange');
      const stored = (await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 })).ok;
      equal([stored.length, stored[0].kind, stored[0].to_label, stored[0].to_tier], [1, 'to_cold', 'Bybit cold 1', 'cold'], 'the row rewritten');
      await page.screenshot({ path: join(shots, 'onchain-board.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await eventually(async () => (await card().count()) === 1, 'the card on a phone', 10000);
      await page.screenshot({ path: join(shots, 'onchain-phone.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a transfer into a listed Binance hot wallet is a deposit, one out of it a withdrawal',
    async () => {
      // "Binance 14" of the built-in list states no tier: its count of sent transactions makes it hot.
      await fake.order(`rpc_tx_count ${BINANCE} 5000000`);
      const into = { ...transferAt(2001, '0xd1', '0x1', '0x3333333333333333333333333333333333333333', BINANCE), data: '0xc9f2c9cd04674edea40000000' };
      const out = { ...transferAt(2002, '0xd2', '0x2', BINANCE, '0x4444444444444444444444444444444444444444'), data: '0xa18f07d736b90be5500000000' };
      await fake.order(`rpc_transfer ${JSON.stringify(into)}`);
      await fake.order(`rpc_transfer ${JSON.stringify(out)}`);
      await fake.order('rpc_head 2002');
      await eventually(async () => (await cardIds()).includes('eth:0xd1:0x1') && (await cardIds()).includes('eth:0xd2:0x2'), 'both alerts on the card', 90000);
      const seen = await card().locator('.oc-card').evaluateAll((cards) =>
        Object.fromEntries(cards.map((c) => {
          const dir = c.querySelector('.oc-dir');
          return [c.dataset.id, [c.querySelector('.oc-kind').textContent, dir?.textContent ?? '', dir ? getComputedStyle(dir).color : '']];
        })));
      const [depositTitle, depositWord, depositColour] = seen['eth:0xd1:0x1'];
      const [withdrawalTitle, withdrawalWord, withdrawalColour] = seen['eth:0xd2:0x2'];
      equal([depositTitle, depositWord], ['TO BINANCE HOT', '· BEARISH'], 'the deposit');
      equal([withdrawalTitle, withdrawalWord], ['FROM BINANCE HOT', '· BULLISH'], 'the withdrawal');
      const colours = await page.evaluate(() => {
        const probe = document.createElement('span');
        document.body.append(probe);
        const read = (v) => {
          probe.style.color = `var(${v})`;
          return getComputedStyle(probe).color;
        };
        const out = { down: read('--down'), up: read('--up') };
        probe.remove();
        return out;
      });
      equal([depositColour, withdrawalColour], [colours.down, colours.up], 'bearish in the falling colour, bullish in the rising one');
      const stored = (await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 })).ok;
      const byId = Object.fromEntries(stored.map((a) => [a.id, a]));
      equal([byId['eth:0xd1:0x1'].kind, byId['eth:0xd1:0x1'].to_label, byId['eth:0xd1:0x1'].to_tier], ['deposit', 'Binance 14', 'hot'], 'the stored deposit');
      equal([byId['eth:0xd2:0x2'].kind, byId['eth:0xd2:0x2'].from_label, byId['eth:0xd2:0x2'].from_tier], ['withdrawal', 'Binance 14', 'hot'], 'the stored withdrawal');
      await page.setViewportSize({ width: 1366, height: 768 });
      await card().screenshot({ path: join(shots, 'onchain-deposit-withdrawal.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the pill names the chain with tokens that is down, not a count of healthy empty chains',
    async () => {
      await eventually(async () => (await card().locator('.oc-pill').textContent()) === 'live', 'the live pill', 60000);
      await fake.order('rpc_down 1');
      await eventually(async () => (await card().locator('.oc-pill').textContent()) === 'Ethereum down', 'the pill naming Ethereum', 90000);
      equal(await card().locator('.oc-pill').getAttribute('title'), 'Down or not answering: Ethereum', 'its title');
      await page.setViewportSize({ width: 390, height: 844 });
      await eventually(async () => (await card().count()) === 1, 'the card on a phone', 10000);
      await card().screenshot({ path: join(shots, 'onchain-pill-down-phone.png') });
      await page.setViewportSize({ width: 1366, height: 768 });
      await fake.order('rpc_down 0');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a restored Overview tab in the background starts the watcher at once',
    async () => {
      // Another tab in front: the Overview page is not built until it is shown.
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="analyzer"]').click();
      await page.waitForSelector('.an-page');
      // The page's arrangement is saved a moment after a change: restart once it holds the new tab in front.
      await eventually(async () => {
        const saved = JSON.parse((await invoke(page, 'kv_get', { key: 'ui:state' })).ok ?? '{}');
        return saved.tabs?.find((t) => t.id === saved.active)?.kind === 'analyzer' && saved.tabs.some((t) => t.kind === 'overview');
      }, 'the saved arrangement', 10000);
      app = await app.restart();
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1366, height: 768 }));
      await page.waitForSelector('.an-page', { timeout: 15000 });
      equal(await card().count(), 0, 'the Overview is not shown');
      await app.stderrHas('overview onchain: started');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('onchain', { started, passed, failed, context, app, fake, work });
