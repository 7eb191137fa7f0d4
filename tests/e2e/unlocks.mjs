// End-to-end tests of the token-unlock calendar: the real binary in browser mode with Binance and
// DefiLlama's emissions dataset pointed at the fakes of the fake venue process (the dataset's index is
// hand-made, nothing of that service was recorded), driven from headless Chromium through the page
// transport, the Overview's Token unlocks card, the Your unlocks dialog and the Past unlocks page
// (its history answers from the fake's unlock_history order). Project icons come from an outside
// host: the test browser refuses those requests itself, so the letter badges stay.
// Screenshots go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/unlocks.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('unlocks');
let app = new App(bin, dataDir, env);
let other;
guardRun('e2e unlocks', 300, () => [app.proc, other?.proc, fake.proc]);

let context;
let page;
let pageErrors;

async function openPage(target = app) {
  const address = await target.address(1);
  context ??= await launchBrowser(join(work, 'browser'));
  ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1000 }));
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
  await page.evaluate(async () => {
    const { backendApi } = await import('/main.js');
    window.__unlocks = [];
    await backendApi.listen('unlocks', (p) => window.__unlocks.push(p));
  });
}

const DAY = 86400000;
const today = Math.floor(Date.now() / DAY) * DAY;
const byCoin = (items) => Object.fromEntries(items.map((r) => [r.coin, r]));
const near = (a, b) => Math.abs(a - b) <= Math.abs(b) * 1e-9;
const card = () => page.locator('.ovb-card.ovb-unlocks:visible').first();
const pastCard = () => page.locator('.uh-card:visible').first();
const fmtDateUtc = (ms) => new Date(ms).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });

async function openOverview() {
  await page.locator('.tb-add').click();
  await page.locator('.choice[data-kind="overview"]').click();
  await card().waitFor({ timeout: 5000 });
}

async function snapshot(what, test) {
  return eventually(async () => {
    const got = await invoke(page, 'feeds_unlocks', {});
    return got.ok && test(got.ok) ? got.ok : null;
  }, what, 20000);
}

let firstIds;

