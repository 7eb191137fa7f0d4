// End-to-end tests of the Overview board: the real binary in browser mode with Binance pointed at the
// fake venue process (its perpetuals stream every second), driven from headless Chromium. A
// screenshot of the board goes to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/overview.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('overview');
const app = new App(bin, dataDir, env);
guardRun('e2e overview', 120, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const DEFAULTS = ['onchain', 'news', 'live', 'gainers', 'losers', 'funding', 'unlocks'];
const cardTypes = () =>
  page.locator('.ovb-page .ovb-card').evaluateAll((cards) => cards.map((c) => c.className.match(/ovb-(\w+)$/)?.[1] ?? c.className));
const coins = (type) => page.locator(`.ovb-card.ovb-${type} .ow-mrow .ow-coin`).allTextContents();
const tabNames = () => page.locator('#tabbar .tab').allTextContents();
const pageTabs = () =>
  page.evaluate(async () => {
    const { appState } = await import('/main.js');
    return appState.s.tabs.map((t) => ({ kind: t.kind, name: t.name, symbol: t.symbol, full: t.tool?.full === true }));
  });

async function openPage() {
  const address = await app.address(1);
  ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1000 }));
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
}

async function showOverviewTab() {
  await page.locator('#tabbar .tab', { hasText: 'Overview' }).first().click();
  await page.locator('.ovb-page').waitFor({ timeout: 5000 });
}

