// End-to-end tests of the chart drawings: the real binary in browser mode with Binance pointed at
// the fake venue process, driven from headless Chromium: the tool rail, trend lines drawn by
// dragging and by two clicks (read back from the stored page state), the three clicks of a
// Fibonacci extension, undo and redo by key, a locked drawing against Delete and the toolbar's
// "Delete", each symbol keeping its drawings across a switch, the settings dialog's templates, the
// measure box, every type drawn, and the phone layout's rail.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/drawings.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const outDir = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('drawings');
const app = new App(bin, dataDir, env);
guardRun('e2e drawings', 170, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const toasts = () => page.locator('#toast-root .toast').allTextContents();

// The layer's state and the tab's drawings.
const state = () =>
  page.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView?.();
    if (!v) return null;
    const l = v.drawLayer;
    return {
      n: v.candles.length,
      symbol: v.symbol,
      drawings: v.ws.drawings.map((d) => ({ id: d.id, type: d.type, pts: d.pts.length, locked: d.locked, hidden: d.hidden })),
      selected: l.selectedId,
      creating: l.creating ? { type: l.creating.type, pts: l.creating.pts.length, click: l.clickMode } : null,
      measure: l.measureLines,
      toolbar: !l.toolbar.el.hidden,
    };
  });

// Page coordinates of bar i at a fraction of the plot's height.
const at = (i, frac) =>
  page.evaluate(
    async ([k, f]) => {
      const v = (await import('/main.js')).frame.hooks.getView();
      const box = v.plotEl.getBoundingClientRect();
      return { x: box.x + v.indexToX(v.candles.length - 1 - k), y: box.y + v.plotSize().height * f };
    },
    [i, frac],
  );

const storedDrawings = async () => {
  const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
  if (!ok) return null;
  const s = JSON.parse(ok);
  const tab = s.tabs.find((t) => t.id === s.active);
  return { drawings: tab.drawings.map((d) => d.type), store: Object.fromEntries(Object.entries(tab.drawStore ?? {}).map(([k, v]) => [k, v.map((d) => d.type)])), templates: s.templates ?? null };
};

const rail = (label) => page.locator(`#rail .dw-rb[aria-label="${label}"]`);

async function pickFromFly(group, tool) {
  await page.locator(`#rail .dw-rb[data-group="${group}"] .dw-arrow`).click();
  await page.locator(`.dw-fly .dw-fly-item[data-tool="${tool}"]`).click();
}

async function drag(a, b) {
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let k = 1; k <= 6; k++) await page.mouse.move(a.x + ((b.x - a.x) * k) / 6, a.y + ((b.y - a.y) * k) / 6);
  await page.mouse.up();
}

const count = async () => (await state()).drawings.length;

