// End-to-end tests of the dock widgets beside the chart: the real binary in browser mode with Binance
// pointed at the fake venue process (tickers, candles, a pumped order book, trades made on its
// stream), driven from headless Chromium: the watchlist table with its stream health following a
// stream that drops and comes back, a symbol added through the picker, the heat map, a row click
// switching the chart, the tape's filter and bold rule on pushed trades, the DOM ladder from the
// book, Market data dropping a late reply for the old symbol, the signals list, and the phone layout.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/dock.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun, toggleStudy } from './lib.mjs';

const outDir = await screenshotFolder();

const started = Date.now();
const { bin, work, dataDir, fake, env } = await startMarketRun('dock');
const app = new App(bin, dataDir, env);
guardRun('e2e dock', 300, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

const viewSymbol = () => page.evaluate(async () => (await import('/main.js')).frame.hooks.getView?.()?.ws?.symbol ?? null);

// The health area's cell of a venue: [perp state, perp text].
const healthCell = (venue) =>
  page.evaluate((v) => {
    const line = document.querySelector(`.wl-health .wl-hl[data-venue="${v}"]`);
    const cell = line?.children[1];
    return cell ? [cell.getAttribute('data-state'), cell.textContent, cell.getAttribute('title')] : null;
  }, venue);

// Shows a dock panel: its tab when it sits in a group, else through the action bar.
async function showPanel(id, label) {
  if (await page.locator(`.dock-tab[data-tab="${id}"]`).count()) await page.click(`.dock-tab[data-tab="${id}"]`);
  else await page.click(`#actbar button[title="Show ${label}"]`);
  await page.waitForSelector(`.dock-body[data-panel="${id}"]`);
}

// The view exists before its first page of candles is in; the widgets follow the chart once its load is
// over (the live view is set then too), and each load gives the tape its symbol and a new snapshot.
const tapeLoads = () => page.evaluate(async () => (await import('/main.js')).frame.shell.widgets.tape.snapshotSeq);
const chartLoaded = (symbol, loadsBefore) =>
  eventually(
    () =>
      page.evaluate(
        async ([s, n]) => {
          const tape = (await import('/main.js')).frame.shell.widgets.tape;
          return tape.symbol === s && tape.snapshotSeq > n;
        },
        [symbol, loadsBefore],
      ),
    `the chart load of ${symbol} over`,
    30000,
  );

// What the tape holds and shows, printed when a wait for it times out.
async function tapeState() {
  const held = await page.evaluate(async () => {
    const t = (await import('/main.js')).frame.shell.widgets.tape;
    return { symbol: t.symbol, shown: t.el.isConnected, newest: t.buffer.slice(0, 5).map((r) => r.slice(0, 3)) };
  });
  return JSON.stringify({ held, rows: (await tapeRows()).slice(0, 5) });
}

const tapeRows = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('.tp-row')]
      .filter((r) => !r.hidden)
      .map((r) => ({ price: r.children[1].textContent, big: r.classList.contains('big'), up: r.classList.contains('up'), venue: r.children[3].textContent, title: r.children[3].title })),
  );

async function make(price, size, sells = 0) {
  await fake.order(`make binance perp ${price} ${size} ${sells}`);
}