const tests = [
  [
    'a new tab becomes an Overview with the seven default cards in order',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      await openPage();
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="overview"]').click();
      await page.locator('.ovb-page').waitFor({ timeout: 5000 });
      equal(await cardTypes(), DEFAULTS, 'cards');
      equal(await page.locator('.ovb-card.ovb-live .ovb-name').textContent(), 'Live feed', 'title of the live card');
      equal(await page.locator('.ovb-card.ovb-gainers .ovb-foot').textContent(), 'All gainers →', 'footer of the gainers card');
    },
  ],
  [
    'the market cards list the fake perpetuals; the moving-now chips show the largest moves',
    async () => {
      await eventually(async () => (await coins('gainers')).length === 7, 'gainers rows', 15000);
      equal(await coins('gainers'), ['$1000PEPE', '$SOL', '$BTC', '$XRP', '$LINK', '$ETH', '$DOGE'], 'gainers');
      equal(await coins('losers'), ['$DOGE', '$ETH', '$LINK', '$XRP', '$BTC', '$SOL', '$1000PEPE'], 'losers');
      equal(await coins('funding'), ['$XRP', '$1000PEPE', '$BTC', '$SOL', '$ETH', '$LINK', '$DOGE'], 'funding');
      const xrp = page.locator('.ovb-card.ovb-funding .ow-mrow').first();
      equal(await xrp.locator('.ow-val').textContent(), '-0.0800% /8h', 'funding value');
      equal(await page.locator('.ovb-card.ovb-gainers .ow-mrow').first().locator('.ow-val').textContent(), '+12.50%', 'top gain');
      // The rows can come from the first ticker answer before the market stream is up.
      await eventually(async () => (await page.locator('.ovb-card.ovb-gainers .ow-live').textContent()) === 'live', 'status "live"', 10000);
      const chips = await page.locator('.ovb-moving .ovb-chip').allTextContents();
      equal(chips.slice(0, 3), ['$1000PEPE+12.5%', '$DOGE-6.8%', '$SOL+5.2%'], 'moving now');
      equal(await page.locator('.ovb-card.ovb-live .ow-empty').textContent(), 'Nothing yet. Extreme moves show up here as they happen (thresholds: ⚙).', 'live card before any event');
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, 'overview-board.png'), fullPage: false });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    '"$pepe" and Enter opens the 1000PEPEUSDT chart tab',
    async () => {
      await page.locator('.ovb-search').fill('$pepe');
      await page.locator('.ovb-search').press('Enter');
      await eventually(async () => (await pageTabs()).some((t) => t.kind === 'chart' && t.symbol === '1000PEPEUSDT'), 'the chart tab', 5000);
      equal(await page.locator('.ovb-search').count(), 0, 'the chart tab is in front');
      await showOverviewTab();
      equal(await page.locator('.ovb-search').inputValue(), '', 'the search is cleared');
    },
  ],
  [
    'a removed card stays removed after a reload; Reset brings the defaults back',
    async () => {
      await page.locator('.ovb-card.ovb-news .ovb-remove').click();
      equal(await cardTypes(), DEFAULTS.filter((t) => t !== 'news'), 'after the removal');
      await page.waitForTimeout(700);  // the page state is saved 400 ms after the change
      await page.reload();
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await showOverviewTab();
      equal(await cardTypes(), DEFAULTS.filter((t) => t !== 'news'), 'after the reload');
      await page.locator('.ovb-more').click();
      await page.getByText('Reset to the default cards').click();
      await page.getByRole('button', { name: 'Reset', exact: true }).click();
      await eventually(async () => (await cardTypes()).length === 7, 'the default cards', 3000);
      equal(await cardTypes(), DEFAULTS, 'after the reset');
      await page.locator('.ovb-add').click();
      const offered = await page.locator('.ctx-menu .ctx-item').allTextContents();
      check(offered.includes('Flush bounce') && !offered.includes('Past unlocks'), `add-card menu ${JSON.stringify(offered)}`);
      await page.getByText('Flush bounce', { exact: true }).click();
      equal((await cardTypes()).at(-1), 'flush', 'the added card goes last');
      check((await page.locator('.ovb-card.ovb-flush .ow-empty').textContent()).startsWith('No flush in the last 7 days.'), 'flush card waits');
    },
  ],
  [
    'a card opened full screen gets its own tab, and opening it again selects that tab',
    async () => {
      await page.locator('.ovb-card.ovb-gainers .ovb-name').click();
      await eventually(async () => (await pageTabs()).some((t) => t.full && t.name === 'Top gainers · 24h'), 'the full-screen tab', 3000);
      await page.locator('.ovf-page .ow-market').waitFor({ timeout: 5000 });
      await eventually(async () => (await page.locator('.ovf-page .ow-mrow').count()) === 7, 'rows in the full-page view', 8000);
      // The board's poll was waiting for its next pass when this tab replaced the board: the new tab
      // still gets fresh boards.
      await page.waitForTimeout(2500);
      await fake.order('ticker SOLUSDT 191.75 5.2 950000000');
      await eventually(
        async () => (await page.locator('.ovf-page .ow-mrow', { hasText: '$SOL' }).locator('.ow-price').textContent()) === '$191.75',
        'the new SOLUSDT price in the full-page view',
        8000,
      );
      const count = (await pageTabs()).length;
      await showOverviewTab();
      await page.locator('.ovb-card.ovb-gainers .ovb-foot').click();
      await page.locator('.ovf-page .ow-market').waitFor({ timeout: 5000 });
      equal((await pageTabs()).length, count, 'no second tab');
      await showOverviewTab();
    },
  ],
  [
    'the live feed thresholds dialog saves, with $K turned back into dollars',
    async () => {
      await page.locator('.ovb-card.ovb-live .ow-gear').click();
      const dialog = page.locator('.modal[aria-label="Live feed thresholds"]');
      await dialog.waitFor({ timeout: 5000 });
      const k = dialog.locator('label.form-row', { hasText: '$K in that minute' }).locator('input');
      equal(await k.inputValue(), '300', 'shown in thousands');
      await k.fill('450');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 3000 });
      const rules = await eventually(async () => {
        const got = await invoke(page, 'feeds_rules_get', {});
        return got.ok?.vol_min_usd === 450000 ? got.ok : null;
      }, 'the saved rules', 3000);
      equal(rules.min_vol24_usd, 2000000, 'millions turned back');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('overview', { started, passed, failed, context, app, fake, work });
