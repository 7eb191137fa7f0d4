// End-to-end tests of the sub-chart panes: the real binary in browser mode with Binance pointed at the
// fake venue process (candles, open-interest history, long/short ratios and premium-index bars from
// the recorded rows, restamped into the asked window), driven from headless Chromium: the default CVD
// and delta panes, open-interest, funding and net-positioning panes seeded in the tab, their failure
// titles, the range shared with the main chart, the splitter and the CVD line moves.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/panes.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const outDir = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('panes');
const app = new App(bin, dataDir, env);
guardRun('e2e panes', 170, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the panes of the chart view show right now.
const panes = () =>
  page.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView?.();
    if (!v) return null;
    const probe = v.candles.at(-40)?.time;
    return {
      n: v.candles.length,
      x: probe === undefined ? null : v.chart.timeScale().timeToCoordinate(probe),
      range: v.visibleRange(),
      mainAxis: v.chart?.options?.().timeScale.visible,
      panes: v.panes.map((p) => ({
        id: p.cfg.id,
        kind: p.cfg.kind,
        h: p.cfg.h,
        height: p.el.getBoundingClientRect().height,
        title: p.titleText,
        axis: p.chart.options().timeScale.visible,
        x: probe === undefined ? null : p.chart.timeScale().timeToCoordinate(probe),
        range: p.chart.timeScale().getVisibleLogicalRange(),
        series: [...p.series.values()].map((s) => ({
          key: s.key,
          name: s.name,
          points: s.values.filter((x) => x !== undefined).length,
          data: s.api.data().length,
        })),
      })),
    };
  });

const paneOf = async (kind) => (await panes())?.panes.find((p) => p.kind === kind);

// Rewrites the active tab in the page's state and reloads the chart.
const retab = (change) =>
  page.evaluate(async (c) => {
    const { appState, frame } = await import('/main.js');
    const tab = appState.s.tabs.find((t) => t.id === appState.s.active) ?? appState.s.tabs[0];
    if (c.tfMin !== undefined) tab.tfMin = c.tfMin;
    if (c.addPanes) tab.panes.push(...c.addPanes);
    delete tab.view;
    frame.hooks.reloadView();
  }, change);

// Records the commands the page sends from now on.
const recordCalls = () =>
  page.evaluate(async () => {
    const t = (await import('/main.js')).backendApi.transport;
    window.__calls = [];
    if (!t.__recording) {
      const invoke = t.invoke;
      t.invoke = (cmd, args) => {
        window.__calls.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
        return invoke.call(t, cmd, args);
      };
      t.__recording = true;
    }
  });
const calls = (cmd) => page.evaluate((c) => window.__calls.filter(([name]) => name === c).map(([, a]) => a), cmd);

// Rebuilds the panes of a kind at once (their own timers take 30 s).
const rebuild = (kind) =>
  page.evaluate(async (k) => {
    const v = (await import('/main.js')).frame.hooks.getView();
    for (const p of v.panes) if (p.cfg.kind === k) await p.build();
  }, kind);

async function paneBox(kind) {
  const id = (await paneOf(kind)).id;
  const box = await page.locator(`.pn[data-id="${id}"]`).boundingBox();
  check(box && box.width > 300 && box.height >= 40, `${kind} pane box ${JSON.stringify(box)}`);
  return box;
}

