// End-to-end tests of the live chart page: the real binary in browser mode with Binance pointed at
// the fake venue process (candles from the recorded kline rows, trades pushed into its stream),
// driven from headless Chromium through the page itself: the chart, the top bar and the picker.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/chart.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, launchBrowser, runTests, screenshotFolder, startMarketRun, watchConsole } from './lib.mjs';

const outDir = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('chart');
const app = new App(bin, dataDir, env);
guardRun('e2e chart', 150, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;
let nextId = 1;

// What the page's chart view holds right now.
const viewState = () =>
  page.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView?.();
    if (!v) return null;
    const last = v.candles.at(-1);
    return {
      symbol: v.ws.symbol,
      tfMin: v.ws.tfMin,
      mode: v.ws.mode,
      n: v.candles.length,
      first: v.candles[0]?.time,
      last,
      prev: v.candles.at(-2),
      group: v.groupTicks,
      mask: v.ws.mask,
      range: v.visibleRange(),
      msg: document.querySelector('.cv-msg')?.textContent ?? '',
    };
  });

// Every command the page sends from now on, with its arguments.
const recordCalls = () =>
  page.evaluate(async () => {
    const { backendApi } = await import('/main.js');
    const t = backendApi.transport;
    window.__calls = [];
    if (!t.__recording) {
      const invoke = t.invoke;
      t.invoke = (cmd, args) => {
        window.__calls.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
        return invoke(cmd, args);
      };
      t.__recording = true;
    }
  });
const calls = (cmd) => page.evaluate((c) => window.__calls.filter(([name]) => name === c).map(([, a]) => a), cmd);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const toasts = () => page.locator('#toast-root .toast').allTextContents();

async function chartBox() {
  const box = await page.locator('#mainchart').boundingBox();
  check(box && box.width > 300 && box.height > 200, `chart box ${JSON.stringify(box)}`);
  return box;
}

async function pushTrade(price, qty, maker) {
  await fake.order(`trade BTCUSDT ${nextId++} ${price} ${qty} ${Date.now()} ${maker ? 1 : 0}`);
}

