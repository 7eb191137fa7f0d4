// End-to-end tests of the unlock-document reader: the real binary in browser mode with Binance,
// DefiLlama's emissions dataset, CoinGecko and two project sites pointed at the fakes of the fake
// venue process, driven from headless Chromium through the page transport and the Overview's Token
// unlocks card. The endpoints document lets the reader reach loopback (and nothing else, nor any
// name service). The outside reader is never run: the test drops its answer files into the reader's
// folder itself.
// Screenshots go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/unlock_docs.mjs
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('unlock_docs');
env.TARNWICK_ENDPOINTS = JSON.stringify({ ...JSON.parse(env.TARNWICK_ENDPOINTS), 'unlock_docs.reach': 'loopback' });
let app = new App(bin, dataDir, env);
guardRun('e2e unlock_docs', 240, () => [app.proc, fake.proc]);

const folder = join(dataDir, 'unlock-docs');
const DAY = 86400000;
const today = Math.floor(Date.now() / DAY) * DAY;
const dateOf = (ms) => new Date(ms).toISOString().slice(0, 10);
const launch = today + 3 * DAY;
// One month after the launch, the day of the month kept (or the month's last day).
const oneMonthLater = (() => {
  const d = new Date(launch);
  const last = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 2, 0)).getUTCDate();
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, Math.min(d.getUTCDate(), last));
})();

const seeded = {
  last_find: 1700000000000,
  last_read: 0,
  coins: {
    SOL: {
      coin: 'SOL',
      name: 'Solana',
      gecko: 'solana',
      symbol: 'SOLUSDT',
      price: 180,
      circ: 460000000,
      total: 590000000,
      pages: [{ url: 'https://solana.example/tokenomics', title: 'Tokenomics', score: 30, chars: 5000 }],
      stage: 'docs',
      hash: 5,
    },
    DOGE: { coin: 'DOGE', name: 'Dogecoin', stage: 'no_docs', note: 'no page about tokenomics or vesting found on its site' },
  },
};

const schedule = {
  found: true,
  reason: '',
  tge_date: dateOf(launch),
  groups: [
    { name: 'Core team', category: 'insiders', tokens: 1000000, at_tge_pct: 50, cliff_months: 1, cliff_release_pct: 50, vesting: 'none', quote: 'Team: 1M, half at launch', url: 'https://solana.example/tokenomics#team' },
  ],
  notes: '',
};

let context;
let page;
let pageErrors;

async function openPage() {
  const address = await app.address(1);
  context ??= await launchBrowser(join(work, 'browser'));
  ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1000 }));
  await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
  await page.evaluate(async () => {
    const { backendApi } = await import('/main.js');
    window.__events = { unlocks: 0, unlock_docs: 0 };
    await backendApi.listen('unlocks', () => window.__events.unlocks++);
    await backendApi.listen('unlock_docs', () => window.__events.unlock_docs++);
  });
}

const card = () => page.locator('.ovb-card.ovb-unlocks:visible').first();
const docsRows = () => card().locator('.ul-card', { has: page.locator('.ul-docs') });

async function openOverview() {
  await page.locator('.tb-add').click();
  await page.locator('.choice[data-kind="overview"]').click();
  await card().waitFor({ timeout: 5000 });
}

async function docsItems() {
  const got = await invoke(page, 'feeds_unlocks', {});
  check(got.ok, JSON.stringify(got));
  return got.ok.items.filter((r) => r.docs);
}

