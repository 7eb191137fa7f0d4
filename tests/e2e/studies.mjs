// End-to-end tests of the chart studies: the real binary in browser mode with Binance pointed at the
// fake venue process (candles from the recorded rows, an order book in the recorded depth shapes
// pumped by the fake, force orders pushed on the all-market stream), driven from headless Chromium:
// the order-book heat map from its first note to its cells with one book_poll a second and the
// automatic bucket, a changed bucket starting again from since 0, the depth ladder and profile, the
// liquidation circles and the feed box following liqFeed, the bar statistics in the legend, the
// footprint signals' one history request and live polls, and nothing asked on a sub-minute chart.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/studies.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun, toggleStudy } from './lib.mjs';

const outDir = await screenshotFolder();

const { bin, work, dataDir, fake, env } = await startMarketRun('studies');
const app = new App(bin, dataDir, env);
guardRun('e2e studies', 200, () => [app.proc, fake.proc]);

let context;
let page;
let pageErrors;

// Records, in the page, every book and signal request of the current view and every note drawn.
const instrument = () =>
  page.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView();
    const log = (window.__studies = { book: [], hist: [], live: [], notes: [] });
    const { engine, signals } = v.studies;
    const api = engine.api;
    const wrapped = {
      ...api,
      bookPoll: (...a) => (log.book.push({ at: Date.now(), bucket: a[1], range: a[2], since: a[3], live: a[4] }), api.bookPoll(...a)),
      footprintSignals: (...a) => (log.hist.push(a.slice(0, 6).concat([JSON.stringify(a[6])])), api.footprintSignals(...a)),
      footprintSignalsLive: (...a) => (log.live.push(a.slice(0, 4).concat([JSON.stringify(a[4])])), api.footprintSignalsLive(...a)),
    };
    engine.api = wrapped;
    signals.api = wrapped;
    const draw = engine.drawNotes.bind(engine);
    engine.drawNotes = (ctx) => {
      draw(ctx);
      for (const n of engine.lastNotes) if (log.notes[log.notes.length - 1]?.text !== n) log.notes.push({ text: n, fills: engine.lastFills });
    };
    return true;
  });

const log = () => page.evaluate(() => window.__studies);
const engineState = () =>
  page.evaluate(async () => {
    const v = (await import('/main.js')).frame.hooks.getView();
    const e = v?.studies?.engine;
    if (!e) return null;
    return {
      samples: e.samples.length,
      synced: e.synced,
      bucket: e.bucket,
      tick: e.tickSize,
      mid: e.mid,
      liqs: e.liqRows.length,
      fills: e.lastFills,
      notes: e.lastNotes,
      feed: document.querySelector('.st-feed')?.innerText ?? null,
      legend: Object.fromEntries([...document.querySelectorAll('.cv-inds .pn-row')].map((r) => [r.dataset.legend, r.querySelector('.pn-val')?.textContent ?? ''])),
      close: v.candles[v.candles.length - 1]?.close,
    };
  });

