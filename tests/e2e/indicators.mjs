// End-to-end tests of the chart's indicators: the real binary in browser mode with Binance pointed at
// the fake venue process (candles from the recorded rows), driven from headless Chromium: the
// "Indicators" dialog behind the top bar's button, its search and favourites, an RSI with its pane,
// the refused second volume pane, the price legend under the crosshair, the anchored VWAP's pick
// and the drag of its handle (read back from the stored page state), and the pick ending with its
// chart view.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/indicators.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const outDir = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('indicators');
const app = new App(bin, dataDir, env);
guardRun('e2e indicators', 170, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const toasts = () => page.locator('#toast-root .toast').allTextContents();
const dialog = () => page.locator('.modal:has(.ind-dlg)');

// The chart view's indicators, panes and a few coordinates.
const state = () =>
  page.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView?.();
    if (!v) return null;
    return {
      n: v.candles.length,
      tfMs: v.tfMs,
      indicators: v.ws.indicators.map((i) => ({ id: i.id, type: i.type, p: i.p })),
      panes: v.panes.map((p) => ({ kind: p.cfg.kind, h: p.cfg.h, height: Math.round(p.el.getBoundingClientRect().height), indId: p.cfg.indId })),
      records: v.ws.panes.map((p) => p.kind),
      drawn: [...v.indLayer.drawn.entries()].map(([id, d]) => ({ id, lines: d.series.length, points: d.series[0]?.data().filter((x) => x.value !== undefined).length })),
      selected: v.indLayer.selected,
    };
  });

// The page x (within the main chart's element) of bar i's centre, and the element's box.
const barX = (i) =>
  page.evaluate(async (k) => {
    const v = (await import('/main.js')).frame.hooks.getView();
    const box = v.mainEl.getBoundingClientRect();
    const x = v.indexToX(k);
    const bar = v.candles[k];
    // Halfway down the plot: clear of the banner and the legend at the top.
    return { x: box.x + x, y: box.y + v.plotSize().height / 2, open: bar.time * 1000, spacing: v.barSpacing() };
  }, i);

const storedState = async () => {
  const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
  return ok ? JSON.parse(ok) : null;
};

async function openDialog() {
  await page.click('#topbar .tb-ind');
  await dialog().waitFor();
}

async function addFromDialog(name) {
  await openDialog();
  await dialog().locator(`.ind-row[data-name="${name}"]`).click();
}