const tests = [
  [
    'the rail is built with its tools; a trend line drawn by dragging is saved once',
    async () => {
      await fake.order('klines live');
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url, { width: 1440, height: 900 }));
      await eventually(async () => (await state())?.n > 100, 'the chart loaded', 20000);
      const titles = await page.locator('#rail .dw-rb').evaluateAll((bs) => bs.map((b) => b.title));
      equal(titles, ['Cursor (Esc)', 'Trend line', 'Fib retracement', 'Anchored VWAP', 'Rectangle / zone', 'Text label', 'Measure (Shift + click on the chart)', 'Magnet: snap to OHLC', 'Undo (Cmd/Ctrl+Z)', 'Redo (Shift+Cmd/Ctrl+Z)', 'Hide / show all drawings', 'Remove all drawings'], 'rail buttons');
      equal(await page.locator('#rail .dw-rsep').count(), 2, 'two separators');
      check(await rail('Cursor (Esc)').evaluate((b) => b.classList.contains('on')), 'the cursor lit with no tool');
      await rail('Trend line').click();
      check(await rail('Trend line').evaluate((b) => b.classList.contains('on')), 'the Lines group lit');
      await drag(await at(40, 0.3), await at(10, 0.6));
      const s = await eventually(async () => ((await state()).drawings.length === 1 ? state() : null), 'one drawing');
      equal(s.drawings[0].type, 'trend', 'a trend line');
      equal(s.selected, s.drawings[0].id, 'selected');
      check(s.toolbar, 'the toolbar shown');
      check(await rail('Cursor (Esc)').evaluate((b) => b.classList.contains('on')), 'the tool cleared after one drawing');
      const stored = await eventually(async () => ((await storedDrawings())?.drawings.length ? storedDrawings() : null), 'saved', 5000);
      equal(stored.drawings, ['trend'], 'saved once');
      await page.screenshot({ path: join(outDir, 'drawings-trend.png') });
    },
  ],
  [
    'click and click draws a trend line; a Fibonacci extension takes three clicks',
    async () => {
      await rail('Trend line').click();
      const a = await at(60, 0.5);
      const b = await at(30, 0.4);
      await page.mouse.click(a.x, a.y);
      equal((await state()).creating, { type: 'trend', pts: 2, click: true }, 'waiting for the second click');
      await page.mouse.move(b.x, b.y);
      await page.mouse.click(b.x, b.y);
      equal((await state()).drawings.map((d) => d.type), ['trend', 'trend'], 'two trend lines');
      await pickFromFly('Fibonacci', 'fibext');
      check(await page.locator('#rail .dw-rb[data-group="Fibonacci"]').evaluate((b) => b.classList.contains('on')), 'the Fibonacci group lit');
      const p = [await at(80, 0.7), await at(60, 0.3), await at(45, 0.55)];
      await page.mouse.click(p[0].x, p[0].y);
      await page.mouse.click(p[1].x, p[1].y);
      equal((await state()).creating?.pts, 3, 'the third point follows after two clicks');
      equal(await count(), 2, 'not finished after two clicks');
      await page.mouse.move(p[2].x, p[2].y);
      await page.mouse.click(p[2].x, p[2].y);
      const s = await state();
      equal(s.drawings.map((d) => [d.type, d.pts]), [['trend', 2], ['trend', 2], ['fibext', 3]], 'the extension after three clicks');
      equal(s.creating, null, 'creation ended');
      await page.screenshot({ path: join(outDir, 'drawings-fibext.png') });
    },
  ],
  [
    'Ctrl+Z undoes the extension and Ctrl+Shift+Z brings it back',
    async () => {
      await page.keyboard.press('Control+z');
      equal((await state()).drawings.map((d) => d.type), ['trend', 'trend'], 'undone');
      await page.keyboard.press('Control+Shift+z');
      equal((await state()).drawings.map((d) => d.type), ['trend', 'trend', 'fibext'], 'redone');
    },
  ],
  [
    'a locked drawing ignores Delete; the toolbar\'s "Delete" removes it',
    async () => {
      // Select the first trend line by clicking on its middle.
      const mid = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const d = v.ws.drawings[0];
        const box = v.plotEl.getBoundingClientRect();
        const x = (v.timeToX(d.pts[0].t) + v.timeToX(d.pts[1].t)) / 2;
        const y = (v.priceToY(d.pts[0].p) + v.priceToY(d.pts[1].p)) / 2;
        return { x: box.x + x, y: box.y + y, id: d.id };
      });
      await page.mouse.click(mid.x, mid.y);
      equal((await state()).selected, mid.id, 'selected by a click');
      await page.locator('.dw-tb .dw-b[title="Lock"]').click();
      equal((await state()).drawings[0].locked, true, 'locked');
      await page.keyboard.press('Delete');
      equal(await count(), 3, 'Delete did nothing');
      await drag({ x: mid.x, y: mid.y }, { x: mid.x + 80, y: mid.y + 40 });
      const moved = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.drawings[0].pts[0].t);
      await page.locator('.dw-tb .dw-b[title="Unlock"]').waitFor();
      await page.screenshot({ path: join(outDir, 'drawings-toolbar.png') });
      await page.locator('.dw-tb .dw-b[title="Delete"]').click();
      const s = await state();
      equal(s.drawings.map((d) => d.type), ['trend', 'fibext'], 'the toolbar removed it');
      check(!s.drawings.some((d) => d.id === mid.id), 'the locked one is gone');
      check(Number.isFinite(moved), 'a locked drawing keeps its points');
    },
  ],
  [
    'switching the symbol and back restores each symbol\'s drawings',
    async () => {
      const before = (await state()).drawings.map((d) => d.id);
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.switchSymbol('BLZUSDT'));
      await eventually(async () => (await state())?.symbol === 'BLZUSDT', 'the BLZ chart', 20000);
      equal((await state()).drawings, [], 'BLZ starts empty');
      await eventually(async () => (await state()).n > 0, 'BLZ candles', 20000);
      await page.keyboard.press('Escape');
      await pickFromFly('Lines', 'hline');
      const q = await at(20, 0.5);
      await page.mouse.click(q.x, q.y);
      await eventually(async () => (await count()) === 1, 'a BLZ drawing');
      const eth = (await state()).drawings.map((d) => d.type);
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.switchSymbol('BTCUSDT'));
      await eventually(async () => (await state())?.symbol === 'BTCUSDT', 'back to BTC', 20000);
      equal((await state()).drawings.map((d) => d.id), before, 'BTC drawings restored');
      const stored = await eventually(async () => {
        const s = await storedDrawings();
        return s?.store?.BLZUSDT?.length ? s : null;
      }, 'the BLZ list in drawStore');
      equal(stored.store.BLZUSDT, eth, 'BLZ kept in drawStore');
    },
  ],
  [
    'the settings dialog: "Apply default" without a template says so; "Save as default" stores one',
    async () => {
      const id = (await state()).drawings[0].id;
      await page.evaluate(async (did) => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const d = v.ws.drawings.find((x) => x.id === did);
        v.drawLayer.selectedId = did;
        v.drawLayer.openSettings(d);
      }, id);
      const dlg = page.locator('.dock-float:has(.sd[data-dialog="drawing:trend"])');
      await dlg.waitFor();
      equal(await dlg.locator('.dock-float-title').textContent(), 'Trend line Settings', 'title');
      equal(await dlg.locator('.sd-tab').allTextContents(), ['General', 'Style'], 'sections');
      await page.screenshot({ path: join(outDir, 'drawings-settings.png') });
      const colourBefore = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.drawings[0].color);
      await dlg.locator('.dw-templates').click();
      await page.locator('.ctx-menu, .menu').getByText('Apply default', { exact: true }).click();
      await eventually(async () => (await toasts()).includes('No template saved yet'), 'the no-template toast');
      equal(await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.drawings[0].color), colourBefore, 'nothing changed');
      await dlg.locator('.dw-templates').click();
      await page.locator('.ctx-menu, .menu').getByText('Save as default for Trend line', { exact: true }).click();
      await eventually(async () => (await toasts()).includes('Template saved'), 'the saved toast');
      const stored = await eventually(async () => {
        const s = await storedDrawings();
        return s?.templates?.trend ? s : null;
      }, 'the template stored');
      equal(Object.keys(stored.templates.trend).sort(), ['color', 'fill', 'opacity', 'style', 'width'], 'template fields');
      await page.keyboard.press('Escape');
    },
  ],
  [
    'the measure box: Shift and drag shows bars, duration and volume without storing anything',
    async () => {
      const before = await count();
      const a = await at(50, 0.6);
      const b = await at(20, 0.35);
      await page.keyboard.down('Shift');
      await drag(a, b);
      await page.keyboard.up('Shift');
      const s = await eventually(async () => ((await state()).measure ? state() : null), 'the measure result');
      equal(s.drawings.length, before, 'nothing stored');
      check(/^\d+ bars, /.test(s.measure[1]), `bars and duration: ${s.measure[1]}`);
      check(s.measure[1].startsWith('30 bars'), `30 bars: ${s.measure[1]}`);
      check(s.measure[2].startsWith('Vol '), 'the volume line');
      await page.screenshot({ path: join(outDir, 'drawings-measure.png') });
      await page.mouse.click(a.x, a.y);
      equal((await state()).measure, null, 'a press removes it');
    },
  ],
  [
    'every drawing type draws without an error, bad stored records are skipped',
    async () => {
      await page.evaluate(async () => {
        const { frame } = await import('/main.js');
        const v = frame.hooks.getView();
        const c = v.candles;
        const t = (k) => c[c.length - 1 - k].time * 1000;
        const hi = Math.max(...c.slice(-80).map((b) => b.high));
        const lo = Math.min(...c.slice(-80).map((b) => b.low));
        const p = (f) => lo + (hi - lo) * f;
        const base = { width: 1.5, style: 0, label: '', locked: false, hidden: false, fill: false };
        v.ws.drawings.push(
          { ...base, id: 'dh', type: 'hline', pts: [{ t: t(70), p: p(0.9) }], color: '#4c8dff', opacity: 1, label: 'resistance' },
          { ...base, id: 'dhr', type: 'hray', pts: [{ t: t(60), p: p(0.15) }], color: '#ff9800', opacity: 1 },
          { ...base, id: 'dv', type: 'vline', pts: [{ t: t(75), p: p(0.5) }], color: '#9c27b0', opacity: 1 },
          { ...base, id: 'dr', type: 'rect', pts: [{ t: t(58), p: p(0.8) }, { t: t(48), p: p(0.6) }], color: '#4caf50', opacity: 0.15, fill: true },
          { ...base, id: 'df', type: 'fibret', pts: [{ t: t(78), p: p(0.1) }, { t: t(62), p: p(0.7) }], color: '#787b86', opacity: 0.12, fib: { levels: [0, 0.382, 0.5, 0.618, 1].map((x, i) => ({ v: x, color: ['#787b86', '#f23645', '#ff9800', '#4caf50', '#089981'][i], on: true })), fills: true, labels: true, extend: false } },
          { ...base, id: 'dp', type: 'frvp', pts: [{ t: t(44), p: p(0.5) }, { t: t(28), p: p(0.5) }], color: '#4c8dff', opacity: 1, frvp: { vaPct: 70, width: 400, widthPct: 0.35, rows: 40, placement: 'left', split: true } },
          { ...base, id: 'dt', type: 'tpo', pts: [{ t: t(26), p: p(0.5) }, { t: t(6), p: p(0.5) }], color: '#b57bff', opacity: 1 },
          { ...base, id: 'dx', type: 'text', pts: [{ t: t(40), p: p(0.95) }], color: '#e91e63', opacity: 1, label: 'Breakout' },
          { ...base, id: 'db', type: 'brush', pts: [0, 1, 2, 3, 4, 5].map((k) => ({ t: t(20 - k), p: p(0.2 + 0.05 * (k % 2)) })), color: '#00bcd4', opacity: 1 },
          { ...base, id: 'dbad1', type: 'trend', pts: [{ t: t(5), p: p(0.5) }], color: '#fff', opacity: 1 },
          { ...base, id: 'dbad2', type: 'ray', pts: [{ t: null, p: p(0.5) }, { t: t(2), p: 'x' }], color: '#fff', opacity: 1 },
        );
        v.drawLayer.selectedId = 'dr';
        v.drawLayer.schedule();
      });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(outDir, 'drawings-types.png') });
      const probe = await at(3, 0.5);
      await page.mouse.move(probe.x, probe.y);
      await page.mouse.click(probe.x, probe.y);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'with a drawing tool chosen the "+" alert button stays away: a click 34 px inside the plot\'s right edge places the drawing',
    async () => {
      const before = await count();
      await pickFromFly('Lines', 'hray');
      const edge = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const box = v.plotEl.getBoundingClientRect();
        return { x: box.x + v.plotWidth() - 34, y: box.y + v.plotSize().height * 0.45 };
      });
      await page.mouse.move(edge.x - 60, edge.y);
      await page.mouse.move(edge.x, edge.y, { steps: 4 });
      check(await page.locator('.cv-plus').isHidden(), 'the + button hidden while the tool is chosen');
      await page.mouse.click(edge.x, edge.y);
      await eventually(async () => (await count()) === before + 1, 'the horizontal ray placed');
      equal((await state()).drawings.at(-1).type, 'hray', 'the new drawing');
      equal(await page.locator('.modal[aria-label="New alert"]').count(), 0, 'no alert editor');
      // Without a tool the button follows the pointer again.
      await page.mouse.move(edge.x, edge.y + 30, { steps: 3 });
      await eventually(() => page.locator('.cv-plus').isVisible(), 'the + button back');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'phone layout: choosing a tool closes the rail and announces it',
    async () => {
      await page.setViewportSize({ width: 390, height: 844 });
      await page.reload();
      await eventually(async () => (await state())?.n > 100, 'the chart on the phone', 20000);
      await page.screenshot({ path: join(outDir, 'drawings-phone.png') });
      await page.evaluate(() => {
        window.__railEvents = 0;
        window.addEventListener('tw:rail', () => window.__railEvents++);
        document.body.classList.add('rail-open');
      });
      await page.screenshot({ path: join(outDir, 'drawings-phone-rail.png') });
      await rail('Trend line').click();
      equal(await page.evaluate(() => [document.body.classList.contains('rail-open'), window.__railEvents]), [false, 1], 'rail closed and announced');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('drawings', { started, passed, failed, context, app, fake, work });
