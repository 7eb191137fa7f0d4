// End-to-end tests of the news feed: the real binary in browser mode with BWEnews, Tree of Alpha and
// Telegram pointed at the fakes of the fake venue process, driven from headless Chromium through the
// Overview's News card and its dialogs. A screenshot of the card goes to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/news.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('news');
const KEY = 'TREE-KEY-7d41e';
const NOW_S = Math.floor(Date.now() / 1000);
const rfc2822 = (s) => new Date(s * 1000).toUTCString();

// What the services hold before the application starts: a public channel with one post, and an RSS
// list with the article the stream will also bring and one of its own.
await fake.order(
  `tg_page binance_announcements ${JSON.stringify({
    title: 'Binance Announcements',
    posts: [{ post: 'binance_announcements/501', datetime: new Date((NOW_S - 120) * 1000).toISOString().replace('.000Z', '+00:00'), html: 'Weekly report<br>All quiet' }],
  })}`,
);
await fake.order(
  `bwe_rss ${JSON.stringify([
    { title: 'Binance Will List NEWCOIN (BTC)', link: 'https://bwe.example/listing-1', pubDate: rfc2822(NOW_S - 60) },
    { title: 'Market wrap from the list', link: 'https://bwe.example/wrap-2', pubDate: rfc2822(NOW_S - 90) },
  ])}`,
);