const tests = [
  [
    'the default tab draws its CVD and delta panes below the main chart, the lowest one with the time axis',
    async () => {
      await fake.order('klines live');
      await fake.order('derivs live');
      await fake.order('derivs fail');
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url, { width: 1400, height: 900 }));
      const s = await eventually(async () => {
        const got = await panes();
        const cvd = got?.panes.find((p) => p.kind === 'cvd');
        const delta = got?.panes.find((p) => p.kind === 'delta');
        const drawn = got && got.n >= 300 && cvd?.series.length === 3 && cvd.series.every((x) => x.points > 0) && delta?.series[0]?.points > 0;
        const same = (r) => r && Math.abs(r.from - got.range.from) < 0.01 && Math.abs(r.to - got.range.to) < 0.01;
        // The same bar at the same place in every chart: each series spans every bar (whitespace where
        // it has no value), so the logical indices line up.
        const spans = drawn && got.x !== null && got.panes.every((p) => p.x !== null && Math.abs(p.x - got.x) < 1);
        return spans && same(cvd.range) && same(delta.range) ? got : null;
      }, 'drawn CVD and delta panes lined up with the main chart', 20000);
      equal(s.panes.map((p) => [p.kind, p.h]), [['cvd', 120], ['delta', 90]], 'the default panes (the volume entry stays in the main chart)');
      const [cvd, delta] = s.panes;
      equal(cvd.title, 'CVD base · continuous', 'CVD title');
      equal(cvd.series.map((x) => x.name), ['CVD (8 venues)', 'CVD (8 venues)', 'CVD (16 venues)'], 'CVD lines: spot, perp, all');
      equal(delta.title, 'Delta (Binance perp taker buy − sell) · exact, whole chart', 'delta title');
      equal([s.mainAxis, cvd.axis, delta.axis], [false, false, true], 'time axes');
      equal(await page.locator(`.pn[data-id="${delta.id}"] .sb-log`).getAttribute('title'), 'Log scale is not available for this pane (values can be negative)', 'delta L title');
      check(await page.locator(`.pn[data-id="${delta.id}"] .sb-log`).isDisabled(), 'L disabled on the delta pane');
      equal(await page.locator(`.pn[data-id="${delta.id}"] .sb-auto`).getAttribute('title'), 'Auto-scale: re-fit this chart (also resets manual axis drags)', 'A title');
      await page.screenshot({ path: join(outDir, 'panes-default.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'while trades keep coming every 200 ms the CVD pane follows them, without waiting for a pause',
    async () => {
      await fake.order('wait_stream aggTrade 1');
      // The last value of the pane's line over every venue.
      const lastAll = () =>
        page.evaluate(async () => {
          const v = (await import('/main.js')).frame.hooks.getView();
          const pane = v.panes.find((p) => p.cfg.kind === 'cvd');
          const line = [...(pane?.series.values() ?? [])].find((s) => s.line?.role === 'all');
          return line?.values.at(-1) ?? null;
        });
      await sleep(2000);
      const before = await lastAll();
      check(typeof before === 'number', `a CVD value before the trades: ${before}`);
      // Taker buys of 1 BTC: each adds 1 to the line.
      const seen = [];
      const end = Date.now() + 8000;
      for (let id = 90_000; Date.now() < end; id++) {
        await fake.order(`trade BTCUSDT ${id} 70900 1 ${Date.now()} 0`);
        seen.push(await lastAll());
        await sleep(200);
      }
      const grown = Math.max(...seen.map((x) => (typeof x === 'number' ? x - before : 0)));
      check(grown >= 10, `the CVD line grew by ${grown} while the trades kept coming (${seen.length} trades)`);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'open interest, funding and net positioning panes seeded in the tab: with the venue failing, funding and positioning say so',
    async () => {
      await retab({
        tfMin: 15,
        addPanes: [
          { id: 'pOi', kind: 'oi', h: 100 },
          { id: 'pFund', kind: 'funding', h: 80 },
          { id: 'pNet', kind: 'netpos', h: 90 },
        ],
      });
      await eventually(async () => (await paneOf('funding'))?.title === 'Funding rate unavailable', 'the funding failure title', 20000);
      await eventually(async () => (await paneOf('netpos'))?.title === 'Net positioning unavailable', 'the positioning failure title', 20000);
      check(await page.locator('.pn[data-kind="funding"] .pn-title', { hasText: 'Funding rate unavailable' }).isVisible(), 'funding title shown');
      check(await page.locator('.pn[data-kind="netpos"] .pn-title', { hasText: 'Net positioning unavailable' }).isVisible(), 'positioning title shown');
      equal((await paneOf('funding')).series, [], 'no funding series');
      // Open interest comes from the stored history, which the pollers fill once the symbol is watched.
      const oi = await eventually(
        async () => {
          await rebuild('oi');
          const p = await paneOf('oi');
          return p?.series[0]?.points > 10 ? p : null;
        },
        'open-interest candles',
        40000,
      );
      equal(oi.title, 'Open Interest · BTC · Binance', 'OI title: its unit and venue');
      equal(await page.locator('.pn[data-kind="oi"] .sb-log').getAttribute('title'), 'Logarithmic scale', 'OI L title');
      check(!(await page.locator('.pn[data-kind="oi"] .sb-log').isDisabled()), 'L enabled on the OI pane');
      await page.screenshot({ path: join(outDir, 'panes-failing.png') });
    },
  ],
  [
    'with the venue answering, funding and net positioning draw on the five-minute chart',
    async () => {
      await fake.order('derivs live');
      await retab({ tfMin: 5 });
      const fund = await eventually(
        async () => {
          const p = await paneOf('funding');
          return p?.title?.startsWith('Funding Rate') && p.series[0]?.points > 10 ? p : null;
        },
        'the funding line',
        30000,
      );
      equal(fund.series.map((s) => s.name), ['Funding Rate'], 'funding series');
      equal(fund.title, 'Funding Rate · % per 8h · estimated from the Binance premium index, not the settled rate', 'funding title: its unit and what the value is');
      const net = await eventually(
        async () => {
          const p = await paneOf('netpos');
          return p?.series.length === 3 && p.series.every((s) => s.points > 10) ? p : null;
        },
        'the positioning lines',
        30000,
      );
      equal(net.title, 'Net Positioning (proxy) · (L−S)/(L+S) of Binance long/short ratios · 5m samples', 'positioning title');
      equal(net.series.map((s) => s.name), ['NL/NS accounts', 'NL/NS top accounts', 'NL/NS top positions'], 'positioning series');
      // The recorded ratios 0.196 / 1.9559 in turn: (r − 1) / (r + 1) × 100.
      const legend = await page.locator('.pn[data-kind="netpos"] .pn-row[data-series="NL/NS accounts"] .pn-val').textContent();
      check(['-67.22%', '32.34%'].includes(legend), `positioning legend value ${legend}`);
      const fundText = await page.locator('.pn[data-kind="funding"] .pn-val').first().textContent();
      equal(fundText, '0.0504%', 'funding legend value: the premium 0.1004 % less the clamped 0.05 %');
      await page.screenshot({ path: join(outDir, 'panes-positioning.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'dragging a pane moves the main chart',
    async () => {
      const before = await panes();
      const box = await paneBox('delta');
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + 900, y);
      await page.mouse.down();
      for (let x = 900; x >= 300; x -= 50) await page.mouse.move(box.x + x, y);
      await page.mouse.up();
      const after = await eventually(async () => {
        const s = await panes();
        return s.range.from - before.range.from > 20 ? s : null;
      }, 'the main chart following the pane', 10000);
      const cvd = after.panes.find((p) => p.kind === 'cvd');
      check(Math.abs(cvd.range.from - after.range.from) < 0.01, `the other pane follows too ${JSON.stringify([after.range, cvd.range])}`);
    },
  ],
  [
    'the splitter clamps at 50 px; "Reset height" gives 130 px',
    async () => {
      const pane = await paneOf('netpos');
      const split = await page.locator(`.pn[data-id="${pane.id}"]`).evaluate((el) => {
        const r = el.previousElementSibling.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      await page.mouse.move(split.x, split.y);
      await page.mouse.down();
      for (let dy = 20; dy <= 400; dy += 20) await page.mouse.move(split.x, split.y + dy);
      await page.mouse.up();
      const after = await eventually(async () => {
        const p = await paneOf('netpos');
        return p.h === 50 ? p : null;
      }, 'the pane at 50 px');
      equal(Math.round(after.height), 50, 'element height');
      const stateH = await page.evaluate(async () => {
        const { appState } = await import('/main.js');
        return appState.s.tabs.flatMap((t) => t.panes).find((p) => p.id === 'pNet')?.h;
      });
      equal(stateH, 50, 'the tab record');
      // The single-series pane's row "More" is the pane menu.
      await page.hover(`.pn[data-id="${pane.id}"]`);
      await page.locator(`.pn[data-kind="oi"] .pn-row .pn-btn[title="More"]`).first().click();
      await page.click('.ctx-item:has-text("Reset height")');
      equal((await paneOf('oi')).h, 130, 'reset height');
      await page.screenshot({ path: join(outDir, 'panes-split.png') });
    },
  ],
  [
    'moving the only line of a CVD pane to another pane removes the CVD pane; the line becomes a guest there',
    async () => {
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active);
        const line = { id: 'cvOnly', role: 'perp', mask: 21845, color: '', width: 2, values: 'global', visible: true, ownScale: false, marker: true };
        frame.hooks.getView().addPaneInst((tab.panes[tab.panes.push({ id: 'pOne', kind: 'cvd', h: 120, o: { cvds: [line] } }) - 1]));
      });
      await eventually(async () => (await panes()).panes.find((p) => p.id === 'pOne')?.series[0]?.points > 0, 'the one-line CVD pane');
      await page.hover('.pn[data-id="pOne"]');
      await page.locator('.pn[data-id="pOne"] .pn-row .pn-btn[title="More"]').click();
      await page.hover('.ctx-item:has-text("Move to")');
      const items = await page.locator('.ctx-submenu .ctx-item').allTextContents();
      check(items.includes('Delta') && !items.includes('New pane'), `move targets ${JSON.stringify(items)}`);
      await page.locator('.ctx-submenu .ctx-item', { hasText: /^Delta$/ }).click();
      const s = await eventually(async () => {
        const got = await panes();
        return got.panes.some((p) => p.id === 'pOne') ? null : got;
      }, 'the CVD pane gone');
      const delta = await eventually(async () => {
        const p = (await panes()).panes.find((x) => x.kind === 'delta');
        return p.series.some((x) => x.key === 'g:cvOnly' && x.points > 0) ? p : null;
      }, 'the guest line in the delta pane');
      check(delta.series.length === 2, `delta series ${JSON.stringify(delta.series)}`);
      const record = await page.evaluate(async () => {
        const { appState } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active);
        return { ids: tab.panes.map((p) => p.id), guests: tab.panes.find((p) => p.kind === 'delta').o.guests.map((g) => [g.id, g.ownScale]) };
      });
      check(!record.ids.includes('pOne'), `pane record removed ${JSON.stringify(record.ids)}`);
      equal(record.guests, [['cvOnly', true]], 'the guest record, on its own scale');
      equal(s.panes.length, 5, 'the other panes stay');
      await page.screenshot({ path: join(outDir, 'panes-guest.png') });
      // From there into the main chart, where it is drawn on a scale of its own.
      const deltaId = (await paneOf('delta')).id;
      await page.hover(`.pn[data-id="${deltaId}"]`);
      await page.locator(`.pn[data-id="${deltaId}"] .pn-row[data-series="CVD (8 venues)"] .pn-btn[title="More"]`).click();
      await page.hover('.ctx-item:has-text("Move to")');
      await page.locator('.ctx-submenu .ctx-item', { hasText: /^BTCUSDT · 5m$/ }).click();
      const main = await eventually(
        () =>
          page.evaluate(async () => {
            const v = (await import('/main.js')).frame.hooks.getView();
            const series = [...v.stack.mainCvdSeries.values()];
            return series.length === 1 && series[0].data().length === v.candles.length ? { title: series[0].options().title, ids: v.ws.mainCvds.map((l) => l.id) } : null;
          }),
        'the line in the main chart',
      );
      equal(main, { title: 'CVD (8 VENUES)', ids: ['cvOnly'] }, 'the main chart line');
      await eventually(async () => (await paneOf('delta')).series.length === 1, 'the guest gone from the delta pane');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the CVD line of the main chart has the panes\' "More" menu: pinned to the price scale, then moved to the delta pane',
    async () => {
      const row = page.locator('.cv-inds .pn-row[data-legend="cvd:cvOnly"]');
      await page.hover('#mainchart');
      await row.locator('.pn-btn[title="More"]').click();
      await page.hover('.ctx-item:has-text("Pin to scale")');
      equal(await page.locator('.ctx-submenu .ctx-item').allTextContents(), ['Price scale', '✓ Own scale (fitted separately)'], 'the scale entries');
      await page.locator('.ctx-submenu .ctx-item', { hasText: /^Price scale$/ }).click();
      const scale = () =>
        page.evaluate(async () => {
          const v = (await import('/main.js')).frame.hooks.getView();
          const s = [...v.stack.mainCvdSeries.values()][0];
          return s ? s.options().priceScaleId : null;
        });
      await eventually(async () => (await scale()) === 'right', 'the line on the price scale');
      await page.hover('#mainchart');
      await row.locator('.pn-btn[title="More"]').click();
      await page.hover('.ctx-item:has-text("Move to")');
      await page.locator('.ctx-submenu .ctx-item', { hasText: /^Delta$/ }).click();
      await eventually(async () => (await paneOf('delta')).series.some((x) => x.key === 'g:cvOnly' && x.points > 0), 'the line a guest of the delta pane again');
      await eventually(async () => (await row.count()) === 0, 'its legend row gone from the main chart');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a rolling CVD window of 2.3 h asks for whole milliseconds and the CVD pane draws it',
    async () => {
      await recordCalls();
      const id = (await paneOf('cvd')).id;
      await page.hover(`.pn[data-id="${id}"]`);
      await page.locator(`.pn[data-id="${id}"] .pn-head .pn-btn[title="Settings"]`).click();
      await page.locator('.sd-row[data-key="cvdMode"] select').selectOption('rolling');
      const hours = page.locator('.sd-row[data-key="cvdWindowH"] input');
      await hours.fill('2.3');
      await hours.press('Enter');
      await page.keyboard.press('Escape');
      const pane = await eventually(async () => {
        const p = (await panes()).panes.find((x) => x.id === id);
        return p.title.includes('rolling 2.3h') && p.series.length === 3 && p.series.every((s) => s.points > 0) ? p : null;
      }, 'the CVD pane drawn with the 2.3 h window');
      check(!pane.title.includes('failed'), `the pane title ${pane.title}`);
      const asked = (await calls('cvd')).filter((a) => a.mode === 'rolling');
      // The mode goes first (with the 24 h window), then the 2.3 h window: every request in whole milliseconds.
      check(asked.at(-1)?.param === 8_280_000 && asked.every((a) => Number.isInteger(a.param)), `the rolling requests ${JSON.stringify(asked)}`);
      await page.screenshot({ path: join(outDir, 'panes-rolling.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a tick-based delta pane follows the venue scope when it changes',
    async () => {
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const delta = v.panes.find((p) => p.cfg.kind === 'delta');
        delta.cfg.o = { ...(delta.cfg.o ?? {}), deltaSrc: 'ticks' };
        await delta.build();
      });
      await recordCalls();
      await page.click('#topbar .tb-venues');
      await page.click('.tb-venue-box button:text-is("Spot only")');
      await page.keyboard.press('Escape');
      const asked = await eventually(async () => {
        const got = (await calls('cvd')).filter((a) => a.mode === 'manual');
        return got.length ? got : null;
      }, 'a tick delta request after the scope change');
      equal(asked.at(-1).mask, 43690, 'the delta asks for the new scope');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'panes past the floor scroll below the price chart, which keeps 40 % of the chart height (half on a phone)',
    async () => {
      const share = () =>
        page.evaluate(async () => {
          const v = (await import('/main.js')).frame.hooks.getView();
          const root = v.mainEl.parentElement;
          return { main: v.mainEl.getBoundingClientRect().height, root: root.clientHeight, scroll: root.scrollHeight };
        });
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active);
        const v = frame.hooks.getView();
        for (let k = 0; k < 5; k++) v.addPaneInst(tab.panes[tab.panes.push({ id: `pFloor${k}`, kind: 'dvol', h: 130 }) - 1]);
      });
      const desk = await eventually(async () => {
        const s = await share();
        return s.scroll > s.root ? s : null;
      }, 'the panes past the floor');
      check(desk.main >= 0.4 * desk.root - 1, `the price chart ${desk.main} px of ${desk.root}`);
      await page.screenshot({ path: join(outDir, 'panes-floor.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.waitForSelector('body.mobile');
      await eventually(async () => {
        const s = await share();
        return s.main >= 0.5 * s.root - 1 ? s : null;
      }, 'the phone floor');
      await page.screenshot({ path: join(outDir, 'panes-floor-phone.png') });
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        for (let k = 0; k < 5; k++) v.removePane(`pFloor${k}`);
      });
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('panes', { started, passed, failed, context, app, fake, work });
