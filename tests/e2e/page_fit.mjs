// End-to-end checks that the dialogs around the Overview board, the alerts and the settings can be
// read and used: controls styled by the page's theme, check boxes beside their text, and on a phone
// (390 × 844, the page loaded at that size) every control on screen. The real binary in browser mode
// with Binance and BWEnews pointed at the fake venue process, driven from headless Chromium.
// Screenshots go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/page_fit.mjs
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, runTests, startMarketRun, watchConsole } from './lib.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'out');
await mkdir(shots, { recursive: true });

const { bin, work, dataDir, fake, env } = await startMarketRun('page_fit');
const app = new App(bin, dataDir, env);
guardRun('e2e page_fit', 180, () => [app.proc, fake.proc]);

const PHONE = { width: 390, height: 844 };
let context;
let page;
let pageErrors;

const overviewTab = () => page.locator('#tabbar .tab', { hasText: 'Overview' }).first();
const chartTab = () => page.locator('#tabbar .tab', { hasText: 'BTCUSDT' }).first();
const unlocksCard = () => page.locator('.ovb-card.ovb-unlocks').first();

async function shot(name) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(shots, name) });
}

// The boxes of the elements that reach past the right or left edge of the window.
function offScreen(locator) {
  return locator.evaluateAll((nodes) =>
    nodes
      .map((n) => ({ n, r: n.getBoundingClientRect() }))
      .filter(({ r }) => r.width > 0 && (r.left < 0 || r.right > window.innerWidth + 0.5))
      .map(({ n, r }) => `${n.tagName.toLowerCase()}.${n.className} ${Math.round(r.left)}..${Math.round(r.right)}`),
  );
}

let textField;
const background = (locator) => locator.evaluate((n) => getComputedStyle(n).backgroundColor);

