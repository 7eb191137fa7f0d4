// End-to-end tests of the price alerts on the chart, the sessions, the liquidation heat-map estimate
// and the study and pane settings dialogs: the real binary in browser mode with Binance pointed at
// the fake venue process (recorded candles, an order book, open-interest history), driven from
// headless Chromium. An alert line dragged below the last price is saved as "price_below" and
// re-armed, a release at the same price saves nothing, a press a drawing covers goes to the
// drawing, "×" deletes; a finger drags a line on the phone; the heat-map window and book range
// start the samples again; the last CVD market and the last delta venue cannot be cleared; the
// theme's alert colour is stored empty; "+ Add session" appends Session 4.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/chart_settings.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun, toggleStudy, watchConsole } from './lib.mjs';

const outDir = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('chart_settings');
const app = new App(bin, dataDir, env);
guardRun('e2e chart_settings', 240, () => [app.proc, fake.proc]);

let context;
let phone;
let page;
let pageErrors;

const toasts = () => page.locator('#toast-root .toast').allTextContents();
const dialog = (key) => page.locator(`.sd[data-dialog="${key}"]`);

async function studySettings(key) {
  await page.locator(`.cv-inds .pn-row[data-legend="study:${key}"] .pn-btn[title="Settings"]`).click();
}

// Types a number into a dialog field and leaves it.
async function setNumber(key, value) {
  const input = page.locator(`.sd-row[data-key="${key}"] input`);
  await input.fill(String(value));
  await input.press('Enter');
}

const alerts = async () => {
  const { ok } = await invoke(page, 'alerts_list', {});
  return ok ?? [];
};

const rule = (over) => ({ id: 'al-e2e', symbol: 'BTCUSDT', kind: 'price_above', enabled: true, once: true, cooldown_s: 60, params: {}, note: '', last_fired: 0, fired_count: 0, ...over });

// The alert layer's hit of an alert in page coordinates, and the page y of a price.
const hitOf = (p, id, kind = 'line') =>
  p.evaluate(
    async ([alertId, k]) => {
      const v = (await import('/main.js')).frame.hooks.getView();
      const h = v.studies.alerts.hits.find((x) => x.id === alertId && x.kind === k);
      if (!h) return null;
      const box = v.plotEl.getBoundingClientRect();
      return k === 'del' ? { x: box.x + h.box.x + 10, y: box.y + h.box.y + 9 } : { x: box.x + v.plotSize().width * 0.6, y: box.y + h.y };
    },
    [id, kind],
  );

const yOf = (p, price) =>
  p.evaluate(async (pr) => {
    const v = (await import('/main.js')).frame.hooks.getView();
    return v.plotEl.getBoundingClientRect().y + v.priceToY(pr);
  }, price);

// The price at a fraction of the plot's height, in the chart's decimals.
const priceAt = (p, frac) =>
  p.evaluate(async (f) => {
    const v = (await import('/main.js')).frame.hooks.getView();
    return Number(v.yToPrice(v.plotSize().height * f).toFixed(v.precision));
  }, frac);

const lastClose = (p) =>
  p.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView();
    return { close: v.lastPrice ?? v.candles[v.candles.length - 1].close, precision: v.precision };
  });

// Counts the saves the alert layer makes.
const countSaves = (p) =>
  p.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView();
    const a = v.studies.alerts;
    window.__saves = [];
    const api = a.api;
    a.api = { ...api, alertSave: (r) => (window.__saves.push(structuredClone(r)), api.alertSave(r)) };
  });

async function showAlert(p, over) {
  const { ok, err } = await invoke(p, 'alert_save', { alert: rule(over) });
  check(ok, `alert_save: ${err}`);
  await p.evaluate(async () => (await import('/main.js')).frame.hooks.getView().fetchAlerts());
  return eventually(() => hitOf(p, over.id ?? 'al-e2e'), 'the alert line drawn', 10000);
}

