// End-to-end tests of the alerts: the real binary in browser mode with Binance pointed at the fake
// venue process (every other venue at a port that refuses), driven from headless Chromium through the
// page itself: the bell, the "Alerts" dialog and the editor. A rule saved there fires on trades that
// the fake pushes, the page shows the toast and the badge, and the rule's counters and the log survive
// a restart. Screenshots of the dialog go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/alerts.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();
const { bin, work, dataDir, fake, env } = await startMarketRun('alerts');
let app = new App(bin, dataDir, env);
guardRun('e2e alerts', 90, () => [app.proc, fake.proc]);

const LEVEL = 65100;
const FIRED_MSG = `BTCUSDT crossed above ${LEVEL} (now 65200.5)`;
let context;
let page;
let pageErrors;
let nextId = 5000;
let ruleId;

async function openPage() {
  const address = await app.address(1);
  ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1280, height: 800 }));
  await page.waitForSelector('#tabbar .tb-bell', { timeout: 10000 });
  await page.evaluate(async () => {
    const { backendApi } = await import('/main.js');
    window.__alerts = [];
    await backendApi.listen('alert', (p) => window.__alerts.push(p));
  });
}

async function pushTrades(prices) {
  for (const price of prices) await fake.order(`trade BTCUSDT ${nextId++} ${price} 0.1 ${Date.now()} 0`);
}

const manager = () => page.locator('.al-manager');
const toastTexts = () => page.locator('#toast-root .toast').allTextContents();
const badge = () => page.locator('.tb-bell .badge');
const alertsList = async () => (await invoke(page, 'alerts_list', {})).ok;

async function openManager() {
  await page.locator('.tb-bell').click();
  await manager().waitFor({ timeout: 3000 });
}

async function closeManager() {
  await page.locator('.modal[aria-label="Alerts"] .modal-x').click();
  await manager().waitFor({ state: 'detached', timeout: 3000 });
}

// Command replies come with their keys sorted; compare values, not key order.
const sortedKeys = (v) =>
  Array.isArray(v) ? v.map(sortedKeys)
    : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortedKeys(v[k])])) : v;

async function shot(name) {
  await page.waitForTimeout(150);  // fonts and the dialog's layout settle
  await page.screenshot({ path: join(shots, name) });
}