const tests = [
  [
    'two coins seeded into "unlocks_docs" and a restart: the reader lists them with its folder',
    async () => {
      await openPage();
      equal((await invoke(page, 'kv_set', { key: 'unlocks_docs', value: JSON.stringify(seeded) })).ok, null, 'stored');
      app = await app.restart();
      await openPage();
      await mkdir(join(folder, 'inbox'), { recursive: true });
      await writeFile(join(folder, 'inbox', 'SOL.md'), '# Solana (SOL)\n');
      const view = (await invoke(page, 'feeds_unlock_docs_get', {})).ok;
      check(view, 'a view');
      equal(view.coins.map((c) => [c.coin, c.stage, c.waiting]), [['DOGE', 'no_docs', false], ['SOL', 'docs', true]], 'coins');
      equal([view.folder, view.inbox, view.last_find, view.last_read, view.running], [folder, 1, 1700000000000, 0, false], 'reader');
      equal(view.coins[1].source, 'https://solana.example/tokenomics', 'the first kept page as source');
      equal(await docsItems(), [], 'nothing approved yet');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a result and an "ok" review in the folder: the card shows the dated unlocks "from docs" and the files are gone',
    async () => {
      await mkdir(join(folder, 'results'), { recursive: true });
      await mkdir(join(folder, 'reviews'), { recursive: true });
      await writeFile(join(folder, 'results', 'sol.json'), JSON.stringify(schedule));
      await writeFile(join(folder, 'reviews', 'SOL.json'), JSON.stringify({ status: 'ok', note: 'checked against the paper' }));
      await openOverview();
      await card().locator('.ul-search').fill('$SOL');
      await eventually(async () => (await docsRows().count()) === 2, 'two SOL rows from docs', 20000);
      equal(await docsRows().first().locator('.ul-docs').textContent(), 'from docs', 'tagged');
      for (const file of ['results/sol.json', 'reviews/SOL.json', 'inbox/SOL.md'])
        check(!existsSync(join(folder, file)), `${file} consumed`);
      const items = await docsItems();
      equal(items.map((r) => [r.coin, r.ts, r.tokens, r.symbol, r.url]), [
        ['SOL', launch, 500000, 'SOLUSDT', 'https://solana.example/tokenomics#team'],
        ['SOL', oneMonthLater, 500000, 'SOLUSDT', 'https://solana.example/tokenomics#team'],
      ], 'the two dated unlocks, priced from SOLUSDT');
      equal(items[0].allocs.map((a) => [a.to, a.cat]), [['Core team', 'insiders']], 'recipient');
      const sol = (await invoke(page, 'feeds_unlock_docs_get', {})).ok.coins.find((c) => c.coin === 'SOL');
      equal([sol.stage, sol.note, sol.status, sol.review_note, sol.waiting, sol.n_unlocks, sol.n_upcoming], ['read', '', 'ok', 'checked against the paper', false, 2, 2], 'the coin');
      equal([sol.symbol, sol.price, sol.upcoming[0].usd], ['SOLUSDT', 180.25, 500000 * 180.25], 'priced from the live feed');
      await card().screenshot({ path: join(shots, 'unlock-docs-card.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the review command refuses what it cannot apply and withdraws the approval: the rows leave the card after "unlocks"',
    async () => {
      equal(await invoke(page, 'feeds_unlock_docs_review', { review: { coin: 'sol', status: 'ok' } }), { err: 'no such coin in the list' }, 'exact ticker');
      equal(await invoke(page, 'feeds_unlock_docs_review', { review: { status: 'ok' } }), { err: 'no coin' }, 'no coin');
      equal(
        await invoke(page, 'feeds_unlock_docs_review', { review: { coin: 'SOL', add_url: 'https://www.coingecko.com/en/coins/solana' } }),
        { err: "that site is a third-party data provider (its terms do not allow reading it this way); add the project's own page" },
        'a blocked site',
      );
      const before = await page.evaluate(() => ({ ...window.__events }));
      const got = await invoke(page, 'feeds_unlock_docs_review', { review: { coin: 'SOL', status: '' } });
      equal(got.ok?.coins.find((c) => c.coin === 'SOL').status, '', 'the answer is the view');
      await eventually(() => page.evaluate((b) => window.__events.unlocks > b.unlocks && window.__events.unlock_docs > b.unlock_docs, before), '"unlocks" and "unlock_docs"', 10000);
      await eventually(async () => (await docsRows().count()) === 0, 'the SOL rows gone from the card', 10000);
      equal(await docsItems(), [], 'nothing from docs in the calendar');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'approved again and restarted: the calendar starts with the stored approved unlocks',
    async () => {
      equal((await invoke(page, 'feeds_unlock_docs_review', { review: { coin: 'SOL', status: 'ok' } })).ok?.coins[1].status, 'ok', 'approved');
      app = await app.restart();
      await openPage();
      equal((await docsItems()).map((r) => r.ts), [launch, oneMonthLater], 'the unlocks after the restart');
      const view = (await invoke(page, 'feeds_unlock_docs_get', {})).ok;
      equal(view.coins.map((c) => [c.coin, c.stage, c.status]), [['DOGE', 'no_docs', ''], ['SOL', 'read', 'ok']], 'the stored reader state');
      check(view.last_read > 0, 'last_read');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the Docs dialog: a read coin under "To review" with its quote as text, approved into "Approved" with Undo',
    async () => {
      const hostile = { ...schedule, groups: [{ ...schedule.groups[0], name: 'Early backers', quote: '<img src=x onerror=alert(1)>' }] };
      await mkdir(join(folder, 'results'), { recursive: true });
      await writeFile(join(folder, 'results', 'DOGE.json'), JSON.stringify(hostile));
      let alerted = false;
      page.on('dialog', (d) => {
        alerted = true;
        void d.dismiss();
      });
      await openOverview();
      await card().locator('.ul-docsbtn').click();
      const dlg = page.locator('.ud');
      await dlg.waitFor({ timeout: 10000 });
      await eventually(async () => (await dlg.locator('.ud-tabs .ow-chip').first().textContent()) === 'To review 1', 'DOGE to review', 10000);
      const doge = dlg.locator('.ud-card').first();
      equal(await doge.locator('.ud-q').textContent(), '<img src=x onerror=alert(1)>', 'the quote as literal text');
      equal(await dlg.locator('.ud-q img').count(), 0, 'no element made from it');
      equal(await doge.locator('.ud-g .ud-how').textContent(), '50% at TGE, 1-month cliff, 50% at cliff end, rest at cliff end', 'group description');
      await page.screenshot({ path: join(shots, 'unlock-docs-dialog.png') });
      await doge.locator('button', { hasText: 'Approve' }).click();
      await eventually(async () => (await dlg.locator('.on-msg.ok').textContent()) === '$DOGE is in the calendar', 'the success text', 10000);
      await dlg.locator('.ud-tabs .ow-chip[data-tab="ok"]').click();
      equal(await dlg.locator('.ud-card.ok').count(), 2, 'DOGE and SOL approved');
      equal(await dlg.locator('.ud-card.ok button', { hasText: 'Undo' }).count(), 2, 'each with Undo');
      await eventually(async () => (await docsItems()).some((r) => r.coin === 'DOGE'), 'DOGE in the calendar', 10000);
      await page.setViewportSize({ width: 390, height: 844 });
      await page.screenshot({ path: join(shots, 'unlock-docs-dialog-phone.png') });
      await page.setViewportSize({ width: 1400, height: 1000 });
      check(!alerted, 'no alert ran');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    '"1. Find docs" reads two project sites: the scan line counts up, both wait for the reader with their inbox files, and a result, "Check now" and "Approve" put XRP on the card "from docs"',
    async () => {
      await fake.order('ticker ADAUSDT 0.45 1.5 90000000');
      const sites = {};
      for (const [id, symbol, price] of [['cardano', 'ada', 0.452], ['ripple', 'xrp', 0.61]])
        sites[id] = (await fake.order(`docs_site ${id} ${symbol} ${price}`)).slice('ok '.length);
      await eventually(async () => (await invoke(page, 'feeds_board', {})).ok?.rows?.some((r) => r[0] === 'ADAUSDT'), 'ADAUSDT live', 15000);
      const dlg = page.locator('.ud');
      // Every scan line shown while the scan runs, in order.
      await page.evaluate(() => {
        window.__scanLines = [];
        const top = document.querySelector('.ud-top');
        new MutationObserver(() => {
          const run = top.querySelector('.ud-run');
          if (run?.querySelector('button')?.textContent !== 'Stop') return;
          const line = run.firstElementChild.textContent;
          if (window.__scanLines.at(-1) !== line) window.__scanLines.push(line);
        }).observe(top, { childList: true, subtree: true, characterData: true });
      });
      const events = await page.evaluate(() => window.__events.unlock_docs);
      await dlg.locator('button', { hasText: '1. Find docs' }).click();
      await eventually(async () => (await dlg.locator('.on-msg.ok').textContent()) === 'Finding docs… this runs in the background, you can close this window', 'the start text', 10000);
      const summary = 'docs with a schedule found for 2 of 2 coins; 2 new or changed, saved for /read-unlocks';
      await eventually(async () => ((await dlg.locator('.ud-run .ow-dim').textContent()) ?? '').endsWith(` · ${summary}`), 'the scan ended with its summary', 90000);
      const lines = await page.evaluate(() => window.__scanLines);
      const ada = lines.indexOf('Finding docs · 0/2 · $ADA');
      const xrp = lines.indexOf('Finding docs · 1/2 · $XRP');
      check(ada >= 0 && xrp > ada, `the scan line counted up: ${JSON.stringify(lines)}`);
      check((await page.evaluate(() => window.__events.unlock_docs)) - events >= 5, 'an "unlock_docs" for every step');

      await eventually(async () => (await dlg.locator('.ud-tabs .ow-chip[data-tab="waiting"]').textContent()) === 'Waiting for the reader 2', 'both waiting', 10000);
      await dlg.locator('.ud-tabs .ow-chip[data-tab="waiting"]').click();
      equal(await dlg.locator('.ud-card').count(), 2, 'two cards');
      equal(await dlg.locator('.ud-step').first().textContent(), '2. 2 coins waiting: in your AI assistant, type /read-unlocksCopy folder', 'step 2');
      const view = (await invoke(page, 'feeds_unlock_docs_get', {})).ok;
      const byCoin = Object.fromEntries(view.coins.map((c) => [c.coin, c]));
      for (const [coin, id] of [['ADA', 'cardano'], ['XRP', 'ripple']]) {
        const c = byCoin[coin];
        const name = id[0].toUpperCase() + id.slice(1);
        equal([c.name, c.stage, c.waiting, c.symbol, c.source], [name, 'docs', true, `${coin}USDT`, `${sites[id]}/tokenomics`], `${coin} waits`);
        equal(c.pages.map((p) => [p.url, p.title]), [[`${sites[id]}/tokenomics`, `${name} tokenomics`]], `${coin}'s kept page`);
        const inbox = await readFile(join(folder, 'inbox', `${coin}.md`), 'utf8');
        check(inbox.includes('12-month cliff, then monthly vesting over 24 months') && inbox.includes(`${sites[id]}/tokenomics`), `${coin}.md holds the page`);
        check(!inbox.includes('treasury'), `${coin}.md holds nothing of the page robots.txt keeps out`);
        // robots.txt first; "/private" is refused by it and "/blog" not worth a visit; the guessed
        // "https://docs.0.1/" was refused by the client before any lookup.
        equal((await fake.order(`docs_site_asked ${id}`)).split(' ').slice(1), ['/robots.txt', '/', '/tokenomics'], `${coin}'s site asked`);
      }
      equal(view.inbox, 2, 'the inbox count');
      check(view.last_find > Date.now() - 120000, 'last_find');
      await page.screenshot({ path: join(shots, 'unlock-docs-scanned.png') });

      const found = {
        found: true,
        reason: '',
        tge_date: dateOf(launch),
        groups: [{ name: 'Team', category: 'insiders', tokens: 2000000, at_tge_pct: 50, cliff_months: 1, cliff_release_pct: 50, vesting: 'none', quote: 'Team: 20%, half at launch', url: `${sites.ripple}/tokenomics` }],
        notes: '',
      };
      await writeFile(join(folder, 'results', 'XRP.json'), JSON.stringify(found));
      await dlg.locator('button', { hasText: 'Check now' }).click();
      await eventually(async () => (await dlg.locator('.on-msg.ok').textContent()) === 'Checked for new results', 'checked', 10000);
      equal(await dlg.locator('.ud-tabs .ow-chip[data-tab="waiting"]').textContent(), 'Waiting for the reader 1', 'ADA still waiting');
      equal(await dlg.locator('.ud-tabs .ow-chip[data-tab="review"]').textContent(), 'To review 1', 'XRP to review');
      check(!existsSync(join(folder, 'inbox', 'XRP.md')) && existsSync(join(folder, 'inbox', 'ADA.md')), 'XRP.md consumed, ADA.md kept');
      await dlg.locator('.ud-tabs .ow-chip[data-tab="review"]').click();
      const xrpCard = dlg.locator('.ud-card').first();
      equal(await xrpCard.locator('.ud-g .ud-q').textContent(), 'Team: 20%, half at launch', 'the result shown');
      await xrpCard.locator('button', { hasText: 'Approve' }).click();
      await eventually(async () => (await dlg.locator('.on-msg.ok').textContent()) === '$XRP is in the calendar', 'approved', 10000);
      await dlg.locator('.ud-tabs .ow-chip[data-tab="ok"]').click();
      const approved = dlg.locator('.ud-card.ok', { hasText: 'Ripple' });
      equal(await approved.locator('button', { hasText: 'Undo' }).count(), 1, 'XRP approved with Undo');

      await page.locator('.modal-foot .btn', { hasText: 'Close' }).click();
      await dlg.waitFor({ state: 'detached', timeout: 5000 });
      await card().locator('.ul-search').fill('$XRP');
      await eventually(async () => (await docsRows().count()) === 2, 'two XRP rows from docs', 20000);
      equal(await docsRows().first().locator('.ul-docs').textContent(), 'from docs', 'tagged');
      const items = (await docsItems()).filter((r) => r.coin === 'XRP');
      equal(items.map((r) => [r.ts, r.tokens, r.symbol, r.url]), [
        [launch, 1000000, 'XRPUSDT', `${sites.ripple}/tokenomics`],
        [oneMonthLater, 1000000, 'XRPUSDT', `${sites.ripple}/tokenomics`],
      ], 'the two dated unlocks');
      await card().screenshot({ path: join(shots, 'unlock-docs-card-xrp.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('unlock_docs', { started, passed, failed, context, app, fake, work });