const tests = [
  [
    'feeds_unlocks answers the dataset rows priced from the fake Binance tickers, and "unlocks" reaches the page',
    async () => {
      await openPage();
      // Live prices first, so that the calendar's first opens pass finds them.
      await eventually(async () => (await invoke(page, 'feeds_board', {})).ok?.rows?.length > 0, 'the live tickers', 15000);
      const snap = await snapshot('the downloaded calendar with live prices', (s) => s.ok && s.note === '3 coins' && s.items.some((r) => r.symbol === 'LINKUSDT'));
      check(Math.abs(snap.updated - Date.now()) < 60000, `updated ${snap.updated}`);
      const rows = snap.items;
      equal(rows.map((r) => r.coin), ['LINK', 'LINK', 'PEPE', 'ODD'], 'coins in time order (the unlock 120 days ahead is outside)');
      equal(rows.map((r) => r.ts), [today - 10 * DAY, today + 5 * DAY + 12 * 3600000, today + 12 * DAY + 8 * 3600000, today + 20 * DAY], 'times');
      const [past, link, pepe, odd] = rows;
      equal([link.symbol, link.price, link.tokens], ['LINKUSDT', 18.4, 4000000], 'LINK priced from LINKUSDT');
      check(near(link.usd, 73600000), `LINK usd ${link.usd}`);
      equal(pepe.symbol, '1000PEPEUSDT', 'PEPE from 1000PEPEUSDT');
      check(near(pepe.price, 0.00001234), `PEPE per token ${pepe.price}`);
      equal([odd.symbol, odd.price, odd.pct_circ], ['', 0.25, null], 'no perpetual: the stored price; no supply: no share');
      equal(odd.name, '<img src=x onerror=alert(1)>', 'the name as the dataset has it');
      equal(odd.allocs[0].cat_name, '', 'a category without a label');
      check(near(past.insider_pct, 80), `insiders and investors of the past unlock: ${past.insider_pct}`);
      equal(past.allocs.map((a) => a.cat_name), ['Team & insiders', 'Investors', 'Treasury / reserve'], 'labels');
      check(past.url.endsWith('/unlocks/chainlink') && past.url.startsWith('http'), `url ${past.url}`);
      equal([past.manual, past.docs], [false, false], 'dataset rows');
      await eventually(() => page.evaluate(() => window.__unlocks.length > 0), 'an "unlocks" event in the page', 10000);
      equal(await page.evaluate(() => window.__unlocks[0]), {}, 'its payload');
      // The opens pass prices the past unlock against its day's open.
      const opened = await snapshot('the daily open of the past unlock', (s) => typeof s.items[0]?.since_pct === 'number');
      check(Number.isFinite(opened.items[0].since_pct), 'since_pct');
      firstIds = rows.map((r) => r.id);
      check(app.stderr.includes('overview unlocks: started'), 'started line');
      check(app.stderr.includes('unlocks: 5 cliff unlocks of 3 coins'), 'download line');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'feeds_unlock_coins lists every project by coin with its next and last unlock',
    async () => {
      const got = await invoke(page, 'feeds_unlock_coins', {});
      const coins = got.ok;
      check(Array.isArray(coins), JSON.stringify(got));
      equal(coins.map((c) => [c.coin, c.slug, c.symbol]), [['LINK', 'chainlink', 'LINKUSDT'], ['ODD', 'odd-project', ''], ['PEPE', 'pepe', '1000PEPEUSDT']], 'rows');
      const link = byCoin(coins).LINK;
      equal([link.last, link.next], [today - 10 * DAY, today + 5 * DAY + 12 * 3600000], 'LINK last and next');
      equal(byCoin(coins).PEPE.last, null, 'PEPE has no past unlock');
    },
  ],
  [
    'the default Token unlocks card shows day heads and rows priced from the fake tickers',
    async () => {
      const icons = [];
      page.on('request', (r) => {
        if (r.url().startsWith('https://icons.llama.fi/')) icons.push(r.url());
      });
      await openOverview();
      await card().locator('.ul-card').first().waitFor({ timeout: 20000 });
      equal(await card().locator('.ul-day').count(), 1, 'one day head in the next 7 days');
      const rows = card().locator('.ul-card');
      equal(await rows.count(), 1, 'the big LINK unlock');
      equal(await rows.first().locator('.ul-coin').textContent(), '$LINK', 'its coin chip');
      equal(await rows.first().locator('.ul-value b').textContent(), '$73.6M', 'priced at 18.4 from LINKUSDT');
      check((await card().locator('.ul-summary').textContent()).startsWith('1 unlock · $73.60M · 1 big'), 'summary');
      await card().locator('.ow-chip', { hasText: '30d' }).click();
      await card().locator('.ow-chip', { hasText: 'Binance futures' }).click();
      await card().locator('.ow-chip', { hasText: 'Big only' }).click();
      await eventually(async () => (await rows.count()) === 3, 'LINK, PEPE and the odd project', 5000);
      const odd = card().locator('.ul-card', { hasText: 'ODD' });
      equal(await odd.locator('.ul-name').textContent(), '<img src=x onerror=alert(1)>', 'a name as literal text');
      equal(await card().locator('img').count(), 0, 'no img element');
      // The card drew again on each filter; a project's icon is asked for once (offline it fails).
      equal(icons.length, new Set(icons).size, `each icon asked once: ${icons.join(' ')}`);
      check(icons.length > 0, 'the icons were asked for');
      await card().screenshot({ path: join(shots, 'unlocks-card.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the Unlock dialog adds ALLO with one recipient; a share of 120 is refused',
    async () => {
      await card().locator('.ul-add').click();
      const dialog = page.locator('.modal[aria-label="Your unlocks"]');
      await dialog.waitFor({ timeout: 5000 });
      await dialog.locator('.mu-ticker').fill('allo');
      await dialog.locator('.mu-name').fill('Allora');
      const day = new Date(Date.now() + 3 * DAY).toISOString().slice(0, 10);
      await dialog.locator('.mu-date').fill(day);
      await dialog.locator('.mu-tokens').fill('169.86M');
      await dialog.locator('.mu-rname').fill('Private Investors');
      await dialog.locator('.mu-rcat').selectOption('privateSale');
      await dialog.locator('.mu-rshare').fill('120');
      await dialog.locator('.mu-add').click();
      equal(await dialog.locator('.mu-msg').textContent(), 'Recipient "Private Investors": give its share of the unlock in %', 'refused');
      equal((await invoke(page, 'feeds_unlocks_manual_get', {})).ok, [], 'nothing saved');
      await dialog.locator('.mu-rshare').fill('12,5');
      await dialog.locator('.mu-add').click();
      await eventually(async () => (await dialog.locator('.mu-msg').textContent()) === 'Added $ALLO', 'saved', 5000);
      equal(await dialog.locator('.mu-item b').allTextContents(), ['$ALLO'], 'the saved list');
      const saved = (await invoke(page, 'feeds_unlocks_manual_get', {})).ok;
      equal(saved.map((m) => [m.coin, m.name, m.allocs.length]), [['ALLO', 'Allora', 2]], 'stored with the rest as Other');
      check(near(saved[0].tokens, 169860000) && near(saved[0].allocs[0].tokens, 21232500), `amounts ${JSON.stringify(saved)}`);
      equal(saved[0].allocs.map((a) => [a.to, a.cat]), [['Private Investors', 'privateSale'], ['Other', 'Uncategorized']], 'recipients');
      await page.screenshot({ path: join(shots, 'unlocks-dialog.png') });
      await dialog.locator('.modal-foot .btn', { hasText: 'Close' }).click();
      await card().locator('.ul-search').fill('$allo');
      const mine = card().locator('.ul-card', { hasText: 'ALLO' });
      await mine.waitFor({ timeout: 10000 });
      equal(await mine.locator('.ul-mine').textContent(), 'yours', 'tagged');
      equal(await mine.locator('.ul-value b').textContent(), '—', 'no price for ALLO: no dollar value, not $0');
      check((await card().locator('.ul-summary').textContent()).endsWith(', filters off'), 'search turns filters off');
    },
  ],
  [
    '"Past unlocks →" opens the coin page full page, with both charts drawn from the Binance history',
    async () => {
      await fake.order('unlock_history');
      await card().locator('.ul-search').fill('');
      await card().locator('.ul-card', { hasText: 'LINK' }).first().locator('.ul-past').click();
      await eventually(async () => (await page.locator('#tabbar .tab', { hasText: 'LINK unlocks' }).count()) === 1, 'the LINK unlocks tab', 5000);
      const past = pastCard();
      await past.locator('.uh-tname').waitFor({ timeout: 15000 });
      equal(await past.locator('.uh-tname').textContent(), 'Chainlink (LINK) token unlocks', 'title');
      check((await past.locator('.uh-lead').textContent()).startsWith('The next LINK unlock is on '), 'lead paragraph');
      const boxes = past.locator('.uh-box');
      equal(await past.locator('.uh-box h3').allTextContents(), [
        'Upcoming LINK unlocks', 'Past LINK unlocks', 'Price around past LINK unlocks',
        'Price, funding and long/short around LINK unlocks', 'How to read a token unlock',
      ], 'cards');
      equal(await boxes.nth(0).locator('tbody tr').count(), 2, 'upcoming rows: in 5 and in 120 days');
      equal(await boxes.nth(0).locator('th').allTextContents(), ['Date', 'Tokens', 'Value', '% of circulating', 'To'], 'upcoming head');
      const pastRow = boxes.nth(1).locator('tbody tr');
      equal(await pastRow.count(), 1, 'one past unlock');
      check((await boxes.nth(1).locator('.uh-note').textContent()).startsWith('The last LINK cliff unlock, on '), 'singular note');
      const valueThen = await pastRow.locator('td').nth(2).textContent();
      check(valueThen.startsWith('$'), `value then ${valueThen}`);
      equal(await past.locator('.uh-chart').textContent(), 'Live LINK chart, funding and OI', 'chart button');
      equal(await past.locator('.uh-llama').count(), 1, 'the DefiLlama button');

      // The coin view behind it: one path around the past unlock and one into the next, from daily candles.
      const view = (await invoke(page, 'feeds_unlock_coin', { slug: 'chainlink' })).ok;
      equal([view.symbol, view.paths.length, view.now_path !== null], ['LINKUSDT', 1, true], 'coin view');
      equal(view.paths[0].pts[0], [-14, 0], 'a path starts 14 days before at 0 %');
      check(typeof view.past[0].value_then === 'number', `value_then ${JSON.stringify(view.past[0])}`);
      const paths = past.locator('svg[role="img"][aria-label="Price around past unlocks"]');
      await paths.waitFor({ timeout: 5000 });
      equal(await paths.locator('polyline').count(), 2, 'the past unlock and the now line');
      equal(await past.locator('.uh-leg b').allTextContents(), [fmtDateUtc(view.paths[0].ts), `now → ${fmtDateUtc(view.now_path.ts)}`], 'legend');

      const market = past.locator('svg[role="img"][aria-label="Price, funding and long/short ratios"]');
      await market.waitFor({ timeout: 15000 });
      const mv = (await invoke(page, 'feeds_unlock_market', { slug: 'chainlink' })).ok;
      check(mv.price.length > 100 && mv.funding.length > 50 && mv.top.length > 100 && mv.crowd.length > 100,
        `series ${mv.price.length} ${mv.funding.length} ${mv.top.length} ${mv.crowd.length}`);
      equal(mv.unlocks, [today - 10 * DAY], 'the unlock of the last 30 days');
      equal(await market.locator('polyline').count(), 3, 'price, top traders and crowd lines');
      check((await market.locator('rect.uh-bar').count()) >= mv.funding.filter((p) => p[0] >= mv.from).length, 'a funding bar each');
      const lastCrowd = mv.crowd[mv.crowd.length - 1][1].toFixed(2);
      equal((await market.locator('.uh-plast').allTextContents()).slice(2), [(mv.top[mv.top.length - 1][1]).toFixed(2), lastCrowd], 'last ratios');
      equal(await market.locator('.uh-ulab').allTextContents(), ['unlock', 'next unlock'], 'unlock lines');
      equal(await market.locator('.uh-now').count(), 1, 'the now line (the next unlock is 5 days ahead)');
      await page.screenshot({ path: join(shots, 'past-unlocks.png') });
      await market.scrollIntoViewIfNeeded();
      await past.locator('.uh-box').nth(3).screenshot({ path: join(shots, 'past-unlocks-market.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'searching a coin without a perpetual replaces the page; it says so for both charts and offers no chart',
    async () => {
      const past = pastCard();
      const search = past.locator('.uh-search');
      await search.fill('zz-nothing');
      equal(await past.locator('.uh-drop').textContent(), "No cliff unlocks on record for that (DefiLlama's list)", 'no candidate');
      await search.fill('$od');
      const candidates = past.locator('.uh-cand');
      await candidates.first().waitFor({ timeout: 5000 });
      equal(await candidates.locator('b').allTextContents(), ['ODD'], 'the one candidate');
      await past.locator('.uh-searchrow').screenshot({ path: join(shots, 'past-unlocks-search.png') });
      await candidates.first().click();
      await eventually(async () => (await past.locator('.uh-tname').textContent()) === '<img src=x onerror=alert(1)> (ODD) token unlocks', 'the ODD page', 10000);
      equal(await search.inputValue(), '', 'the search is cleared');
      equal(await past.locator('.uh-cand').count(), 0, 'and its drop-down');
      equal(await past.locator('.uh-chart').count(), 0, 'no chart button');
      equal(await past.locator('.uh-llama').count(), 1, 'the DefiLlama button');
      await past.getByText('ODD has no Binance futures contract, so there is no price history here.').waitFor({ timeout: 5000 });
      await past.getByText('ODD has no Binance futures contract, so there is no funding or long/short data.').waitFor({ timeout: 5000 });
      equal(await past.locator('svg[role="img"]').count(), 0, 'no chart');
      equal(await past.locator('img').count(), 0, 'the name stays text');
      check((await past.locator('.uh-lead').textContent()).startsWith('The next ODD unlock is on '), 'lead');
      // Enter takes the first candidate; the choice is kept with the tab.
      await search.fill('link');
      await search.press('Enter');
      await eventually(async () => (await past.locator('.uh-tname').textContent()) === 'Chainlink (LINK) token unlocks', 'back to LINK', 10000);
      await page.waitForTimeout(600);
      await page.reload();
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await page.locator('#tabbar .tab', { hasText: 'LINK unlocks' }).click();
      await pastCard().locator('.uh-tname', { hasText: 'Chainlink (LINK)' }).waitFor({ timeout: 15000 });
      await pastCard().locator('svg[aria-label="Price, funding and long/short ratios"]').waitFor({ timeout: 15000 });
      await page.setViewportSize({ width: 390, height: 844 });
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout', 5000);
      await pastCard().locator('svg[aria-label="Price, funding and long/short ratios"]').waitFor({ timeout: 15000 });
      const box = await pastCard().boundingBox();
      check(box && box.width <= 390, `card width ${box?.width}`);
      await page.screenshot({ path: join(shots, 'past-unlocks-phone.png') });
      await pastCard().locator('.uh-box').nth(2).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, 'past-unlocks-phone-charts.png') });
      await pastCard().locator('.uh-box').nth(3).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, 'past-unlocks-phone-market.png') });
      await page.setViewportSize({ width: 1400, height: 1000 });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'restarted while the dataset answers 503, the rows come from the stored download',
    async () => {
      await fake.order('llama 503');
      app = await app.restart();
      await openPage();
      const snap = await snapshot('the stored calendar', (s) => s.items.length === 5);
      equal([snap.ok, snap.note], [true, 'from the last download'], 'status');
      equal(snap.items.filter((r) => !r.manual).map((r) => r.id), firstIds, 'the same unlocks');
      check(!app.stderr.includes('download failed'), 'a fresh download is not fetched again');
      equal((await invoke(page, 'feeds_unlocks_manual_get', {})).ok.map((m) => m.coin), ['ALLO'], 'the saved unlock');
      await openOverview();
      await card().locator('.ul-search').fill('$allo');
      const mine = card().locator('.ul-card', { hasText: 'ALLO' });
      await mine.waitFor({ timeout: 10000 });
      equal(await mine.locator('.ul-mine').textContent(), 'yours', 'still tagged');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a first start without the dataset says so and retries',
    async () => {
      other = new App(bin, join(work, 'fresh'), env);
      await openPage(other);
      const snap = await snapshot('the failed first download', (s) => s.note !== "loading DefiLlama's unlock data");
      equal([snap.ok, snap.note, snap.items, snap.updated], [false, 'DefiLlama did not answer (HTTP 503 Service Unavailable), retrying', [], 0], 'status');
      await other.stderrHas('unlocks: download failed: HTTP 503 Service Unavailable');
      await other.stop();
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
if (other) await other.stop();
await finishMarketRun('unlocks', { started, passed, failed, context, app, fake, work });