const tests = [
  [
    'the empty manager opens from the bell; the editor refuses a bad symbol and saves a price rule',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      await openPage();
      await openManager();
      await eventually(async () => (await manager().textContent()).includes('No alerts yet.'), 'the empty rules table');
      check((await manager().textContent()).includes('Nothing fired yet.'), 'empty log text');
      await shot('alerts-empty.png');

      await manager().getByRole('button', { name: '+ New alert' }).click();
      const editor = page.locator('.modal[aria-label="New alert"]');
      await editor.waitFor({ timeout: 3000 });
      equal(await editor.getByLabel('Symbol', { exact: true }).inputValue(), 'BTCUSDT', 'symbol of the active tab');
      equal(await editor.locator('select').first().inputValue(), 'price_above', 'kind of a new rule');

      // A symbol the backend would refuse is stopped in the editor, which stays open.
      await editor.getByLabel('Symbol', { exact: true }).fill('BTC-USDT');
      await editor.getByLabel('Price', { exact: true }).fill(String(LEVEL));
      await editor.getByRole('button', { name: 'Save' }).click();
      check((await editor.locator('.al-problems').textContent()).includes('Symbol'), 'problem line names the symbol');
      equal(await alertsList(), [], 'nothing saved for the refused symbol');

      await editor.getByLabel('Symbol', { exact: true }).fill('btcusdt');
      // A change of symbol starts the price rule again from its default.
      equal(await editor.getByLabel('Price', { exact: true }).inputValue(), '0', 'price after the symbol change');
      await editor.getByLabel('Price', { exact: true }).fill(String(LEVEL));
      await shot('alerts-editor.png');
      await editor.getByRole('button', { name: 'Save' }).click();
      await editor.waitFor({ state: 'detached', timeout: 3000 });
      await eventually(async () => (await toastTexts()).includes('Alert saved'), 'the "Alert saved" toast');

      const rules = await alertsList();
      equal(rules.length, 1, 'one rule');
      ruleId = rules[0].id;
      check(/^al[0-9a-z]+$/.test(ruleId), `page id ${ruleId}`);
      equal(
        sortedKeys({ ...rules[0], id: '' }),
        sortedKeys({ id: '', symbol: 'BTCUSDT', kind: 'price_above', enabled: true, once: true, cooldown_s: 60,
          params: { price: LEVEL }, note: '', last_fired: 0, fired_count: 0 }),
        'saved rule',
      );
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'watchlist after the save');
      await eventually(async () => (await manager().locator('tbody tr').count()) === 1 &&
        (await manager().textContent()).includes('price ↑ 65100'), 'the new rule in the list');
      const row = manager().locator('tbody tr').first();
      equal(await row.locator('td').nth(3).textContent(), 'one-shot', 'mode column');
      equal(await row.locator('td').nth(4).textContent(), '—', 'fired column before firing');
      await shot('alerts-one-rule.png');
      await closeManager();
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a rule whose symbol no venue lists stays saved and the page says why; its trash button deletes it',
    async () => {
      await openManager();
      await manager().getByRole('button', { name: '+ New alert' }).click();
      const editor = page.locator('.modal[aria-label="New alert"]');
      await editor.waitFor({ timeout: 3000 });
      await editor.getByLabel('Symbol', { exact: true }).fill('zzzusdt');
      await editor.getByLabel('Price', { exact: true }).fill('1');
      await editor.getByRole('button', { name: 'Save' }).click();
      await editor.waitFor({ state: 'detached', timeout: 3000 });
      // Bybit and OKX are asked too; they cannot be reached here, with retries: the answer takes some
      // seconds, and it names each venue's failure rather than calling the symbol unknown.
      const refused = 'Could not save alert: ZZZUSDT: venues unreachable (binance: unknown symbol ZZZUSDT; bybit: ';
      await eventually(async () => (await toastTexts()).some((t) => t.startsWith(refused) && t.includes('; okx: ')),
        'the refusal toast', 20000);
      const listed = await alertsList();
      equal(listed.map((r) => [r.symbol, r.params]), [['BTCUSDT', { price: LEVEL }], ['ZZZUSDT', { price: 1 }]], 'rules kept');
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'watchlist without the unknown symbol');
      const row = manager().locator(`tbody tr[data-id="${listed[1].id}"]`);
      await row.waitFor({ timeout: 3000 });
      await row.getByRole('button', { name: 'Delete' }).click();
      await row.waitFor({ state: 'detached', timeout: 3000 });
      equal((await alertsList()).map((r) => r.id), [ruleId], 'rules after the delete');
      await closeManager();
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'trades that cross the level fire the rule once: toast, badge, counters and log entry',
    async () => {
      await fake.order('wait_stream aggTrade 1');
      await page.waitForTimeout(300);  // the socket's first frames are on their way
      equal(await badge().isHidden(), true, 'badge before any alert');
      // The first trade only primes the rule; the second crosses; the rest re-cross a disabled rule.
      await pushTrades([65000, 65200.5, 65000, 65300]);
      const events = await eventually(async () => {
        const got = await page.evaluate(() => window.__alerts);
        return got.length ? got : null;
      }, 'the "alert" event', 5000);
      equal(Object.keys(events[0]), ['id', 'kind', 'msg', 'symbol', 'ts'], 'event keys');
      equal([events[0].id, events[0].kind, events[0].msg, events[0].symbol], [ruleId, 'price_above', FIRED_MSG, 'BTCUSDT'], 'event');
      await eventually(async () => (await toastTexts()).includes(FIRED_MSG), 'the alert toast');
      await eventually(async () => (await badge().isVisible()) && (await badge().textContent()) === '1', 'badge 1');
      await shot('alerts-fired-toast.png');

      const [rule] = await alertsList();
      equal([rule.fired_count, rule.enabled], [1, false], 'fired_count and enabled of the one-shot rule');
      check(Math.abs(rule.last_fired - events[0].ts) < 1 && Math.abs(Date.now() - rule.last_fired) < 10000,
        `last_fired ${rule.last_fired} against event ts ${events[0].ts}`);
      const log = (await invoke(page, 'alert_log', {})).ok;
      equal(log, [events[0]], 'alert_log holds the one entry');
      await page.waitForTimeout(500);
      equal((await page.evaluate(() => window.__alerts)).length, 1, 'alerts after the later crossing');
      // The unread count is page state: it survives a reload (the state is written 400 ms after a change).
      await page.waitForTimeout(700);
      await page.reload();
      await page.waitForSelector('#tabbar .tb-bell', { timeout: 10000 });
      equal(await badge().textContent(), '1', 'badge after a reload');

      await openManager();
      equal(await badge().isHidden(), true, 'badge after opening the manager');
      await eventually(async () => (await manager().locator('.al-log-row').count()) === 1, 'one log row');
      check((await manager().locator('.al-log-msg').textContent()) === FIRED_MSG, 'log row text');
      // The log's date in the page's date form (the chart's crosshair form), not the browser's locale.
      const logged = await manager().locator('.al-log-ts').textContent();
      check(/^[A-Z][a-z]{2} \d{1,2} [A-Z][a-z]{2} '\d\d  \d\d:\d\d:\d\d$/.test(logged), `log date ${logged}`);
      const fired = await manager().locator('tbody tr td').nth(4).textContent();
      check(/^1× · \d\d:\d\d:\d\d$/.test(fired), `fired column ${fired}`);
      equal(await manager().locator('tbody input[type=checkbox]').isChecked(), false, 'on column after a one-shot');
      await shot('alerts-after-fire.png');
      await closeManager();
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'after a restart the rule keeps its counters and the log its entry; switched on and edited, it fires again; clear empties the log; a rule\'s symbol is watched',
    async () => {
      await context.close();
      context = undefined;
      app = await app.restart();
      context = await launchBrowser(join(work, 'browser'));
      await openPage();
      const [rule] = await alertsList();
      equal([rule.id, rule.fired_count, rule.enabled, rule.params], [ruleId, 1, false, { price: LEVEL }], 'stored rule');
      check(rule.last_fired > 0, 'last_fired kept');
      const log = (await invoke(page, 'alert_log', {})).ok;
      equal(log.map((e) => e.msg), [FIRED_MSG], 'stored log');
      // The alert's symbol streams again although the rule is now off: it stayed on the watchlist.
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'watchlist after the restart');

      // Switching the rule back on from the list stores it enabled with its counters.
      await openManager();
      await manager().locator('tbody input[type=checkbox]').check();
      await eventually(async () => (await alertsList())[0].enabled === true, 'the rule enabled again');
      equal((await alertsList())[0].fired_count, 1, 'counter kept when enabling');

      // Edited to repeat with a short cooldown (the first firing's 60 s still run), the restored rule
      // judges the new stream, and the open dialog shows the firing without a reopen.
      await manager().getByRole('button', { name: 'Edit' }).click();
      const editor = page.locator('.modal[aria-label="Edit alert"]');
      await editor.waitFor({ timeout: 3000 });
      await editor.getByLabel('One-shot (else repeating)', { exact: true }).uncheck();
      await editor.getByLabel('Cooldown (s)', { exact: true }).fill('1');
      await editor.getByRole('button', { name: 'Save' }).click();
      await eventually(async () => (await manager().locator('tbody tr td').nth(3).textContent()) === 'repeat / 1s', 'the edited mode');
      equal(await alertsList().then((l) => [l.length, l[0].once, l[0].cooldown_s, l[0].enabled, l[0].fired_count]),
        [1, false, 1, true, 1], 'the edited rule');
      await fake.order('wait_stream aggTrade 2');
      await page.waitForTimeout(300);
      await pushTrades([65000, 65200.5]);
      await eventually(async () => (await manager().locator('.al-log-row').count()) === 2, 'two log rows in the open dialog');
      equal(await manager().locator('.al-log-msg').allTextContents(), [FIRED_MSG, FIRED_MSG], 'log rows, newest first');
      check((await manager().locator('tbody tr td').nth(4).textContent()).startsWith('2× · '), 'fired column after the second firing');
      equal((await alertsList())[0].fired_count, 2, 'fired_count after the second firing');
      await shot('alerts-after-restart.png');

      // Clearing the log empties it in the dialog and in the store.
      await manager().getByRole('button', { name: 'clear' }).click();
      await eventually(async () => (await manager().textContent()).includes('Nothing fired yet.'), 'the emptied log');
      equal((await invoke(page, 'alert_log', {})).ok, [], 'alert_log after clear');

      // The page's own chart tab watches BTCUSDT; BLZUSDT is watched only because a rule names it, even
      // a switched-off one, and it stays watched when that rule goes. The page prunes symbols nothing of
      // it needs 2.5 s and 20 s after a chart load; on a slow machine the later prune would fall inside
      // this block, so the page's remove_symbol calls are held back until the backend's part (here and with the list
      // full) is checked.
      await page.evaluate(async () => {
        const t = (await import('/main.js')).backendApi.transport;
        t.__invokeUnheld = t.invoke;
        t.invoke = (cmd, args) => (cmd === 'remove_symbol' ? Promise.resolve(null) : t.__invokeUnheld(cmd, args));
      });
      const blz = { id: 'al-blz', symbol: 'BLZUSDT', kind: 'price_below', enabled: false, once: true, cooldown_s: 60,
        params: { price: 0.5 }, note: '', last_fired: 0, fired_count: 0 };
      equal(await invoke(page, 'alert_save', { alert: blz }), { ok: { alert: Object.fromEntries(Object.entries(blz).sort()), watched: true } }, 'save of a switched-off rule');
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT', 'BLZUSDT'] }, 'watchlist with the rule\'s symbol');
      equal(await invoke(page, 'alert_delete', { id: 'al-blz' }), { ok: null }, 'delete');
      equal((await alertsList()).map((r) => r.id), [ruleId], 'rules after the delete');
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT', 'BLZUSDT'] }, 'watchlist after the delete');

      // With the watch list full a rule is still saved, but the reply says its symbol is not watched.
      const settings = (await invoke(page, 'get_settings', {})).ok;
      equal(await invoke(page, 'set_settings', { settings: { ...settings, max_symbols: 2 } }), { ok: null }, 'a cap of two');
      const eth = { ...blz, id: 'al-eth', symbol: 'ETHUSDT' };
      equal(await invoke(page, 'alert_save', { alert: eth }), { ok: { alert: Object.fromEntries(Object.entries(eth).sort()), watched: false } }, 'save with the list full');
      equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT', 'BLZUSDT'] }, 'nothing added past the cap');
      equal(await invoke(page, 'alert_delete', { id: 'al-eth' }), { ok: null }, 'delete of the unwatched rule');
      equal(await invoke(page, 'set_settings', { settings }), { ok: null }, 'the cap back');
      await page.evaluate(async () => {
        const t = (await import('/main.js')).backendApi.transport;
        t.invoke = t.__invokeUnheld;
      });
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests, () => true, async () => {
  if (page) await page.screenshot({ path: join(shots, 'alerts-failure.png') }).catch(() => {});
});
await finishMarketRun('alerts', { started, passed, failed, context, app, fake, work });
