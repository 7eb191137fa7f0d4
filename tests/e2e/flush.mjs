// End-to-end tests of the open-interest sweep and the flush detector: the real binary in browser mode
// with Binance pointed at the fake venue process, driven from headless Chromium. The fake lists 110
// perpetuals beside its own (so the flush detector has its hundred coins), answers 15-minute klines
// for every one and an open-interest history of 100 then 110 for BTCUSDT. TARNWICK_FLUSH_TEST moves
// the flush threshold to +5 %, so the quiet fake market counts as a flush at the first minute that has
// a 60-minute change. A screenshot of the board goes to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/flush.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('flush');
for (let i = 0; i < 110; i++) await fake.order(`ticker C${100 + i}USDT 1 0 1000000`);
await fake.order('flush_klines 1');
await fake.order('oi BTCUSDT 100 110');
const app = new App(bin, dataDir, { ...env, TARNWICK_FLUSH_TEST: '5, 100' });
guardRun('e2e flush', 200, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const RULE_START = 'Flush: the median Binance USDT perpetual is down 3% or more over the last 60 minutes.';

const tests = [
  [
    'the sweep finds the open-interest jump and the Live feed card lists it',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1100 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="overview"]').click();
      await page.locator('.ovb-page .ovb-card.ovb-live').waitFor({ timeout: 5000 });
      // The market feed starts with the board's first poll; its first sweep comes 20 s later.
      const live = page.locator('.ovb-card.ovb-live .ow-lrow');
      await eventually(async () => (await live.count()) > 0, 'a row in the Live feed card', 30000);
      const row = live.first();
      equal(await row.locator('.ow-desc').textContent(), 'OI +10.00% in 5m ($110.00)', 'description');
      equal(await row.locator('.ow-coin').textContent(), '$BTC', 'coin');
      check((await row.locator('.ow-desc').getAttribute('class')).includes('tl-up'), 'a rise is coloured up');
      const stored = await invoke(page, 'feeds_history', { kind: 'live', limit: 5 });
      equal(stored.ok?.length, 1, `stored live events ${JSON.stringify(stored)}`);
      equal([stored.ok[0].kind, stored.ok[0].symbol, stored.ok[0].window, stored.ok[0].extra], ['oi', 'BTCUSDT', '5m', 110], 'the stored event');
      check(Math.abs(stored.ok[0].value - 10) < 1e-9, `value ${stored.ok[0].value}`);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a Flush bounce card warms up, then shows the gauge, the flush and its rule',
    async () => {
      await page.locator('.ovb-add').click();
      await page.getByText('Flush bounce', { exact: true }).click();
      const card = page.locator('.ovb-card.ovb-flush');
      await card.waitFor({ timeout: 5000 });
      await eventually(async () => /^warming up \d+\/\d+$/.test((await card.locator('.ow-live').textContent()) ?? ''), 'warming up', 8000);
      check((await card.locator('.fl-sub').textContent()).startsWith('Median coin, last hour. Needs an hour of prices for'), 'waiting sub-line');

      const reply = await invoke(page, 'feeds_flush', {});
      for (const key of ['active', 'coins', 'connected', 'depth_pct', 'events', 'last_flush', 'market_pct', 'ready', 'rule', 'signals_now', 'since', 'threshold_pct', 'total', 'ts', 'warming_up'])
        check(key in (reply.ok ?? {}), `feeds_flush has ${key}: ${JSON.stringify(reply)}`);
      equal(reply.ok.threshold_pct, 5, 'the threshold of TARNWICK_FLUSH_TEST');
      equal(reply.ok.rule.market_drop_pct, -3, 'the rule stays fixed');
      check(reply.ok.total >= 110, `coins known: ${reply.ok.total}`);

      // Seeding (150 ms a coin) gives every coin its 75 minutes of kline bars; the next minute boundary
      // evaluates them: a median of 0 % is at or below +5 %.
      await eventually(async () => (await card.locator('.ow-live').textContent()) === 'FLUSH ON', 'FLUSH ON', 110000);
      const state = (await invoke(page, 'feeds_flush', {})).ok;
      equal([state.active, state.warming_up], [true, false], 'a flush runs');
      // The seeding may still be on its last coins: a hundred with a change are enough.
      check(state.coins >= 100 && state.ready >= state.coins && state.ready <= state.total, `coins ${state.coins}, ready ${state.ready}/${state.total}`);
      equal(state.events[0]?.type, 'start', `stored start event ${JSON.stringify(state.events)}`);
      equal(await card.locator('.fl-num').textContent(), `${state.market_pct >= 0 ? '+' : ''}${state.market_pct.toFixed(2)}%`, 'the gauge');
      equal(await card.locator('.fl-sub').textContent(), `median coin, last hour · flush at 5% · ${state.coins} coins`, 'sub-line');
      check((await card.locator('.fl-banner').textContent()).startsWith('Flush on since '), 'the banner');
      await eventually(async () => (await card.locator('.fl-note').count()) > 0, 'the start note', 8000);
      check((await card.locator('.fl-note').first().textContent()).includes('Flush started · market '), 'note row');
      const history = await invoke(page, 'feeds_history', { kind: 'flush', limit: 5 });
      equal(history.ok?.[0]?.id, `fs-${history.ok?.[0]?.ts}`, 'the start id');
      check(app.stderr.includes('overview flush: started'), 'started line');
      check(app.stderr.includes('flush: {"coins":'), 'the event logged');

      await card.screenshot({ path: join(shots, 'flush-card.png') });
      await page.locator('.ovb-card.ovb-live').screenshot({ path: join(shots, 'flush-live-card.png') });
      await card.locator('.ow-gear').click();
      const pop = page.locator('.fl-rule');
      await pop.waitFor({ timeout: 3000 });
      const text = await pop.locator('p').first().textContent();
      check(text.startsWith(RULE_START) && text.length === 406, `rule text (${text.length}): ${text}`);
      await page.screenshot({ path: join(shots, 'flush-rule.png') });
      await page.mouse.click(5, 5);
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('flush', { started, passed, failed, context, app, fake, work });