const tests = [
  [
    'the top bar\'s "Indicators" opens the dialog: search over names and keywords, favourites by the star',
    async () => {
      await fake.order('klines live');
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url, { width: 1440, height: 900 }));
      await eventually(async () => (await state())?.drawn.some((d) => d.points > 100), 'the default EMA drawn', 20000);
      await openDialog();
      equal(await dialog().locator('.modal-title').textContent(), 'Indicators', 'title');
      const search = dialog().locator('.ind-search');
      equal(await search.getAttribute('placeholder'), 'Search indicators…', 'placeholder');
      await eventually(() => search.evaluate((e) => e === document.activeElement), 'the search field focused');
      const groups = await dialog().locator('.ind-group').allTextContents();
      equal(groups.map((g) => g.toUpperCase()), ['OVERLAYS', 'OSCILLATORS', 'PANES', 'ORDER FLOW'], 'groups without the panels');
      await page.screenshot({ path: join(outDir, 'indicators-dialog.png') });
      await search.fill('killzone');
      equal(await dialog().locator('.ind-row .ind-name').allTextContents(), ['Sessions (Tokyo / London / New York)'], 'killzone');
      await search.fill('xyz');
      equal(await dialog().locator('.ind-empty').textContent(), 'Nothing matches.', 'no match');
      await search.fill('');
      await dialog().locator('.ind-nav-btn', { hasText: 'Favourites' }).click();
      equal(await dialog().locator('.ind-empty').textContent(), 'No favourites yet — click the star on any indicator.', 'no favourites');
      await dialog().locator('.ind-nav-btn', { hasText: 'All' }).click();
      const star = dialog().locator('.ind-row[data-name="MACD"] .ind-star');
      equal(await star.getAttribute('title'), 'Add to favourites', 'star title');
      await star.click();
      equal(await dialog().locator('.ind-row[data-name="MACD"] .ind-star').getAttribute('title'), 'Remove from favourites', 'starred');
      await dialog().locator('.ind-nav-btn', { hasText: 'Favourites' }).click();
      equal(await dialog().locator('.ind-row .ind-name').allTextContents(), ['MACD'], 'the favourites list');
      equal((await state()).indicators.length, 1, 'the star added nothing');
      await page.keyboard.press('Escape');
      await dialog().waitFor({ state: 'detached' });
      const saved = await eventually(async () => {
        const s = await storedState();
        return s?.favInd?.includes('MACD') ? s : null;
      }, 'favInd stored');
      equal(saved.favInd, ['MACD'], 'favInd');
    },
  ],
  [
    'adding RSI shows a 110 px pane; removing it from the legend removes the pane; "Volume" twice is refused',
    async () => {
      await addFromDialog('RSI');
      await eventually(async () => (await toasts()).includes('Added RSI'), 'the "Added RSI" toast');
      const s = await eventually(async () => {
        const got = await state();
        return got.panes.some((p) => p.kind === 'ind' && p.height === 110) ? got : null;
      }, 'the RSI pane');
      const rsi = s.indicators.find((i) => i.type === 'rsi');
      equal(s.panes.find((p) => p.kind === 'ind').indId, rsi.id, 'the pane holds the RSI');
      equal(await page.locator(`.pn[data-kind="ind"] .pn-title`).textContent(), 'RSI 14 (OB 70 / OS 30)', 'pane title');
      // Volume is on the default tab already.
      await dialog().locator('.ind-row[data-name="Volume"]').click();
      await eventually(async () => (await toasts()).includes('Volume is already on the chart'), 'the volume toast');
      check(!(await toasts()).includes('Added Volume'), 'no "Added" for a refused pane');
      equal((await state()).records.filter((k) => k === 'volume').length, 1, 'one volume record');
      await page.keyboard.press('Escape');
      const row = page.locator(`.cv-inds .pn-row[data-legend="ind:${rsi.id}"]`);
      equal(await row.locator('.pn-name').textContent(), 'RSI 14 70 30', 'legend name');
      await page.screenshot({ path: join(outDir, 'indicators-rsi.png') });
      await page.hover('.cv-main');
      await row.locator('.pn-btn[title="Remove"]').click();
      const after = await eventually(async () => {
        const got = await state();
        return got.panes.some((p) => p.kind === 'ind') ? null : got;
      }, 'the RSI pane gone');
      check(!after.indicators.some((i) => i.type === 'rsi'), 'the RSI gone');
      equal(await page.locator('.pn[data-kind="ind"]').count(), 0, 'no pane element');
    },
  ],
  [
    'the volume histogram sits under the candles; a Volume MA joins it; hiding the volume gives the room back',
    async () => {
      const volume = () =>
        page.evaluate(async () => {
          const v = (await import('/main.js')).frame.hooks.getView();
          return {
            n: v.candles.length,
            bars: v.indLayer.volume?.data().length ?? 0,
            scale: v.indLayer.volume?.options().priceScaleId ?? null,
            margins: v.chart.priceScale('right').options().scaleMargins,
            volma: [...v.indLayer.volma.values()].map((x) => x.series.data().filter((d) => d.value !== undefined).length),
          };
        });
      const before = await volume();
      equal([before.bars, before.scale, before.margins], [before.n, 'vol', { bottom: 0.22, top: 0.08 }], 'the default volume');
      await addFromDialog('Volume MA');
      await page.keyboard.press('Escape');
      const withMa = await eventually(async () => {
        const got = await volume();
        return got.volma.length === 1 ? got : null;
      }, 'the Volume MA');
      equal(withMa.volma[0], withMa.n - 19, 'an SMA 20 of the volumes');
      const ma = (await state()).indicators.find((i) => i.type === 'volma');
      equal(await page.locator(`.cv-inds .pn-row[data-legend="ind:${ma.id}"] .pn-name`).textContent(), 'VOLMA 20', 'legend name');
      check(/^T \S+ B \S+ S \S+ D \S+$/.test(await page.locator('.cv-inds .pn-row[data-legend="volume"] .pn-val').textContent()), 'the volume row');
      await page.hover('.cv-main');
      await page.locator('.cv-inds .pn-row[data-legend="volume"] .pn-btn[title="Hide"]').click();
      const hidden = await eventually(async () => {
        const got = await volume();
        return got.bars === 0 ? got : null;
      }, 'the volume hidden');
      equal([hidden.margins, hidden.volma], [{ bottom: 0.08, top: 0.08 }, []], 'the price scale takes the room back');
      await page.locator('.cv-inds .pn-row[data-legend="volume"] .pn-btn[title="Show"]').click();
      await eventually(async () => (await volume()).bars === before.n, 'the volume shown again');
      await page.locator(`.cv-inds .pn-row[data-legend="ind:${ma.id}"] .pn-btn[title="Remove"]`).click();
      await eventually(async () => (await volume()).volma.length === 0, 'the Volume MA removed');
    },
  ],
  [
    'the EMA settings: a new period redraws the line, "Duplicate" copies it with its parameters, "Remove" drops the copy',
    async () => {
      const ema = (await state()).indicators.find((i) => i.type === 'ema');
      await page.hover('.cv-main');
      await page.locator(`.cv-inds .pn-row[data-legend="ind:${ema.id}"] .pn-btn[title="Settings"]`).click();
      const dlg = page.locator('.dock-float:has(.sd[data-dialog="ind:ema"])');
      await dlg.waitFor();
      equal(await dlg.locator('.dock-float-title').textContent(), 'EMA settings', 'dialog title');
      equal(await dlg.locator('.sd-tab').allTextContents(), ['Inputs', 'Style'], 'sections');
      check((await dlg.locator('.hint').textContent()).startsWith("Data: the chart's candles"), 'the data note');
      await page.screenshot({ path: join(outDir, 'indicators-settings.png') });
      const period = dlg.locator('.sd-row:has(.sd-label:text-is("Period")) input.sd-num');
      await period.fill('30');
      await period.dispatchEvent('change');
      const first = () =>
        page.evaluate(async (id) => {
          const v = (await import('/main.js')).frame.hooks.getView();
          return v.indLayer.drawn.get(id).specs[0].values.findIndex((x) => Number.isFinite(x));
        }, ema.id);
      await eventually(async () => (await first()) === 29, 'the EMA redrawn with period 30');
      await dlg.locator('.sd-foot .btn', { hasText: 'Duplicate' }).click();
      const two = await eventually(async () => {
        const got = (await state()).indicators.filter((i) => i.type === 'ema');
        return got.length === 2 ? got : null;
      }, 'the copy');
      check(two[0].id !== two[1].id, 'a new id');
      equal(two[1].p, two[0].p, 'the same parameters');
      await page.hover('.cv-main');
      await page.locator(`.cv-inds .pn-row[data-legend="ind:${two[1].id}"] .pn-btn[title="Settings"]`).click();
      await dlg.waitFor();
      await dlg.locator('.sd-foot .btn', { hasText: 'Remove' }).click();
      await eventually(async () => (await state()).indicators.filter((i) => i.type === 'ema').length === 1, 'the copy removed');
      equal(await dlg.count(), 0, 'the dialog closed');
    },
  ],
  [
    'the price legend follows the crosshair and shows the last bar when it leaves',
    async () => {
      const s = await state();
      const at = await barX(s.n - 20);
      await page.mouse.move(at.x, at.y);
      const want = await page.evaluate(async (k) => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const b = v.candles[k];
        return { o: `O ${b.open.toFixed(v.precision)}`, c: `C ${b.close.toFixed(v.precision)}`, last: `C ${v.candles.at(-1).close.toFixed(v.precision)}` };
      }, s.n - 20);
      await eventually(async () => (await page.locator('.cv-price .cv-ohlc').textContent()).includes(want.c), 'the legend at the crosshair bar');
      const text = await page.locator('.cv-price').textContent();
      check(text.startsWith('BTCUSDT · 5m'), `legend start ${text}`);
      check(text.includes(want.o), `open ${text}`);
      check(/[A-Z][a-z]{2} \d{1,2} [A-Z][a-z]{2} '\d\d {2}\d\d:\d\d/.test(text), `bar time ${text}`);
      check(/[+−]\d/.test(text) && /V \d/.test(text), `change and volume ${text}`);
      await page.mouse.move(5, 5);
      await eventually(async () => (await page.locator('.cv-price .cv-ohlc').textContent()).includes(want.last), 'the last bar again');
      const box = page.locator('.cv-countdown');
      check(await box.isVisible(), 'the countdown box');
      check(/^\d[\d.]*(\d\d:\d\d)$/.test(await box.textContent()), `countdown ${await box.textContent()}`);
    },
  ],
  [
    'a pick inside a 15-minute bar anchors the VWAP at its open; dragging the handle saves the bar open',
    async () => {
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active) ?? appState.s.tabs[0];
        tab.tfMin = 15;
        delete tab.view;
        frame.hooks.reloadView();
      });
      await eventually(async () => {
        const s = await state();
        return s?.tfMs === 900_000 && s.drawn.some((d) => d.points > 100) ? s : null;
      }, 'the 15-minute chart', 20000);
      await addFromDialog('VWAP (anchored to a bar)');
      await dialog().waitFor({ state: 'detached' });
      equal(await page.locator('.cv-pick').textContent(), 'Click a candle to anchor the VWAP · Esc (or click here) to cancel', 'banner');
      const s = await state();
      const bar = await barX(s.n - 40);
      // A third of a bar right of its centre: still inside that bar.
      await page.mouse.click(bar.x + bar.spacing / 3, bar.y);
      const added = await eventually(async () => {
        const got = await state();
        return got.indicators.find((i) => i.type === 'vwap') ? got : null;
      }, 'the anchored VWAP');
      const vwap = added.indicators.find((i) => i.type === 'vwap');
      equal(vwap.p, { mode: 'anchored', period: 'day', sigma: 3, anchorTime: bar.open }, 'the VWAP anchored at the bar open');
      equal(await page.locator('.cv-pick').count(), 0, 'the banner gone');
      equal(added.selected, vwap.id, 'the new VWAP selected');
      equal(added.drawn.find((d) => d.id === vwap.id).lines, 7, 'VWAP and three band pairs');
      const handle = page.locator('.ind-handle');
      await handle.waitFor();
      equal(await handle.getAttribute('title'), 'Drag to move the VWAP anchor', 'handle title');
      check(await page.locator('.ind-toolbar .icon-btn[title="Pick a new anchor bar"]').isVisible(), 'the toolbar with the anchor pick');
      await page.screenshot({ path: join(outDir, 'indicators-vwap.png') });
      const hb = await handle.boundingBox();
      const target = await barX(s.n - 70);
      await page.mouse.move(hb.x + hb.width / 2, hb.y + hb.height / 2);
      await page.mouse.down();
      for (let k = 1; k <= 10; k++) await page.mouse.move(hb.x + hb.width / 2 + ((target.x - (hb.x + hb.width / 2)) * k) / 10, hb.y + hb.height / 2);
      await page.mouse.up();
      const inPage = (await state()).indicators.find((i) => i.id === vwap.id).p.anchorTime;
      equal(inPage, target.open, 'anchorTime = the open of the bar under the pointer');
      await eventually(async () => {
        const st = await storedState();
        const tab = st?.tabs.find((t) => t.id === st.active);
        return tab?.indicators.find((i) => i.id === vwap.id)?.p.anchorTime === target.open;
      }, 'the new anchor stored');
      await page.screenshot({ path: join(outDir, 'indicators-vwap-dragged.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a pick ends with its chart view: reloading the chart removes the banner and leaves the new chart alone',
    async () => {
      await page.evaluate(async () => {
        const { frame } = await import('/main.js');
        const v = frame.hooks.getView();
        frame.hooks.pickAnchor(v, v.ws.indicators.find((i) => i.type === 'vwap'));
      });
      await page.locator('.cv-pick').waitFor();
      const before = (await state()).indicators.find((i) => i.type === 'vwap').p.anchorTime;
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.reloadView());
      await eventually(async () => (await state())?.drawn.length >= 2, 'the reloaded chart', 20000);
      equal(await page.locator('.cv-pick').count(), 0, 'no banner');
      const bar = await barX((await state()).n - 10);
      await page.mouse.click(bar.x, bar.y);
      await page.waitForTimeout(300);
      equal((await state()).indicators.find((i) => i.type === 'vwap').p.anchorTime, before, 'the anchor unchanged');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'stored indicators with periods that are not positive whole numbers draw with the type defaults',
    async () => {
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active) ?? appState.s.tabs[0];
        const base = { visible: true, color: '#4c8dff', color2: '#888888', color3: '#888888', width: 1, style: 0 };
        tab.indicators.push(
          { ...base, id: 'iBadSma', type: 'sma', p: { period: 2.5 } },
          { ...base, id: 'iBadBb', type: 'bb', p: { period: -4, mult: 'wide' } },
          { ...base, id: 'iBadStoch', type: 'stoch', p: { k: 0.5, smoothK: 'x', d: -1 } },
        );
        tab.panes.push({ id: 'pBadStoch', kind: 'ind', h: 110, indId: 'iBadStoch' });
        frame.hooks.reloadView();
      });
      const s = await eventually(async () => {
        const got = await state();
        const sma = got?.drawn.find((d) => d.id === 'iBadSma');
        return sma?.points > 0 && got.drawn.find((d) => d.id === 'iBadBb')?.points > 0 ? got : null;
      }, 'the stored indicators drawn', 20000);
      const first = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const at = (id) => v.indLayer.drawn.get(id).specs[0].values.findIndex((x) => Number.isFinite(x));
        const k = [...v.panes.find((p) => p.cfg.id === 'pBadStoch').series.values()][0];
        return { sma: at('iBadSma'), bb: at('iBadBb'), stoch: k.values.findIndex((x) => x !== undefined) };
      });
      // SMA 50, Bollinger 20, stochastic 14 / 3 / 3.
      equal(first, { sma: 49, bb: 19, stoch: 15 }, 'first values at the default lengths');
      check(s.panes.some((p) => p.indId === 'iBadStoch'), 'the stochastic pane');
      equal(await page.locator('.pn[data-id="pBadStoch"] .pn-title').textContent(), 'Stoch 14,3,3', 'pane title');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'phone layout: the dialog and the legend fit a 390 px screen',
    async () => {
      await page.setViewportSize({ width: 390, height: 844 });
      await page.reload();
      await eventually(async () => (await state())?.drawn.length >= 2, 'the chart on the phone', 20000);
      await page.screenshot({ path: join(outDir, 'indicators-phone.png') });
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.openIndicators());
      await dialog().waitFor();
      await page.screenshot({ path: join(outDir, 'indicators-phone-dialog.png') });
      await page.keyboard.press('Escape');
      await page.evaluate(async () => {
        const { frame } = await import('/main.js');
        const v = frame.hooks.getView();
        frame.hooks.pickAnchor(v, v.ws.indicators.find((i) => i.type === 'vwap'));
      });
      equal(await page.locator('.cv-pick').textContent(), 'Tap a candle to anchor the VWAP · tap here to cancel', 'phone banner');
      await page.locator('.cv-pick').click();
      equal(await page.locator('.cv-pick').count(), 0, 'a tap on the banner cancels');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('indicators', { started, passed, failed, context, app, fake, work });