const tests = [
  [
    'the watchlist lists the chart symbol with its market columns; its health area shows the live Binance perp stream',
    async () => {
      await fake.order('klines live');
      await fake.order('book BTCUSDT 73369.8 0.0005');
      // BLZUSDT trades a third of BTCUSDT's volume: the heat map gives it a quarter of the area.
      await fake.order('ticker BLZUSDT 0.1234 -3 1722342503.56');
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url, { width: 1440, height: 900 }));
      await eventually(async () => (await viewSymbol()) === 'BTCUSDT', 'the chart', 20000);
      await page.waitForSelector('.dock-body[data-panel="watch"] .wl-row[data-symbol="BTCUSDT"]', { timeout: 10000 });
      const head = await page.locator('.wl-head > span').allTextContents();
      equal(head, ['Symbol', 'Price', '24H %', '24H Vol', ''], 'default columns');
      await eventually(async () => (await page.locator('.wl-row[data-symbol="BTCUSDT"] [data-col="price"]').textContent()) !== '—', 'market figures', 30000);
      const cells = await page.locator('.wl-row[data-symbol="BTCUSDT"] .wl-cell').allTextContents();
      equal(cells, ['73369.8', '+1.65%', '5.2B'], 'BTCUSDT cells');
      equal(await page.locator('.wl-row[data-symbol="BTCUSDT"] b').textContent(), 'BTC/USDT', 'pair name');
      check(await page.locator('.wl-row[data-symbol="BTCUSDT"].on').count(), 'the active symbol is highlighted');
      for (let i = 0; i < 3; i++) await make(73369.8, 0.01);
      const cell = await eventually(async () => {
        const c = await healthCell('binance');
        return c && c[0] === 'live' && Number(c[1]) >= 1 ? c : null;
      }, 'the Binance perp cell live with its trade count', 30000);
      check(/^live\ntrades \d+ · reconnects \d+ · backfilled \d+$/.test(cell[2]), `hover text ${JSON.stringify(cell[2])}`);
      const heading = await page.locator('.wl-health h4').textContent();
      equal(heading, 'Stream health · perp / spot', 'health heading');
      equal(await page.locator('.wl-hl').count(), 8, 'one line per venue');
      // The spot stream is refused by the fake: its cell names the state instead of a count.
      const spot = page.locator('.wl-hl[data-venue="binance"] .wl-hc').nth(1);
      equal(await spot.textContent(), await spot.getAttribute('data-state'), 'the spot cell');
      await page.screenshot({ path: join(outDir, 'dock-watch-table.png'), clip: { x: 1020, y: 60, width: 420, height: 520 } });
    },
  ],
  [
    'the health dots follow a Binance stream that drops and comes back',
    async () => {
      await fake.order('stream_down binance');
      await eventually(async () => (await healthCell('binance'))?.[0] !== 'live', 'the perp cell leaving live', 30000);
      const down = await healthCell('binance');
      check(['reconnecting', 'connecting', 'stale', 'backfilling'].includes(down[0]), `state while down: ${down[0]}`);
      equal(down[1], down[0], 'a state other than live is named');
      const dot = await page.evaluate(() => getComputedStyle(document.querySelector('.wl-row[data-symbol="BTCUSDT"] .dw-dot')).backgroundColor);
      check(dot !== 'rgb(46, 189, 133)', `the list dot is not the live colour while down (${dot})`);
      await fake.order('stream_up binance');
      await fake.order('wait_stream btcusdt@aggTrade 2');
      await eventually(async () => {
        await make(73370, 0.01);
        return (await healthCell('binance'))?.[0] === 'live';
      }, 'the perp cell live again', 30000);
    },
  ],
  [
    '"Add symbol" opens the picker titled for the watchlist; the chosen symbol joins the table',
    async () => {
      await page.click('.wl .dw-bar button[title="Add symbol"]');
      await page.waitForSelector('.mp[aria-label="Add watchlist symbol"]');
      await page.fill('.mp-search', 'blz');
      await page.waitForSelector('.mp-body .mp-row, .mp-body [class*="mp-"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.wl-row[data-symbol="BLZUSDT"]', { timeout: 15000 });
      const favs = await page.evaluate(async () => (await import('/main.js')).appState.s.watch.favs);
      check(favs.includes('BLZUSDT'), `favourites ${JSON.stringify(favs)}`);
      check(await page.locator('.wl-row[data-symbol="BLZUSDT"] button[title="Remove from watchlist"]').count(), 'a favourite has a remove button');
      // Sorting by 24H % starts descending: BTCUSDT (+1.65 %) above BLZUSDT (−3 %); a second click reverses.
      await page.click('.wl-head [data-sort="change"]');
      equal(await page.locator('.wl-row').evaluateAll((rows) => rows.map((r) => r.dataset.symbol)), ['BTCUSDT', 'BLZUSDT'], 'descending');
      await page.click('.wl-head [data-sort="change"]');
      equal(await page.locator('.wl-row').evaluateAll((rows) => rows.map((r) => r.dataset.symbol)), ['BLZUSDT', 'BTCUSDT'], 'ascending');
      equal(await page.locator('.wl-row[data-symbol="BLZUSDT"] [data-col="change"]').getAttribute('class'), 'wl-cell dw-mono down', 'a falling change is down');
    },
  ],
  [
    'the Columns menu adds 24H Trades; Market Cap and FDV are greyed with their hint',
    async () => {
      await page.click('.wl .dw-bar button[title="Columns"]');
      await page.waitForSelector('.wl-menu');
      const off = await page.locator('.wl-menu-item.off').evaluateAll((n) => n.map((x) => [x.textContent, x.title]));
      equal(off, [['Market Cap', 'Needs a market-cap data source (not available keyless)'], ['FDV', 'Needs a market-cap data source (not available keyless)']], 'greyed columns');
      await page.click('.wl-menu-item[data-col="trades"]');
      await eventually(async () => (await page.locator('.wl-head > span').allTextContents()).includes('24H Trades'), 'the trades column');
      check(await page.locator('.wl-menu-item[data-col="trades"] svg').count(), 'the menu checks the new column');
      await page.keyboard.press('Escape');
      const cols = await page.evaluate(async () => (await import('/main.js')).appState.s.watch.cols);
      equal(cols, ['price', 'change', 'volume', 'trades'], 'watch.cols');
    },
  ],
  [
    'the heat map: tiles weighted by volume, coloured by change, a tooltip; the switch goes back to the table',
    async () => {
      await page.click('.wl .dw-bar button[title="Switch to heatmap"]');
      await page.waitForSelector('.hm-tile[data-symbol="BLZUSDT"]');
      check(await page.locator('.wl .dw-bar button[title="Switch to table"].on').count(), 'the switch shows pressed');
      check((await page.locator('.wl-health').isHidden()) && (await page.locator('.wl-row').count()) === 0, 'no table and no health area');
      const tiles = await page.locator('.hm-tile').evaluateAll((n) =>
        n.map((t) => ({ symbol: t.dataset.symbol, w: t.offsetWidth, h: t.offsetHeight, bg: getComputedStyle(t).backgroundColor, text: t.innerText })),
      );
      equal(tiles.map((t) => t.symbol), ['BTCUSDT', 'BLZUSDT'], 'largest first');
      const [btc, blz] = tiles;
      const ratio = ((btc.w + 2) * (btc.h + 2)) / ((blz.w + 2) * (blz.h + 2));
      check(Math.abs(ratio - 3) < 0.05, `area ratio ${ratio}`);
      equal(blz.bg, 'rgba(246, 70, 93, 0.75)', 'a −3 % tile');
      check(blz.text.includes('BLZ/USDT') && blz.text.includes('-3.00%'), `tile text ${blz.text}`);
      check(await page.locator('.hm-tile.on[data-symbol="BTCUSDT"]').count(), 'the active tile is outlined');
      await page.hover('.hm-tile[data-symbol="BTCUSDT"]');
      const tip = await page.locator('.hm-tip').innerText();
      const lines = tip.split('\n');
      equal(lines.slice(0, 4), ['BTC/USDT @ binance perp', 'Price: 73369.8', '24H %: +1.65%', '24H Vol: 5.2B'], 'tooltip');
      check(lines.length === 5 && /^24H Trades: [\d.]+[KMB]?$/.test(lines[4]), `trades line ${lines[4]}`);
      await page.screenshot({ path: join(outDir, 'dock-watch-heatmap.png'), clip: { x: 1020, y: 60, width: 420, height: 520 } });
      await page.mouse.move(10, 400);
      equal(await page.locator('.hm-tip').count(), 0, 'leaving the tile removes the tooltip');
      await page.click('.wl .dw-bar button[title="Switch to table"]');
      await page.waitForSelector('.wl-row[data-symbol="BLZUSDT"]');
      const view = await page.evaluate(async () => (await import('/main.js')).appState.s.watch.view);
      equal(view, 'table', 'watch.view');
    },
  ],
  [
    'a row click switches the chart; the active row follows',
    async () => {
      await page.click('.wl-row[data-symbol="BLZUSDT"]');
      await eventually(async () => (await viewSymbol()) === 'BLZUSDT', 'the chart on BLZUSDT', 20000);
      await page.waitForSelector('.wl-row.on[data-symbol="BLZUSDT"]');
      // The row's remove button leaves the chart where it is.
      const loads = await tapeLoads();
      await page.click('.wl-row[data-symbol="BTCUSDT"]');
      await eventually(async () => (await viewSymbol()) === 'BTCUSDT', 'the chart back on BTCUSDT', 20000);
      await page.waitForSelector('.wl-row.on[data-symbol="BTCUSDT"]');
      await chartLoaded('BTCUSDT', loads);
    },
  ],
  [
    'pushed trades reach the tape above its minimum; bold from max(tapeMin × 10, 250,000); the 60 s counter',
    async () => {
      await showPanel('tape', 'Tape');
      equal(await page.locator('.tp input').inputValue(), '20000', 'the field shows tapeMin');
      // Notionals 19,999, 200,000 and 250,000 at a price of 50,000.
      await make(50000, 0.39998);
      await make(50000, 4);
      await make(50000, 5, 1);
      const rows = await eventually(async () => {
        const r = await tapeRows();
        return r.some((x) => Number(x.price) === 50000 && x.big) ? r : null;
      }, 'the bold trade on the tape', 20000).catch(async (e) => Promise.reject(new Error(`${e.message}: ${await tapeState()}`)));
      const ours = rows.filter((r) => Number(r.price) === 50000);
      equal(ours.map((r) => [r.big, r.up]), [[true, false], [false, true]], 'the 250,000 sell in bold, the 200,000 buy plain, the 19,999 left out');
      equal([ours[0].venue, ours[0].title], ['bi', 'binance:perp · $250.0K'], 'venue cell');
      const ctr = await page.locator('.tp-ctr').textContent();
      check(/^60s {2}buy [\d.]+[KM]? {2}sell [\d.]+[KM]? {2}Δ -?[\d.]+[KM]?$/.test(ctr), `counter ${JSON.stringify(ctr)}`);
      // A trade record that is not six finite numbers is left out rather than drawn as "NaN".
      await page.evaluate(async () => {
        const { frame } = await import('/main.js');
        frame.shell.widgets.onFlow({ symbol: 'BTCUSDT', trades: [[Date.now(), null, 10, 1, 0, 1e6], [Date.now(), 50000, 20, 1, 0]], buy: 0, sell: 0, n: 2 });
      });
      await page.fill('.tp input', '50000');
      await make(50000, 10);
      const after = await eventually(async () => {
        const r = (await tapeRows()).filter((x) => Number(x.price) === 50000);
        return r.length === 3 ? r : null;
      }, 'the tape at tapeMin 50,000', 20000).catch(async (e) => Promise.reject(new Error(`${e.message}: ${await tapeState()}`)));
      equal(after.map((r) => r.big), [true, false, false], 'bold from 500,000');
      check(!(await tapeRows()).some((r) => r.price.includes('NaN')), 'no NaN row');
      const min = await page.evaluate(async () => (await import('/main.js')).appState.s.tabs[0].tapeMin);
      equal(min, 50000, 'tapeMin stored in the tab');
      await page.screenshot({ path: join(outDir, 'dock-tape.png'), clip: { x: 1020, y: 60, width: 420, height: 820 } });
    },
  ],
  [
    'the DOM ladder fills from the Binance book: asks above bids, a spread line and the Σ info',
    async () => {
      await showPanel('dom', 'DOM (order book)');
      await eventually(async () => (await page.locator('.dm-row').count()) >= 12, 'ladder rows', 30000);
      await eventually(async () => /^Σ bid [\d.]+[KM]? · ask [\d.]+[KM]? · -?\d+% imb$/.test(await page.locator('.dm-info').textContent()), 'the info text', 10000);
      const ladder = await page.evaluate(() => {
        const px = (sel) => [...document.querySelectorAll(sel)].map((r) => Number(r.querySelector('.p').textContent));
        return { asks: px('.dm-row.ask'), bids: px('.dm-row.bid'), mid: document.querySelector('.dm-mid').textContent };
      });
      check(ladder.asks.length === ladder.bids.length && ladder.asks.length >= 6, `rows per side ${ladder.asks.length}`);
      check(Math.min(...ladder.asks) > Math.max(...ladder.bids), 'asks above bids');
      check(ladder.asks.every((p, i) => i === 0 || p < ladder.asks[i - 1]), 'asks from the farthest down');
      check(/^[\d.]+ {2}spread [\d.]+ \([\d.]+ bp\)$/.test(ladder.mid), `spread line ${JSON.stringify(ladder.mid)}`);
      // The tick size comes from the symbol's add_symbol reply (0.0001 in the recorded exchange information).
      const { tick, decimals } = await page.evaluate(async () => {
        const d = (await import('/main.js')).frame.shell.widgets.dom;
        return { tick: d.tick, decimals: d.decimals };
      });
      equal(tick, 0.0001, 'tick size');
      await page.selectOption('.dm-group', '10');
      await eventually(async () => {
        const bids = await page.locator('.dm-row.bid .p').allTextContents();
        return bids.length > 1 && Math.abs(Number(bids[0]) - Number(bids[1]) - 10 * tick) < 10 ** -decimals / 2;
      }, 'rows of 10 ticks', 5000);
      equal(await page.evaluate(() => localStorage.getItem('dom:group')), '10', 'dom:group');
      // A poll answered after the symbol changed does not become the new symbol's book.
      const kept = await page.evaluate(async () => {
        const { backendApi, frame } = await import('/main.js');
        const dom = frame.shell.widgets.dom;
        const real = backendApi.bookPoll;
        let release;
        const gate = new Promise((r) => (release = r));
        let held;
        backendApi.bookPoll = (...a) => {
          const reply = real(...a).then(async (r) => (await gate, r));
          held ??= reply;
          return reply;
        };
        try {
          const end = Date.now() + 5000;
          while (!held && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
          dom.setSymbol('BLZUSDT', 0.0001, 4);
          release();
          await held;
          await new Promise((r) => setTimeout(r, 20));
          return dom.book === undefined;
        } finally {
          backendApi.bookPoll = real;
          dom.setSymbol('BTCUSDT', 0.0001, 4);
        }
      });
      check(kept, 'the late BTCUSDT reply was dropped');
      await page.screenshot({ path: join(outDir, 'dock-dom.png') });
    },
  ],
  [
    'Market data draws the statistics card and drops a late reply for the symbol it no longer shows',
    async () => {
      await showPanel('stats', 'Market data');
      await page.waitForSelector('.md-row[data-key]', { timeout: 30000 });
      check(/^Updated \d\d:\d\d:\d\d$/.test(await page.locator('.md-upd').textContent()), 'Updated time');
      equal(await page.locator('.md-h').allTextContents(), ['Narrative', 'Metrics'], 'headings');
      check((await page.locator('.md-tag').allTextContents()).every((t) => ['EXACT', 'DERIVED', 'APPROX'].includes(t)), 'tags');
      await page.click('.md-comps');
      check(await page.locator('.md-comp').count(), 'components expanded');
      await page.screenshot({ path: join(outDir, 'dock-stats.png'), clip: { x: 1020, y: 60, width: 420, height: 820 } });
      // The reply for BLZUSDT is held back until BTCUSDT's card has been drawn.
      const shown = await page.evaluate(async () => {
        const { backendApi, frame } = await import('/main.js');
        const stats = frame.shell.widgets.stats;
        const real = backendApi.getStats;
        let release;
        let late;
        const gate = new Promise((r) => (release = r));
        backendApi.getStats = (symbol) => {
          const reply = (async () => {
            const card = await real(symbol);
            if (symbol === 'BLZUSDT') await gate;
            return { ...card, narrative: [{ tone: 'warn', text: `<b>card</b> of ${symbol}` }] };
          })();
          if (symbol === 'BLZUSDT') late = reply;
          return reply;
        };
        const texts = () => [...document.querySelectorAll('.md-nar')].map((n) => n.textContent);
        try {
          stats.setSymbol('BLZUSDT');
          stats.setSymbol('BTCUSDT');
          const end = Date.now() + 20000;
          while (!texts().includes('<b>card</b> of BTCUSDT') && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
          release();
          await late;
          await new Promise((r) => setTimeout(r, 50));
          return texts();
        } finally {
          backendApi.getStats = real;
        }
      });
      equal(shown, ['<b>card</b> of BTCUSDT'], 'only the current symbol’s card, its text as text');
      equal(await page.locator('.md-nar b').count(), 0, 'no markup from the card');
      await page.evaluate(async () => (await import('/main.js')).frame.shell.widgets.stats.setSymbol('BTC/USDT'));
      await eventually(async () => (await page.locator('.md-body').textContent()) === 'Stats unavailable: invalid symbol', 'the error line', 10000);
      await page.evaluate(async () => (await import('/main.js')).frame.shell.widgets.stats.setSymbol('BTCUSDT'));
      await page.waitForSelector('.md-row[data-key]', { timeout: 30000 });
    },
  ],
  [
    'Footprint signals: the hint without the study; the sortable list with it',
    async () => {
      await page.click('#actbar button[title="Show Footprint signals"]');
      await page.waitForSelector('.dock-body[data-panel="signals"]');
      await eventually(async () => (await page.locator('.fs .dw-msg').textContent()) === 'Add “Footprint Signals” from Indicators to see detections here.', 'the hint', 5000);
      await toggleStudy(page, 'Footprint Signals');
      await page.waitForSelector('.fs-head', { timeout: 10000 });
      equal(await page.locator('.fs-head > span').allTextContents(), ['Signal', 'Side', 'Price', 'Dist ▲', 'Age', 'T', 'Str'], 'header');
      await page.click('.fs-head [data-sort="dist"]');
      equal(await page.locator('.fs-head [data-sort="dist"]').textContent(), 'Dist ▼', 'reversed');
      await page.click('.fs-head [data-sort="age"]');
      equal(await page.locator('.fs-head [data-sort="age"]').textContent(), 'Age ▲', 'another key ascending');
      // Two signals in the chart's set (the fake's trades make none): a tested level 30 bars back and
      // a marker on the last bar; the list follows the set's version.
      const at = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const layer = v.studies.signals;
        const bar = (k) => v.candles[v.candles.length - 1 - k].time * 1000;
        const p = v.candles[v.candles.length - 1].close;
        layer.history = [
          { id: 'lvl', kind: 'absorption', side: 'bull', bar_t: bar(30), price_lo: p * 0.99, price_hi: p * 0.99, is_level: true, status: 'tested', tests: 2, end_t: null, strength: 70, vol: 12345, strong: true },
          { id: 'mk', kind: 'exhaustion', side: 'bear', bar_t: bar(0), price_lo: p * 1.02, price_hi: p * 1.02, is_level: false, end_t: null, strength: 55 },
        ];
        layer.version++;
        return { index: v.logicalOf(bar(30)), span: v.visibleRange().to - v.visibleRange().from };
      });
      await eventually(async () => (await page.locator('.fs-row').count()) === 2, 'two rows', 5000);
      const rows = await page.locator('.fs-row').evaluateAll((n) => n.map((r) => [...r.children].map((c) => c.textContent)));
      // Sorted by age, ascending: the marker on the last bar first.
      equal(rows[0].slice(0, 2).concat(rows[0].slice(3, 6)), ['Exhaustion', 'bear', '+2.00%', '0', '–'], 'the marker row');
      equal(rows[1].slice(0, 2).concat(rows[1].slice(3, 7)), ['Absorption', 'bull', '-1.00%', '30', '2', '70'], 'the level row');
      equal(rows[1][7], 'strong · 12.3K', 'the badges line');
      await page.click('.fs-row >> nth=1');
      const range = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().visibleRange());
      check(Math.abs((range.from + range.to) / 2 - at.index) < 0.51 && Math.abs(range.to - range.from - at.span) < 0.01, `centred on the level's bar: ${JSON.stringify(range)} for ${JSON.stringify(at)}`);
      await page.screenshot({ path: join(outDir, 'dock-signals.png'), clip: { x: 1020, y: 60, width: 420, height: 400 } });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'the phone layout shows the watchlist and the DOM one at a time',
    async () => {
      const phone = await launchBrowser(join(work, 'phone'), { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
      const p = phone.pages()[0] ?? (await phone.newPage());
      await p.goto((await app.address(1)).url);
      await p.waitForSelector('#mnav .mnav-btn[data-panel="watch"]', { timeout: 20000 });
      await p.click('#mnav .mnav-btn[data-panel="watch"]');
      await p.waitForSelector('.dock-phone .wl-row[data-symbol="BTCUSDT"]', { timeout: 10000 });
      await p.waitForSelector('.dock-phone .wl-health h4', { timeout: 10000 });
      await eventually(async () => (await p.locator('.wl-row[data-symbol="BTCUSDT"] [data-col="price"]').textContent()) !== '—', 'market figures on the phone', 30000);
      const box = await p.locator('.dock-phone .wl').boundingBox();
      check(box && box.width >= 380, `the watchlist fills the width (${box?.width})`);
      await p.screenshot({ path: join(outDir, 'dock-phone-watch.png') });
      await p.click('#mnav .mnav-btn[data-panel="dom"]');
      await p.waitForSelector('.dock-phone .dm-row', { timeout: 20000 });
      await p.screenshot({ path: join(outDir, 'dock-phone-dom.png') });
      await phone.close();
    },
  ],
];

const { passed, failed } = await runTests(tests, () => true);
await finishMarketRun('dock', { started, passed, failed, context, app, fake, work });