async function mouseDrag(from, toY) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let k = 1; k <= 8; k++) await page.mouse.move(from.x, from.y + ((toY - from.y) * k) / 8);
  await page.mouse.up();
}

const tests = [
  [
    'an alert line dragged below the last price is saved as price_below and re-armed; the same price saves nothing',
    async () => {
      await fake.order('klines live');
      await fake.order('book BTCUSDT 71000 5');
      await fake.order('derivs live');
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url, { width: 1440, height: 900 }));
      await eventually(async () => (await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView?.()?.candles.length ?? 0)) > 100, 'the chart', 20000);
      const { close, precision } = await lastClose(page);
      const price = await priceAt(page, 0.04);
      check(price > close, `the alert ${price} above the last price ${close}`);
      // A fired rule with a note that is markup: it is drawn as text.
      const line = await showAlert(page, { kind: 'price_above', enabled: false, fired_count: 1, note: '<b>breakout</b>', params: { price } });
      check((await invoke(page, 'alert_save', { alert: rule({ id: 'al-fund', kind: 'funding_above', params: { rate: 0.05 } }) })).ok, 'a funding alert');
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().fetchAlerts());
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(outDir, 'chart-alerts-desktop.png') });
      await countSaves(page);
      // A press and release on the line without a move saves nothing.
      await page.mouse.move(line.x, line.y);
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForTimeout(400);
      equal(await page.evaluate(() => window.__saves.length), 0, 'saves after a release at the same price');
      await mouseDrag(line, await yOf(page, await priceAt(page, 0.96)));
      const saved = await eventually(async () => (await alerts()).find((a) => a.id === 'al-e2e' && a.kind === 'price_below'), 'the moved alert saved', 10000);
      equal(saved.enabled, true, 're-armed');
      check(saved.params.price < close && saved.params.price > 0, `new price ${saved.params.price} below ${close}`);
      equal(saved.params.price, Number(saved.params.price.toFixed(precision)), 'rounded to the chart decimals');
      equal(saved.note, '<b>breakout</b>', 'the note kept');
      equal(await page.evaluate(() => window.__saves.length), 1, 'one save');
    },
  ],
  [
    'a press on the line that a drawing covers goes to the drawing; "×" deletes the alert',
    async () => {
      const a = (await alerts()).find((x) => x.id === 'al-e2e');
      await page.evaluate(async (p) => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const t = v.candles[v.candles.length - 40].time * 1000;
        v.ws.drawings.push({ id: 'dcover', type: 'hline', pts: [{ t, p }], color: '#4c8dff', opacity: 1, width: 1.5, style: 0, label: '', locked: false, hidden: false, fill: false });
        v.drawLayer.schedule();
      }, a.params.price);
      const line = await eventually(() => hitOf(page, 'al-e2e'), 'the line', 5000);
      await mouseDrag(line, line.y + 60);
      await page.waitForTimeout(400);
      const s = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        return { selected: v.drawLayer.selectedId, saves: window.__saves.length };
      });
      equal(s, { selected: 'dcover', saves: 1 }, 'the drawing took the press');
      equal((await alerts()).find((x) => x.id === 'al-e2e').params.price, a.params.price, 'the alert stayed');
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        v.drawLayer.remove('dcover');
      });
      await page.keyboard.press('Escape');
      check(!(await page.locator('.dw-tb').isVisible()), 'the drawing toolbar gone with its drawing');
      const del = await eventually(() => hitOf(page, 'al-e2e', 'del'), 'the delete box', 5000);
      await page.mouse.click(del.x, del.y);
      await eventually(async () => !(await alerts()).some((x) => x.id === 'al-e2e'), 'the alert deleted', 10000);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the heat-map window set to 20 and the range to 2 start the book samples again from since 0',
    async () => {
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const engine = v.studies.engine;
        const api = engine.api;
        window.__book = [];
        engine.api = { ...api, bookPoll: (...a) => (window.__book.push({ range: a[2], since: a[3] }), api.bookPoll(...a)) };
      });
      await toggleStudy(page, 'Order Book Heatmap');
      await eventually(async () => (await page.evaluate(() => window.__book.filter((b) => b.since > 0).length)) >= 2, 'polls with samples held', 30000);
      await studySettings('obheat');
      await dialog('study:Order Book Heatmap').waitFor();
      await setNumber('heatWindow', 20);
      await page.evaluate(() => (window.__book.length = 0));
      await setNumber('obRange', 2);
      const first = await eventually(async () => page.evaluate(() => window.__book.find((b) => b.range === 0.02)), 'a poll with the new range', 10000);
      equal(first.since, 0, 'since after the change');
      const so = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.so);
      equal([so.heatWindow, so.obRange], [20, 2], 'stored options');
      await page.keyboard.press('Escape');
    },
  ],
  [
    'the last CVD market and the last delta venue cannot be cleared',
    async () => {
      const lineId = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const host = v.cvdHosts().find((h) => h.cvdPane);
        const line = host.lines[0];
        v.setLineMask(line.id, 1);
        return line.id;
      });
      await page.evaluate(async (id) => {
        const { frame } = await import('/main.js');
        frame.hooks.cvdSettings(frame.hooks.getView(), id);
      }, lineId);
      await dialog('cvd-series').waitFor();
      await page.locator('.sd-tab[data-section="aggregate"]').click();
      equal(await page.locator('.cvd-summary').textContent(), '1 market · CVD (1 venue)', 'summary');
      await page.locator('.cvd-col input[data-bit="0"]').click();
      await eventually(async () => (await toasts()).includes('Keep at least one market'), 'the market toast', 5000);
      check(await page.locator('.cvd-col input[data-bit="0"]').isChecked(), 'the box stays checked');
      const mask = await page.evaluate(async (id) => {
        const v = (await import('/main.js')).frame.hooks.getView();
        return v.cvdHosts().flatMap((h) => h.lines).find((l) => l.id === id).mask;
      }, lineId);
      equal(mask, 1, 'mask kept');
      await page.locator('.cvd-col input[data-bit="2"]').check();
      await eventually(async () => (await page.locator('.cvd-summary').textContent()) === '2 markets · CVD (2 venues)', 'a second market', 5000);
      await page.screenshot({ path: join(outDir, 'chart-cvd-dialog.png') });
      await page.locator('.sd-foot .btn.primary').click();
      await page.evaluate(async () => {
        const { frame } = await import('/main.js');
        const v = frame.hooks.getView();
        const pane = v.ws.panes.find((p) => p.kind === 'delta');
        pane.o = { ...(pane.o ?? {}), venues: 1 };
        frame.hooks.paneSettings(v, pane);
      });
      await dialog('pane:delta').waitFor();
      await page.locator('.vn-grid input[data-bit="0"]').click();
      await eventually(async () => (await toasts()).includes('Keep at least one venue'), 'the venue toast', 5000);
      check(await page.locator('.vn-grid input[data-bit="0"]').isChecked(), 'the venue stays checked');
      await page.keyboard.press('Escape');
    },
  ],
  [
    "choosing the theme's alert colour stores an empty colour",
    async () => {
      await page.locator('.tb-bell').click();
      await page.locator('.al-manager button:has-text("Chart display…")').click();
      await dialog('alertsChart').waitFor();
      await page.locator('.sd-tab[data-section="style"]').click();
      await page.locator('.sd-row[data-key="alColor"] .swatch').click();
      await page.fill('.pick-hex', '#123456');
      await eventually(async () => (await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.so.alColor)) === '#123456', 'a colour of its own', 5000);
      const theme = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--alert').trim());
      await page.fill('.pick-hex', theme);
      await eventually(async () => (await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.so.alColor)) === '', 'the theme colour stored empty', 5000);
      await eventually(async () => {
        const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
        const s = ok && JSON.parse(ok);
        return s && s.tabs.find((t) => t.id === s.active)?.so?.alColor === '';
      }, 'saved', 5000);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
    },
  ],
  [
    '"+ Add session" on three sessions adds Session 4 in UTC from 00:00 to 08:00; sessions and the heat-map estimate on the chart',
    async () => {
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        v.ws.obHeat = false;
      });
      await toggleStudy(page, 'Sessions (Tokyo / London / New York)');
      await studySettings('sessions');
      await dialog('sessions').waitFor();
      await page.locator('.sd-tab[data-section="sessions"]').click();
      equal(await page.locator('.ss-head .ss-name').allTextContents(), ['Tokyo', 'London', 'New York'], 'the default sessions');
      await page.locator('.sd-form button:has-text("+ Add session")').click();
      await page.screenshot({ path: join(outDir, 'chart-sessions-dialog.png') });
      equal(await page.locator('.ss-head .ss-name').allTextContents(), ['Tokyo', 'London', 'New York', 'Session 4'], 'four sessions');
      const list = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.so.sessList);
      equal(list[3], { on: true, name: 'Session 4', tz: 'UTC', start: '00:00', end: '08:00', color: '#b57bff', fill: 0.18 }, 'the new session');
      await page.keyboard.press('Escape');
      await toggleStudy(page, 'Liquidation Heatmap (estimate)');
      const legend = await eventually(async () => {
        const t = await page.locator('.cv-inds .pn-row[data-legend="study:liqheat"] .pn-val').textContent().catch(() => '');
        return /^ESTIMATE · \d+ live levels$/.test(t ?? '') ? t : null;
      }, 'the heat-map legend', 30000);
      check(Number(legend.split(' ')[2]) > 0, `live levels: ${legend}`);
      const notes = await eventually(
        async () => {
          const n = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().studies.engine.lastNotes);
          return n.includes('Liquidation heatmap — ESTIMATE modelled from OI changes + assumed leverage mix; NOT real resting liquidations') ? n : null;
        },
        'the heat-map note',
        5000,
      );
      check(notes.length > 0, 'notes');
      await showAlert(page, { id: 'al-two', kind: 'price_below', note: 'range low', params: { price: await priceAt(page, 0.95) } });
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(outDir, 'chart-sessions-desktop.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a finger drags an alert line on the phone (390 x 844)',
    async () => {
      phone = await launchBrowser(join(work, 'phone'), { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
      const p = phone.pages()[0] ?? (await phone.newPage());
      const errors = watchConsole(p);
      await p.goto((await app.address(1)).url);
      await eventually(async () => (await p.evaluate(async () => (await import('/main.js')).frame.hooks.getView?.()?.candles.length ?? 0)) > 100, 'the chart on the phone', 20000);
      const line = await eventually(() => hitOf(p, 'al-two'), 'the alert line on the phone', 10000);
      await p.waitForTimeout(300);
      await p.screenshot({ path: join(outDir, 'chart-alerts-phone.png') });
      const { close } = await lastClose(p);
      const toY = await yOf(p, await priceAt(p, 0.04));
      const cdp = await phone.newCDPSession(p);
      // 10 px off the line: inside the finger's tolerance.
      const x = line.x;
      const y0 = line.y + 10;
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y: y0 }] });
      for (let k = 1; k <= 8; k++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y: y0 + ((toY - y0) * k) / 8 }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      const saved = await eventually(async () => (await alerts()).find((a) => a.id === 'al-two' && a.kind === 'price_above'), 'the alert moved by touch', 10000);
      check(saved.params.price > close, `new price ${saved.params.price} above ${close}`);
      equal(errors, [], 'phone console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
if (phone) await phone.close().catch(() => {});
await finishMarketRun('chart_settings', { started, passed, failed, context, app, fake, work });