const tests = [
  [
    'the chart tab draws the candles of the fake venue, with the symbol, timeframe and venue scope in the top bar',
    async () => {
      await fake.order('klines live');
      context = await launchBrowser(join(work, 'browser'));
      page = context.pages()[0] ?? (await context.newPage());
      await page.setViewportSize({ width: 1400, height: 820 });
      pageErrors = watchConsole(page);
      // The overlay canvas's drawing calls, counted.
      await context.addInitScript(() => {
        const counts = (window.__overlay = { fills: 0, rects: 0, texts: 0, arcs: [] });
        const onOverlay = (ctx) => ctx.canvas?.classList?.contains('cv-overlay');
        const P = CanvasRenderingContext2D.prototype;
        const fill = P.fill;
        P.fill = function (...a) {
          if (onOverlay(this)) counts.fills++;
          return fill.apply(this, a);
        };
        const arc = P.arc;
        P.arc = function (...a) {
          if (onOverlay(this)) counts.arcs.push(a.slice(0, 3));
          return arc.apply(this, a);
        };
        const fillText = P.fillText;
        P.fillText = function (...a) {
          if (onOverlay(this)) counts.texts++;
          return fillText.apply(this, a);
        };
        // Footprint cells are filled in batches at their volume's opacity, plain candles opaque.
        const fillRect = P.fillRect;
        P.fillRect = function (...a) {
          if (onOverlay(this) && this.globalAlpha < 1) counts.rects++;
          return fillRect.apply(this, a);
        };
      });
      await page.goto((await app.address(1)).url);
      const s = await eventually(async () => {
        const v = await viewState();
        return v && v.n >= 300 ? v : null;
      }, 'candles in the chart view', 15000);
      equal(s.symbol, 'BTCUSDT', 'symbol');
      equal(s.msg, '', 'chart message');
      // The recorded rows: open 71470.7, close 70459.4 (or flat at 71481.9).
      check([70459.4, 71481.9].includes(s.last.close), `last close ${s.last.close}`);
      check(s.range.to - s.range.from > 100 && s.range.to - s.range.from < 160, `visible range ${JSON.stringify(s.range)}`);
      equal(await page.locator('#topbar .tb-sym-name').textContent(), 'BTCUSDT', 'symbol button');
      equal((await page.locator('#topbar .tb-tf').textContent()).trim(), '5m', 'timeframe button');
      equal(await page.locator('#topbar .tb-venues').textContent(), 'All venues', 'venue scope');
      await eventually(async () => (await page.locator('#topbar .tb-price').textContent()) !== '', 'the price box');
      await page.screenshot({ path: join(outDir, 'chart-candles.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'set_view carries the view’s row size after the first load',
    async () => {
      await recordCalls();
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.reloadView());
      await eventually(async () => (await calls('set_view')).length > 0, 'set_view after the reload', 10000);
      const s = await viewState();
      const views = await calls('set_view');
      equal(views.at(-1).view, { symbol: 'BTCUSDT', tf_min: 5, group: s.group, mask: 65535 }, 'the last set_view');
      check(s.group > 1, `the automatic row size followed the zoom (${s.group} ticks)`);
    },
  ],
  [
    'a drag past bar 40 asks for exactly one older page before the first bar, and the view stays put',
    async () => {
      await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().setVisibleRange(100, 240));
      await sleep(300);
      const before = await viewState();
      await recordCalls();
      const box = await chartBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + 200, y);
      await page.mouse.down();
      for (let x = 200; x <= 1100; x += 50) await page.mouse.move(box.x + x, y);
      await page.mouse.up();
      const after = await eventually(async () => {
        const v = await viewState();
        return v.n > before.n ? v : null;
      }, 'the older page in front', 10000);
      await sleep(600);
      const asked = await calls('candles');
      equal(asked, [{ symbol: 'BTCUSDT', tfMin: 5, before: before.first * 1000 }], 'candles requests');
      check(after.first < before.first, 'older bars in front');
      const added = after.n - before.n;
      check(after.range.from >= 40, `the range moved with the prepended bars: ${JSON.stringify(after.range)} (+${added})`);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'an invalid custom timeframe is refused; "45s" in footprint mode gives plain candles with the toast',
    async () => {
      await page.click('#topbar .tb-type');
      await page.click('.popover .tb-menu-item:has-text("Footprint cluster")');
      await eventually(async () => (await viewState()).mode === 'footprint', 'footprint mode');
      check(await page.locator('#topbar .tb-rows').isVisible(), 'the row-size selector in footprint mode');
      await page.click('#topbar .tb-tf');
      await page.fill('.tb-tf-field', '90s');
      await page.keyboard.press('Enter');
      await eventually(async () => (await toasts()).includes('Invalid timeframe — try 45s, 7, 90, 2h, 3d, 1w'), 'the invalid-timeframe toast');
      check(await page.locator('.tb-tf-field.bad').isVisible(), 'the field marked');
      await page.fill('.tb-tf-field', '45s');
      await page.keyboard.press('Enter');
      await eventually(
        async () => (await toasts()).includes('Sub-minute charts use plain candles (order-flow bins are per minute)'),
        'the sub-minute toast',
      );
      const s = await eventually(async () => {
        const v = await viewState();
        return v && v.tfMin === 0.75 ? v : null;
      }, 'the 45 s chart');
      equal(s.mode, 'candles', 'mode');
      equal((await page.locator('#topbar .tb-tf').textContent()).trim(), '45s', 'timeframe button');
      check(!(await page.locator('#topbar .tb-rows').count()), 'no row-size selector outside footprint mode');
      // Back to five minutes from the menu.
      await page.click('#topbar .tb-tf');
      await page.click('.popover .tb-menu-item:text-is("5m")');
      await eventually(async () => {
        const v = await viewState();
        return v && v.tfMin === 5 && v.n >= 300;
      }, 'the 5 m chart again', 15000);
    },
  ],
  [
    'the venue scope: the last check box cleared means every venue again',
    async () => {
      await recordCalls();
      await page.click('#topbar .tb-venues');
      await page.click('.tb-venue-box button:text-is("Perp only")');
      equal(await page.locator('#topbar .tb-venues').textContent(), 'Perp only', 'label');
      for (let bit = 0; bit < 16; bit += 2) {
        const box = page.locator(`.tb-venue-box input[data-bit="${bit}"]`);
        if (await box.isChecked()) await box.click();
      }
      equal((await viewState()).mask, 65535, 'mask after clearing the last source');
      equal(await page.locator('#topbar .tb-venues').textContent(), 'All venues', 'label');
      const views = await calls('set_view');
      check(views.some((a) => a.view.mask === 21845), `set_view with the perpetuals' mask: ${JSON.stringify(views)}`);
      equal(views.at(-1).view.mask, 65535, 'the last set_view');
      await page.keyboard.press('Escape');
    },
  ],
  [
    '"wif" and Enter on an empty list opens WIFUSDT',
    async () => {
      await recordCalls();
      await page.click('#topbar .tb-sym');
      await page.waitForSelector('.mp .mp-search');
      await page.fill('.mp .mp-search', 'wif');
      await eventually(async () => (await page.locator('.mp .mp-row').count()) === 0, 'an empty list');
      await page.keyboard.press('Enter');
      check(!(await page.locator('.mp').count()), 'the picker closed');
      await eventually(async () => (await calls('add_symbol')).some((a) => a.symbol === 'WIFUSDT'), 'add_symbol WIFUSDT');
      equal(await page.locator('#tabbar .tab.on .tb-name').textContent(), 'WIFUSDT', 'tab name');
      // The fake venue does not list WIF: the chart column says so, as text.
      await eventually(async () => ((await page.locator('.chart-msg.down').textContent()) ?? '').startsWith('Cannot load WIFUSDT: '), 'the error line');
      // Back to BTCUSDT: Enter takes the first row (or, with an empty list, BTC with USDT added).
      await page.click('#topbar .tb-sym');
      await page.fill('.mp .mp-search', 'btc');
      await sleep(300);
      await page.keyboard.press('Enter');
      await eventually(async () => {
        const v = await viewState();
        return v && v.symbol === 'BTCUSDT' && v.n >= 300;
      }, 'the BTCUSDT chart again', 15000);
    },
  ],
  [
    'the picker lists the markets with their caps; the star adds a favourite through add_symbol',
    async () => {
      await recordCalls();
      await page.click('#topbar .tb-sym');
      const row = page.locator('.mp .mp-row[data-symbol="BTCUSDT"]');
      await row.waitFor({ timeout: 20000 });
      await eventually(async () => (await row.textContent()).includes('$1300.0B'), 'the market cap of BTC', 20000);
      check(/^\d+ of \d+ shown/.test(await page.locator('.mp-foot').textContent()), 'footer');
      await page.screenshot({ path: join(outDir, 'chart-picker.png') });
      await row.locator('.mp-star').click();
      await eventually(async () => (await calls('add_symbol')).some((a) => a.symbol === 'BTCUSDT'), 'add_symbol from the star');
      await eventually(
        async () => page.evaluate(async () => (await import('/main.js')).appState.s.watch.favs.includes('BTCUSDT')),
        'BTCUSDT among the favourites',
      );
      check(await page.locator('.mp .mp-row[data-symbol="BTCUSDT"] .mp-star.on').isVisible(), 'the star is on');
      await page.keyboard.press('Escape');
      check(!(await page.locator('.mp').count()), 'Escape closed the picker');
    },
  ],
  [
    'a quick tab switch A, B, A leaves the view of A, in the page and in the backend',
    async () => {
      const tabs = page.locator('#tabbar .tab');
      // The main Overview tab of a fresh start is closed: A is the one tab to start with.
      await page.locator('#tabbar .tab', { hasText: 'Overview' }).locator('.tb-close').click();
      equal(await tabs.count(), 1, 'one tab to start with');
      // B: a second BTCUSDT chart at 15 minutes.
      await page.click('#tabbar .tb-add');
      await page.click('.choice[data-kind="chart"]');
      // The new tab's top bar replaces A's once B is set up, and a menu opened before that closes with
      // it: open the menu and choose again until B shows 15 minutes.
      const fifteen = page.locator('.popover .tb-menu-item:text-is("15m")');
      await eventually(async () => {
        if ((await viewState())?.tfMin === 15) return true;
        if (!(await fifteen.isVisible())) await page.click('#topbar .tb-tf');
        await fifteen.click({ timeout: 2000 }).catch(() => {});
        return false;
      }, 'the 15 m chart of B', 15000);
      await page.click('#tabbar .tab >> nth=0');
      await eventually(async () => (await viewState())?.tfMin === 5, 'back on A', 15000);
      await recordCalls();
      // A to B and straight back, without waiting for B's chart.
      await page.click('#tabbar .tab >> nth=1');
      await page.click('#tabbar .tab >> nth=0');
      await eventually(async () => {
        const v = await viewState();
        return v && v.tfMin === 5 && v.n >= 300;
      }, 'the chart of A', 15000);
      await sleep(1500);  // whatever B started has answered by now
      // Read A's view only now: its row size is set once its first load is in.
      const a = await viewState();
      equal(a.tfMin, 5, 'the page still shows A');
      const views = await calls('set_view');
      check(views.length > 0, 'a set_view after the switch');
      equal(views.at(-1).view, { symbol: 'BTCUSDT', tf_min: 5, group: a.group, mask: a.mask }, 'the last set_view is A');
      await page.click('#tabbar .tab >> nth=1');
      await page.keyboard.press('Control+w');
      equal(await tabs.count(), 1, 'B closed');
      await eventually(async () => (await viewState())?.tfMin === 5, 'A again', 15000);
    },
  ],
  [
    'footprint mode zoomed in asks once for the visible span widened by half each side, and draws the cells',
    async () => {
      await fake.order('wait_stream aggTrade 1');
      await sleep(300);
      // Trades in the current bar give it footprint cells.
      for (const [p, q, m] of [[70900, 1, false], [70950, 2, true], [71000, 0.5, false], [70980, 1.5, true]]) await pushTrade(p, q, m);
      await sleep(600);
      await recordCalls();
      await page.click('#topbar .tb-type');
      await page.click('.popover .tb-menu-item:has-text("Footprint cluster")');
      await eventually(async () => (await calls('footprint')).length > 0, 'a footprint request', 8000);
      await sleep(1500);
      const s = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const bars = v.visibleBars();
        return { wide: v.fpWide, spacing: v.barSpacing(), first: bars[0].time * 1000, end: bars.at(-1).time * 1000 + v.tfMs, group: v.groupTicks };
      });
      check(s.wide && s.spacing >= 12, `footprint detail at ${s.spacing} px`);
      const span = s.end - s.first;
      // The first request of the view's row size (the automatic size may settle once after the fit).
      const all = await calls('footprint');
      const asked = all.find((a) => a.group === s.group);
      check(asked, `a footprint request with the row size ${s.group}: ${JSON.stringify(all)}`);
      equal([asked.symbol, asked.tfMin, asked.mask], ['BTCUSDT', 5, 65535], 'footprint arguments');
      const bar = 5 * 60_000;
      check(Math.abs(asked.to - asked.from - 2 * span) <= 2 * bar, `requested ${asked.to - asked.from} ms for a visible span of ${span} ms`);
      check(Math.abs(asked.from - (s.first - span / 2)) <= bar && Math.abs(asked.to - (s.end + span / 2)) <= bar, `requested [${asked.from}, ${asked.to}] around [${s.first}, ${s.end}]`);
      await eventually(async () => (await page.evaluate(() => window.__overlay.rects)) > 0, 'footprint cells on the overlay', 8000);
      await eventually(
        async () => page.evaluate(async () => !(await import('/main.js')).frame.hooks.getView().histBusy),
        'the history fill to end',
        20000,
      );
      await page.screenshot({ path: join(outDir, 'chart-footprint-cells.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'panning inside the cover asks for nothing; a venue-mask change drops the bars and asks once',
    async () => {
      await sleep(500);
      await recordCalls();
      const box = await chartBox();
      const y = box.y + box.height / 2;
      // Toward the newer bars: the visible bars stay within those already fetched and filled.
      await page.mouse.move(box.x + 540, y);
      await page.mouse.down();
      for (let x = 540; x >= 500; x -= 10) await page.mouse.move(box.x + x, y);
      await page.mouse.up();
      await sleep(800);
      for (const cmd of ['footprint', 'big_trades', 'load_history']) equal(await calls(cmd), [], `${cmd} requests while panning inside the cover`);
      const dropped = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        document.querySelector('#topbar .tb-venues').click();
        await new Promise((r) => setTimeout(r, 50));
        [...document.querySelectorAll('.tb-venue-box button')].find((b) => b.textContent === 'Perp only').click();
        return v.fp.size;
      });
      equal(dropped, 0, 'footprint bars kept after the mask change');
      const asked = await eventually(async () => {
        const list = await calls('footprint');
        return list.length ? list : null;
      }, 'a footprint request for the new mask', 8000);
      await sleep(1500);
      equal((await calls('footprint')).map((a) => a.mask), [21845], 'footprint requests after the mask change');
      check(asked[0].to > asked[0].from, 'a span');
      await page.keyboard.press('Escape');
    },
  ],
  [
    'the bid/ask layout with numbers at a wide bar spacing',
    async () => {
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        // Rows of the automatic size are about 11 px high: a 9 px footprint font fits them.
        appState.s.chartStyle.fpFont = 9;
        window.__overlay.texts = 0;
        const v = frame.hooks.getView();
        const n = v.candles.length;
        // About 100 px a bar, whatever width the dock leaves the chart.
        v.setVisibleRange(n + 1 - Math.floor(v.plotWidth() / 100), n + 1);
      });
      await sleep(1200);
      const s = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        return { wide: v.fpWide, spacing: v.barSpacing() };
      });
      check(s.wide && s.spacing >= 90, `bar spacing ${s.spacing}`);
      await eventually(async () => (await page.evaluate(() => window.__overlay.texts)) > 0, 'numbers on the overlay', 4000);
      await page.screenshot({ path: join(outDir, 'chart-footprint-bidask.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'no two texts of the footprint chart overlap, at the bid/ask spacing and zoomed out twice',
    async () => {
      const collisions = () =>
        page.evaluate(async () => {
          const v = (await import('/main.js')).frame.hooks.getView();
          v.overlay.draw();
          const boxes = v.overlay.placement.boxes.map((b) => ({ ...b }));
          const main = v.mainEl.getBoundingClientRect();
          for (const row of v.legend.el.querySelectorAll('.cv-price, .pn-row')) {
            const r = row.getBoundingClientRect();
            if (r.width && r.height) boxes.push({ x: r.x - main.x, y: r.y - main.y, w: r.width, h: r.height, text: row.textContent.slice(0, 24), layer: 'legend' });
          }
          const bad = [];
          const over = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
          for (let i = 0; i < boxes.length; i++)
            for (let j = i + 1; j < boxes.length; j++) {
              const [a, b] = [boxes[i], boxes[j]];
              // The legends stand on their own backing over the cells.
              if ((a.layer === 'legend') !== (b.layer === 'legend') && (a.layer === 'cells' || b.layer === 'cells')) continue;
              if (a.layer === 'legend' && b.layer === 'legend') continue;
              if (over(a, b)) bad.push([a, b]);
            }
          return { cells: boxes.filter((b) => b.layer === 'cells').length, n: boxes.length, bad: bad.slice(0, 4) };
        });
      const zoom = (bars) =>
        page.evaluate(async (k) => {
          const v = (await import('/main.js')).frame.hooks.getView();
          const n = v.candles.length;
          v.setVisibleRange(n + 1 - k, n + 1);
        }, bars);
      const width = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().plotWidth());
      for (const [k, name] of [[Math.floor(width / 100), 'bid/ask'], [Math.floor(width / 40), 'zoomed out'], [Math.floor(width / 14), 'zoomed out again']]) {
        await zoom(k);
        await sleep(700);
        const got = await collisions();
        check(got.bad.length === 0, `${name}: overlapping texts ${JSON.stringify(got.bad)}`);
        if (name === 'bid/ask') check(got.cells > 0, `${name}: numbers drawn (${got.n} texts)`);
        await page.screenshot({ path: join(outDir, `chart-footprint-texts-${k}.png`) });
      }
      // Back to candles for what follows.
      await page.click('#topbar .tb-type');
      await page.click('.popover .tb-menu-item:has-text("OHLC candles")');
    },
  ],
  [
    'a theme chosen in Appearance recolours the chart at once; Dark restores it',
    async () => {
      const background = () =>
        page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().chart.options().layout.background.color);
      const dark = await background();
      await page.click('#topbar [title="Appearance"]');
      await page.waitForSelector('.dock-float .sd[data-dialog="appearance"]');
      await page.selectOption('.theme-pick', 'light');
      equal(await background(), '#ffffff', 'chart background after White');
      await page.selectOption('.theme-pick', 'dark');
      equal(await background(), dark, 'chart background after Dark');
      await page.click('.sd-foot .btn.primary');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'a trade after the bar boundary adds one bar opening at the previous close',
    async () => {
      const before = await viewState();
      // The page's clock moves past the close of the last bar; the trade itself is live.
      const boundary = before.last.time * 1000 + 5 * 60_000;
      await page.clock.setFixedTime(new Date(boundary + 1000));
      await pushTrade(70900.5, 0.25, false);
      const after = await eventually(async () => {
        const v = await viewState();
        return v.n > before.n ? v : null;
      }, 'the new bar', 5000);
      equal(after.n, before.n + 1, 'bars added');
      equal(after.last.time, boundary / 1000, 'new bar time');
      equal(after.last.open, before.last.close, 'open at the previous close');
      equal(after.last.close, 70900.5, 'close');
      equal(after.prev.close, before.last.close, 'the previous bar unchanged');
      await pushTrade(70901, 0.5, true);
      await eventually(async () => (await viewState()).last.close === 70901, 'the same bar updated');
      equal((await viewState()).n, after.n, 'no second bar');
      await page.screenshot({ path: join(outDir, 'chart-live.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'on a logarithmic price scale a big trade\'s bubble sits at its own price, far below the last one',
    async () => {
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        v.ws.bubbles = true;
        v.ws.bubbleMin = 100_000;
        window.__overlay.arcs = [];
      });
      await page.click('.cv-main > .sb .sb-log');
      const log = () => page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().chart.priceScale('right').options().mode === 1);
      await eventually(log, 'the logarithmic scale');
      // A taker buy of 300,000 USD some 15 % under the price, then the price back where it was.
      const low = 60_000;
      await pushTrade(low, 5, false);
      await pushTrade(70901, 0.01, false);
      const got = await eventually(
        async () =>
          page.evaluate(async ({ price, back }) => {
            const v = (await import('/main.js')).frame.hooks.getView();
            window.__overlay.arcs = [];
            v.redrawOverlay();
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            // The bubble of 300,000 USD at a threshold of 100,000: 15 + √3 × 9 px.
            const arc = window.__overlay.arcs.find(([, , r]) => Math.abs(r - (15 + Math.sqrt(3) * 9)) < 0.01);
            const want = v.priceToY(price);
            // Both trades in: the low one's bar (the last, or the one before it when the second trade
            // opened a bar) and the price back at the last close.
            const last = v.candles.at(-1);
            const lowBar = v.candles.slice(-2).some((c) => c.low === price);
            return arc && want !== null && lowBar && last.close === back ? { y: arc[1], want, last: v.priceToY(last.close) } : null;
          }, { price: low, back: 70901 }),
        'the bubble on the overlay',
        15000,
      );
      check(got.last - got.want < -100, `the bubble's price well below the last one: ${JSON.stringify(got)}`);
      check(Math.abs(got.y - got.want) < 1.5, `the bubble at y ${got.y}, its price at y ${got.want}`);
      await page.screenshot({ path: join(outDir, 'chart-log-bubble.png') });
      await page.click('.cv-main > .sb .sb-log');
      await eventually(async () => !(await log()), 'the normal scale again');
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests, () => true, async () => {
  if (page) await page.screenshot({ path: join(outDir, 'chart-failure.png') }).catch(() => {});
});
await finishMarketRun('chart', { started, passed, failed, context, app, fake, work });