const app = new App(bin, dataDir, env);
guardRun('e2e news', 150, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;
const card = () => page.locator('.ovb-card.ovb-news');
const titles = () => card().locator('.nw-item .nw-title').allTextContents();

const tests = [
  [
    'a BWEnews item that arrives on the stream and in the RSS list shows once in the News card',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1400, height: 1000 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="overview"]').click();
      await card().waitFor({ timeout: 5000 });

      const pushed = JSON.stringify({ news_title: 'Binance Will List NEWCOIN (BTC)', url: ' https://bwe.example/listing-1 ', timestamp: NOW_S - 60, coins_included: ['BTC'] });
      await eventually(async () => (await fake.order(`bwe_push ${pushed}`)) !== 'ok 0', 'the application on the BWEnews socket', 15000);
      await eventually(async () => (await titles()).includes('Market wrap from the list'), 'the RSS list read', 15000);
      await eventually(async () => (await titles()).includes('Weekly report'), 'the Telegram post', 15000);
      const shown = await titles();
      equal(shown.filter((t) => t === 'Binance Will List NEWCOIN (BTC)').length, 1, `the listing once in ${JSON.stringify(shown)}`);
      const listing = card().locator('.nw-item', { hasText: 'NEWCOIN' });
      equal(await listing.locator('.nw-tag').textContent(), 'LISTING', 'its badge');
      equal(await listing.locator('.ow-coin').allTextContents(), ['$BTC'], 'its coin');
      equal(await listing.locator('.nw-src').textContent(), 'BWEnews', 'its source');
      const history = await invoke(page, 'feeds_history', { kind: 'news', limit: 10 });
      equal(history.ok?.filter((n) => n.id === 'bwe:https://bwe.example/listing-1').length, 1, 'stored once');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the Listings chip shows only tagged items',
    async () => {
      await card().locator('.ow-chip', { hasText: 'Listings' }).click();
      await eventually(async () => (await titles()).length === 1, 'only the listing', 3000);
      equal(await titles(), ['Binance Will List NEWCOIN (BTC)'], 'listed');
      equal(await card().locator('.nw-item:not(.tagged)').count(), 0, 'no untagged item');
      await card().locator('.ow-chip', { hasText: 'All' }).click();
      await eventually(async () => (await titles()).length === 3, 'all three again', 3000);
    },
  ],
  [
    'the News sources dialog shows BWEnews and the channel connected; a saved key leaves only as a mask',
    async () => {
      await card().locator('.ow-gear').click();
      await page.getByRole('button', { name: 'News sources…' }).click();
      const dialog = page.locator('.modal[aria-label="News sources"]');
      await dialog.waitFor({ timeout: 5000 });
      equal(await dialog.locator('label.form-row', { hasText: 'BWEnews' }).locator('.nw-badge').textContent(), '● connected', 'BWEnews');
      equal(await dialog.locator('.nw-chrow').first().locator('.nw-badge').textContent(), '● connected', 'the channel');
      await page.screenshot({ path: join(shots, 'news-sources.png') });
      await dialog.locator('input[type="password"]').fill(`  ${KEY} `);
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 3000 });

      const cfg = await eventually(async () => {
        const got = await invoke(page, 'feeds_news_get', {});
        return got.ok?.tree_key ? got.ok : null;
      }, 'the saved settings', 3000);
      equal(cfg.tree_key, '********', 'feeds_news_get');
      const stored = await invoke(page, 'kv_get', { key: 'feeds_news' });
      check(stored.ok.includes('"tree_key":"********"') && !stored.ok.includes(KEY), `kv_get ${stored.ok}`);
      // The Tree of Alpha task sees the new settings at its next keep-alive (25 s) and logs in anew.
      await fake.order(`tree_text login ${KEY}`);
      // The mask sent back by a second save keeps the key.
      await invoke(page, 'feeds_news_set', { cfg: { ...cfg, status: undefined } });
      equal((await invoke(page, 'feeds_news_get', {})).ok.tree_key, '********', 'still set');
      check(!app.stderr.includes(KEY), 'the key is in no log line');
    },
  ],
  [
    'outside text shows as text, and a link that is not a web link opens nothing',
    async () => {
      // Links leave the page through open_url; record those calls instead of starting a browser.
      await page.evaluate(async () => {
        const { backendApi } = await import('/main.js');
        const invoke = backendApi.invoke.bind(backendApi);
        window.__opened = [];
        backendApi.invoke = (cmd, args) => (cmd === 'open_url' ? (window.__opened.push(args.url), Promise.resolve(null)) : invoke(cmd, args));
      });
      const opened = () => page.evaluate(() => window.__opened);
      const pages = context.pages().length;
      const dialogs = [];
      page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.dismiss();
      });
      await fake.order(`tree_push ${JSON.stringify({ source: 'Upbit', _id: 'xss-1', title: '<img src=x onerror=alert(1)>', url: 'javascript:alert(1)', time: Date.now() })}`);
      const item = card().locator('.nw-item', { hasText: '<img src=x onerror=alert(1)>' });
      await item.waitFor({ timeout: 10000 });
      equal(await card().locator('img').count(), 0, 'no img element');
      equal(await item.locator('.nw-title').textContent(), '<img src=x onerror=alert(1)>', 'literal text');
      equal(await item.getAttribute('title'), '<img src=x onerror=alert(1)>', 'its tooltip');
      await item.click();
      await page.waitForTimeout(500);
      equal(await opened(), [], 'nothing opened');
      equal(context.pages().length, pages, 'no window');
      equal(dialogs, [], 'no alert');

      await fake.order(`tree_push ${JSON.stringify({ source: 'Upbit', _id: 'web-1', title: 'A web link', url: 'https://upbit.example/notice/1', time: Date.now() })}`);
      const web = card().locator('.nw-item', { hasText: 'A web link' });
      await web.waitFor({ timeout: 10000 });
      await web.click();
      await eventually(async () => (await opened()).length === 1, 'the web link handed to open_url', 3000);
      equal(await opened(), ['https://upbit.example/notice/1'], 'opened');
      await card().screenshot({ path: join(shots, 'news-card.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'an old item that arrives late is listed below the newer ones, not at the top',
    async () => {
      await fake.order(`tree_push ${JSON.stringify({ source: 'Upbit', _id: 'old-1', title: 'An old notice', url: 'https://upbit.example/notice/0', time: Date.now() - 2 * 86_400_000 })}`);
      await eventually(async () => (await titles()).includes('An old notice'), 'the old notice listed', 10000);
      const shown = await titles();
      equal(shown.at(-1), 'An old notice', `the oldest goes last in ${JSON.stringify(shown)}`);
      equal(await card().locator('.nw-item', { hasText: 'An old notice' }).locator('.nw-age').textContent(), '2d ago', 'its age');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('news', { started, passed, failed, context, app, fake, work });