const tests = [
  [
    'the key, date and time fields take the theme colours of a text field, and the unlock date and time say they are UTC',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      page = context.pages()[0] ?? (await context.newPage());
      await page.setViewportSize({ width: 1440, height: 900 });
      pageErrors = watchConsole(page);
      await page.goto((await app.address(1)).url);
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="overview"]').click();
      await unlocksCard().waitFor({ timeout: 5000 });

      await unlocksCard().locator('.ul-add').click();
      const dialog = page.locator('.modal[aria-label="Your unlocks"]');
      await dialog.waitFor({ timeout: 5000 });
      textField = await background(dialog.locator('.mu-ticker'));
      equal([await background(dialog.locator('.mu-date')), await background(dialog.locator('.mu-time'))], [textField, textField], 'date and time fields');
      // The time is read as UTC: the fields and the note say so, so a local time is not typed in by mistake.
      equal([await dialog.locator('.mu-date').getAttribute('title'), await dialog.locator('.mu-time').getAttribute('title')], ['Unlock date (UTC)', 'Unlock time (UTC)'], 'the zone of the fields');
      check((await dialog.locator('.mu-note').textContent()).includes('The date and time are in UTC.'), 'the note names the zone');
      await dialog.locator('.modal-x').click();

      await page.locator('.ovb-card.ovb-news .ow-gear').click();
      await page.getByRole('button', { name: 'News sources…' }).click();
      const sources = page.locator('.modal[aria-label="News sources"]');
      await sources.waitFor({ timeout: 5000 });
      equal(await background(sources.locator('input[type="password"]')), textField, 'the key field');
    },
  ],
  [
    'in News sources each check box sits on one line with its text and its status',
    async () => {
      const sources = page.locator('.modal[aria-label="News sources"]');
      for (const name of ['BWEnews', 'Tree of Alpha']) {
        const row = sources.locator('label.form-row', { has: page.locator('input[type="checkbox"]'), hasText: name });
        const [box, text, badge] = await Promise.all([
          row.locator('input[type="checkbox"]').boundingBox(),
          row.locator('span', { hasText: name }).boundingBox(),
          row.locator('.nw-badge').boundingBox(),
        ]);
        check(box.x < text.x && text.x - (box.x + box.width) < 20, `${name}: the text right after its box (${JSON.stringify([box, text])})`);
        check(badge.x > text.x && badge.y < box.y + box.height, `${name}: the status on the same line (${JSON.stringify([box, badge])})`);
      }
      await shot('page-fit-news-sources.png');
      await sources.locator('.modal-x').click();
    },
  ],
  [
    'the document reader\'s buttons are the page\'s buttons, its first step the primary one',
    async () => {
      await unlocksCard().getByText('Docs', { exact: true }).click();
      const dialog = page.locator('.modal[aria-label="Unlocks from project docs"]');
      await dialog.waitFor({ timeout: 5000 });
      const close = await background(dialog.locator('.modal-foot .btn', { hasText: 'Close' }));
      equal(await background(dialog.locator('button', { hasText: 'Copy folder' })), close, 'Copy folder');
      equal(await background(dialog.locator('button', { hasText: 'Check now' })), close, 'Check now');
      check((await dialog.locator('button', { hasText: '1. Find docs' }).getAttribute('class')).split(' ').includes('primary'), 'Find docs is primary');
      await shot('page-fit-docs.png');
      await dialog.locator('.modal-x').click();
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'on the desktop every select of Settings and of the CVD pane shows its whole choice inside its panel',
    async () => {
      // A select narrower than it would be on its own, or reaching past its panel, cuts its text.
      const cut = () =>
        page.locator('.sd-form select').evaluateAll((selects) =>
          selects
            .filter((s) => s.offsetParent)
            .map((s) => {
              const form = s.closest('.sd-form');
              const r = s.getBoundingClientRect();
              const free = s.cloneNode(true);
              free.value = s.value;
              Object.assign(free.style, { position: 'absolute', left: '0', top: '0', visibility: 'hidden' });
              form.appendChild(free);
              const need = free.getBoundingClientRect().width;
              free.remove();
              const clipped = r.right > form.getBoundingClientRect().right + 0.5 || r.width < need - 0.5;
              return clipped ? `${s.options[s.selectedIndex]?.text}: ${Math.round(r.width)} of ${Math.round(need)} px` : null;
            })
            .filter(Boolean),
        );
      await chartTab().click();
      await page.click('#topbar [title="Settings"]');
      await page.waitForSelector('.sd[data-dialog="settings"]');
      for (const section of await page.locator('.sd-tab').evaluateAll((tabs) => tabs.map((t) => t.dataset.section))) {
        await page.locator(`.sd-tab[data-section="${section}"]`).click();
        await page.locator(`.sd-tab.on[data-section="${section}"]`).waitFor({ timeout: 3000 });
        equal(await cut(), [], `Settings, ${section}: selects cut`);
      }
      await page.locator('.sd-tab[data-section="layout"]').click();
      await shot('page-fit-settings-layout.png');
      await page.click('.sd-foot .btn:not(.primary)');
      const cvd = page.locator('.pn[data-kind="cvd"]').first();
      if (await cvd.count()) {
        await cvd.hover();
        await cvd.locator('button[title="Settings"]').first().click();
        await page.locator('.sd-form select').first().waitFor({ timeout: 5000 });
        equal(await cut(), [], 'CVD settings: selects cut');
        await shot('page-fit-cvd-settings.png');
        await page.locator('.sd-foot .btn').last().click();
      }
    },
  ],
  [
    'on a phone every Settings section shows its controls on screen',
    async () => {
      await page.setViewportSize(PHONE);
      await page.reload();
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout', 5000);
      await chartTab().click();
      await page.click('#topbar [title="Settings"]');
      await page.waitForSelector('.sd[data-dialog="settings"]');
      const sections = await page.locator('.sd-tab').evaluateAll((tabs) => tabs.map((t) => t.dataset.section));
      check(sections.includes('layout') && sections.includes('general'), `sections ${JSON.stringify(sections)}`);
      for (const section of sections) {
        await page.locator(`.sd-tab[data-section="${section}"]`).click();
        await page.locator(`.sd-tab.on[data-section="${section}"]`).waitFor({ timeout: 3000 });
        const controls = page.locator('.sd-form').locator('input, select, button');
        // The section's form is drawn after its tab turns on.
        await eventually(async () => (await controls.count()) > 0, `${section}: controls`);
        equal(await offScreen(controls), [], `${section}: controls off screen`);
      }
      await page.locator('.sd-tab[data-section="layout"]').click();
      await shot('page-fit-settings-phone.png');
      await page.click('.sd-foot .btn:not(.primary)');
    },
  ],
  [
    'on a phone the Your unlocks recipient row keeps its share field and remove button on screen',
    async () => {
      await overviewTab().click();
      await unlocksCard().locator('.ul-add').click();
      const dialog = page.locator('.modal[aria-label="Your unlocks"]');
      await dialog.waitFor({ timeout: 5000 });
      equal(await offScreen(dialog.locator('input, select, button')), [], 'controls off screen');
      await shot('page-fit-your-unlocks-phone.png');
      await dialog.locator('.modal-x').click();
    },
  ],
  [
    'on a phone the Alerts dialog fills the screen and each rule\'s Edit and delete are on screen',
    async () => {
      const rule = { id: 'al-fit', symbol: 'BTCUSDT', kind: 'price_above', enabled: true, once: false, cooldown_s: 60,
        params: { price: 65100 }, note: 'breakout watch, a note long enough to wrap on a phone', last_fired: 0, fired_count: 0 };
      check((await invoke(page, 'alert_save', { alert: rule })).ok, 'rule saved');
      await page.locator('.tb-bell').click();
      const manager = page.locator('.al-manager');
      await manager.locator('.al-table td.al-sym').first().waitFor({ timeout: 5000 });
      const modal = await page.locator('.modal[aria-label="Alerts"]').boundingBox();
      equal([Math.round(modal.x), Math.round(modal.width)], [0, PHONE.width], 'the dialog across the screen');
      equal(await offScreen(manager.locator('.al-table td.al-acts button')), [], 'Edit and delete off screen');
      await shot('page-fit-alerts-phone.png');
      await page.locator('.modal[aria-label="Alerts"] .modal-x').click();
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a board framed on the desktop and then narrowed to phone width keeps the Token unlocks title bar from overlapping',
    async () => {
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.reload();
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      await overviewTab().click();
      await unlocksCard().locator('.ovb-title .ow-head').waitFor({ timeout: 5000 });
      await page.setViewportSize(PHONE);
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout', 5000);
      const overlaps = await unlocksCard().locator('.ovb-title').evaluate((bar) => {
        const parts = [...bar.querySelectorAll('button, .ow-live, .ovb-name, .ovb-open')].filter((n) => n.getBoundingClientRect().width > 0);
        const hits = [];
        for (const [i, a] of parts.entries())
          for (const b of parts.slice(i + 1)) {
            if (a.contains(b) || b.contains(a)) continue;
            const r = a.getBoundingClientRect();
            const q = b.getBoundingClientRect();
            if (r.left < q.right - 1 && q.left < r.right - 1 && r.top < q.bottom - 1 && q.top < r.bottom - 1) hits.push(`${a.textContent}|${b.textContent}`);
          }
        return hits;
      });
      equal(overlaps, [], 'overlapping parts of the title bar');
      equal(await offScreen(unlocksCard().locator('.ovb-title button')), [], 'title bar buttons off screen');
      await unlocksCard().scrollIntoViewIfNeeded();
      await shot('page-fit-unlocks-narrowed.png');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'on a phone the chart keeps its top bar on screen, folds its legend to one line, and the navigation marks the page shown',
    async () => {
      const marks = () => page.locator('#mnav .mnav-btn.on').evaluateAll((bs) => bs.map((b) => b.dataset.panel ?? 'more'));
      await chartTab().click();
      // This run's fake has no candles at this timeframe: the price row may be empty, the rows below it are there.
      await page.locator('.cv-legend .cv-fold').waitFor({ timeout: 10000 });
      equal(await offScreen(page.locator('#topbar > *')), [], 'top bar items off screen');
      if ((await page.locator('.cv-fold').count()) && !(await page.locator('.cv-legend.folded').count())) await page.locator('.cv-fold').click();
      const legend = await page.locator('.cv-legend').evaluate((l) => {
        const price = l.querySelector('.cv-price');
        return { height: l.getBoundingClientRect().height, clipped: price.scrollWidth > price.clientWidth + 1, text: price.innerText.trim() };
      });
      check(legend.height <= 20, `legend ${Math.round(legend.height)} px tall (one line)`);
      // With a bar the row shows only the close and change (the top bar names symbol and timeframe).
      check(!legend.clipped && (legend.text === '' || /^C \d/.test(legend.text)), `price row "${legend.text}" whole`);
      equal(await marks(), ['chart'], 'the chart marked');
      await page.locator('#mnav .mnav-btn[data-panel="watch"]').click();
      equal(await marks(), ['watch'], 'the watchlist marked');
      await overviewTab().click();
      await page.locator('.ovb-page:visible').first().waitFor({ timeout: 5000 });
      equal(await marks(), [], 'nothing marked over the Overview page');
      await page.locator('#mnav .mnav-btn[data-panel="chart"]').click();
      await page.locator('.cv-legend .cv-fold').waitFor({ state: 'visible', timeout: 10000 });
      equal(await marks(), ['chart'], 'a tap on Chart goes back to the chart');
      await shot('page-fit-chart-phone.png');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'on a phone with more tabs than fit, the tabs scroll and leave the new-tab button and the bell uncovered',
    async () => {
      for (let i = 0; i < 3; i++) {
        await page.locator('.tb-add').click();
        await page.locator('.choice[data-kind="overview"]').click();
        await page.locator('.ovb-page').last().waitFor({ timeout: 5000 });
      }
      check((await page.locator('#tabbar .tab').count()) >= 5, 'five tabs');
      for (const sel of ['.tb-add', '.tb-bell']) {
        const hit = await page.locator(sel).evaluate((n) => {
          const r = n.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { inView: r.right <= window.innerWidth + 0.5 && r.left >= 0, own: !!top && (top === n || n.contains(top)) };
        });
        equal(hit, { inView: true, own: true }, `${sel} on screen and uncovered`);
      }
      await shot('page-fit-tabs-phone.png');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'on a phone a card opened full screen gets a tab scrolled into view, its card stacked at the top, not below the hidden dock',
    async () => {
      await page.locator('.ovb-page:visible .ovb-card.ovb-live .ovb-open').click();
      const full = page.locator('.ovf-page:visible');
      await full.locator('.ovf-stack .ow-live').first().waitFor({ timeout: 5000 });
      const [pageBox, stackBox] = [await full.boundingBox(), await full.locator('.ovf-stack').boundingBox()];
      check(stackBox.y - pageBox.y < 20, `the stack starts ${Math.round(stackBox.y - pageBox.y)} px below the top of the tab`);
      equal(await full.locator('.ovf-dock').evaluate((n) => getComputedStyle(n).display), 'none', 'the dock on a phone');
      // Sub-pixel widths leave the last tab up to a pixel past the strip.
      const activeInStrip = await page.locator('#tabbar .tab.on').evaluate((tab) => {
        const t = tab.getBoundingClientRect();
        const strip = tab.parentElement.getBoundingClientRect();
        return t.left >= strip.left - 1 && t.right <= strip.right + 1 ? true : JSON.stringify({ tab: [t.left, t.right], strip: [strip.left, strip.right] });
      });
      equal(activeInStrip, true, 'the new tab is scrolled into the tab strip');
      await shot('page-fit-full-card-phone.png');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('page_fit', { started, passed, failed, context, app, fake, work });