const tests = [
  [
    'the order-book heat map: a first note, then cells; book_poll every second with the automatic bucket',
    async () => {
      await fake.order('klines live');
      await fake.order('book BTCUSDT 71000 5');
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, (await app.address(1)).url, { width: 1440, height: 900 }));
      await eventually(async () => (await engineState())?.close > 0, 'the chart', 20000);
      await instrument();
      await toggleStudy(page, 'Order Book Heatmap');
      const s = await eventually(async () => {
        const got = await engineState();
        return got.samples > 2 && got.fills > 0 ? got : null;
      }, 'heat-map cells', 30000);
      const l = await log();
      check(/^Order book heatmap: (collecting…|connecting to Binance perp depth…)/.test(l.notes[0]?.text ?? ''), `first note: ${l.notes[0]?.text}`);
      check(l.notes.some((n) => n.text.startsWith('Order book heatmap · Binance perp · 15m window · bucket ')), 'the heat map note');
      // Tick 0.0001 from the recorded exchange information: round(2 × 0.03 × price ÷ 0.0001 ÷ 220).
      const first = l.book[0];
      equal([first.range, first.since, first.live], [0.03, 0, 600], 'the first poll');
      check(Math.abs(first.bucket - Math.round((2 * 0.03 * s.close) / 0.0001 / 220)) <= Math.round((0.002 * 0.03 * s.close) / 0.0001), `automatic bucket ${first.bucket}`);
      // Until the first sample arrives the polls ask from 0; afterwards from the last sample held.
      const sinces = l.book.map((b) => b.since);
      check(l.book.length >= 3 && l.book.every((b) => b.bucket === first.bucket), 'one bucket');
      check(sinces.every((v, i) => i === 0 || v >= sinces[i - 1]) && sinces[sinces.length - 1] > 0, `since follows the samples (${sinces.join(', ')})`);
      const gaps = l.book.slice(1).map((b, i) => b.at - l.book[i].at);
      check(gaps.every((g) => g > 600), `one poll a second (${gaps.join(', ')})`);
      check(/^±1%: bid \$[\d.]+[KMB]? · ask \$[\d.]+[KMB]? \(\d+% bid\)$/.test(s.legend['study:obheat']), `legend ${s.legend['study:obheat']}`);
    },
  ],
  [
    'changing obBucket forgets the samples: the next poll asks from 0, "collecting…", then cells again',
    async () => {
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        v.ws.so.obBucket = 50000;
        window.__studies.book.length = 0;
        window.__studies.notes.length = 0;
      });
      await eventually(async () => (await log()).book.some((b) => b.bucket === 50000), 'a poll with the new bucket', 10000);
      const l = await log();
      const firstNew = l.book.find((b) => b.bucket === 50000);
      equal(firstNew.since, 0, 'since after the change');
      await eventually(async () => (await log()).notes.some((n) => n.text === 'Order book heatmap: collecting…'), 'the collecting note', 10000);
      await eventually(async () => {
        const got = await engineState();
        return got.fills > 0 && got.bucket === 50000 ? got : null;
      }, 'cells with the new bucket', 15000);
      const notes = (await log()).notes.map((n) => n.text);
      check(notes.some((n) => n.includes('bucket 5.00 ·')), `the note names the bucket size: ${notes.join(' | ')}`);
    },
  ],
  [
    'depth ladder, order-book profile, liquidations with the feed box following liqFeed, bar statistics',
    async () => {
      await toggleStudy(page, 'OB Depth');
      await toggleStudy(page, 'OB Profile');
      await toggleStudy(page, 'Liquidations (sampled)');
      await toggleStudy(page, 'Bar Stats');
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        v.ws.so.liqFeed = true;
      });
      await eventually(async () => (await engineState()).feed?.includes('none yet (recording since app start)'), 'the empty feed', 10000);
      const ok = await fake.order('wait_stream forceOrder 1');
      check(ok.startsWith('ok'), `force-order stream: ${ok}`);
      const now = Date.now();
      await fake.order(`liq {"s":"BTCUSDT","S":"SELL","p":"71000","ap":"71000","q":"2","l":"2","z":"2","T":${now}}`);
      await fake.order(`liq {"s":"BTCUSDT","S":"BUY","p":"71200","ap":"71200","q":"0.5","l":"0.5","z":"0.5","T":${now + 1}}`);
      const s = await eventually(async () => {
        const got = await engineState();
        return got.liqs >= 2 ? got : null;
      }, 'the liquidations fetched', 15000);
      const feed = s.feed.split('\n');
      equal(feed[0], 'Liquidations · sampled stream', 'feed heading');
      check(/^\d\d:\d\d:\d\d SHORT liq 71200\.0+ \$35\.6K$/.test(feed[1]), `newest first: ${feed[1]}`);
      check(/^\d\d:\d\d:\d\d LONG liq 71000\.0+ \$142\.0K$/.test(feed[2]), `long row: ${feed[2]}`);
      equal(s.legend['study:liqs'], '2 ev · long $142.0K · short $35.6K · sampled', 'liquidation legend');
      const st = await eventually(async () => {
        const got = await engineState();
        return got.notes.includes('OB depth · resting size per level (base units)') && got.legend['study:barstats'] ? got : null;
      }, 'depth and bar statistics', 10000);
      check(st.notes.includes('OB profile = resting liquidity now (not traded volume; can be pulled/spoofed)'), 'profile note');
      check(st.notes.some((n) => n.startsWith('Liquidations · sampled stream (≤1 event/symbol/s), recorded since app start · ≥ $20.0K')), 'liquidation note');
      check(/^O [\d.]+ H [\d.]+ L [\d.]+ C [\d.]+  ·  Vol T /.test(st.legend['study:barstats']), `bar stats: ${st.legend['study:barstats']}`);
      await page.screenshot({ path: join(outDir, 'studies-desktop.png') });
      await page.screenshot({ path: join(outDir, 'studies-desktop-right.png'), clip: { x: 860, y: 80, width: 580, height: 560 } });
      await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        v.ws.so.liqFeed = false;
      });
      await eventually(async () => (await engineState()).feed === null, 'the feed box removed', 5000);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'footprint signals: one history request, then live polls with the same key; a sub-minute chart asks nothing',
    async () => {
      await page.evaluate(() => {
        window.__studies.hist.length = 0;
        window.__studies.live.length = 0;
      });
      await toggleStudy(page, 'Footprint Signals');
      await eventually(async () => (await log()).live.length >= 3, 'three live polls', 15000);
      const l = await log();
      equal(l.hist.length, 1, 'one history request');
      const [symbol, tfMin, from, to, group, mask, cfg] = l.hist[0];
      const tabTf = await page.evaluate(async () => (await import('/main.js')).frame.hooks.getView().ws.tfMin);
      equal([symbol, tfMin, mask], ['BTCUSDT', tabTf, 65535], 'history request');
      check(to > from && group >= 1, `span and row size ${from}..${to} rows ${group}`);
      check(l.live.every((x) => x[0] === symbol && x[2] === group && x[3] === mask && x[4] === cfg), 'live polls with the same key');
      check(JSON.parse(cfg).stack_min === 3, 'the configuration goes with the request');
      const legend = (await engineState()).legend['study:signals'];
      check(/^rows: \d+ ticks?/.test(legend), `signals legend ${legend}`);
      // A 15-second chart: the layer stays quiet.
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active) ?? appState.s.tabs[0];
        tab.tfMin = 0.25;
        frame.hooks.reloadView();
      });
      // The fake venue trades nothing, so the 15 s chart may stay without candles: the layer must
      // stay quiet either way (its live poll needs no candles).
      await eventually(() => page.evaluate(async () => (await import('/main.js')).frame.hooks.getView()?.subMinute === true), 'the 15 s chart', 20000);
      await instrument();
      await new Promise((r) => setTimeout(r, 3500));
      const sub = await log();
      equal([sub.hist.length, sub.live.length], [0, 0], 'no signal requests on a sub-minute chart');
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'phone layout: the studies on a 390 px screen',
    async () => {
      await page.evaluate(async () => {
        const { appState, frame } = await import('/main.js');
        const tab = appState.s.tabs.find((t) => t.id === appState.s.active) ?? appState.s.tabs[0];
        tab.tfMin = 5;
        tab.so.liqFeed = true;
        frame.hooks.reloadView();
      });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.reload();
      await eventually(async () => (await engineState())?.fills > 0, 'the heat map on the phone', 30000);
      await eventually(async () => (await engineState())?.feed !== null, 'the feed box on the phone', 10000);
      await page.screenshot({ path: join(outDir, 'studies-phone.png') });
      // With every study on, the legend keeps above the depth ladder and inside the plot, and the
      // feed box stays off the price scale.
      const box = await page.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView();
        const o = v.plotEl.getBoundingClientRect();
        const rel = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return { right: r.right - o.left, bottom: r.bottom - o.top };
        };
        const rows = [...document.querySelectorAll('.cv-inds .pn-row')].map((r) => r.getBoundingClientRect().right - o.left);
        return { plot: v.plotSize(), levels: v.ws.so.depthLevels, legend: rel('.cv-legend'), rows: Math.max(...rows), feed: rel('.st-feed'), notes: v.studies.engine.lastNoteRows };
      });
      const ladderTop = box.plot.height / 2 - box.levels * 15;
      check(box.legend.bottom <= ladderTop + 2, `legend bottom ${box.legend.bottom} over the ladder top ${ladderTop}`);
      check(box.rows <= box.legend.right + 1, `legend rows end at ${box.rows}, past the legend's ${box.legend.right}`);
      check(box.feed.right <= box.plot.width, `feed box right ${box.feed.right} past the plot's ${box.plot.width}`);
      // The heat map's note is wider than a phone's plot: it wraps instead of running off its edge.
      for (const r of box.notes) check(r.right <= box.plot.width, `note line "${r.text}" ends at ${r.right}, past the plot's ${box.plot.width}`);
      check(box.notes.some((r) => r.text.endsWith('spoofed')), `the heat map note's end is shown: ${box.notes.map((r) => r.text).join(' | ')}`);
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('studies', { started, passed, failed, context, app, fake, work });
