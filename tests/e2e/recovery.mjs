// End-to-end recovery after dropped sockets on Binance, OKX and MEXC: the real binary against fakes of
// the three that keep trading while their streams are down and serve those trades on their REST trades
// paths, in the venues' recorded shapes. The sockets drop once before the symbol's first trade and once
// while it trades. After the reconnects each venue's footprint holds every trade it made exactly once:
// per price row, the size sold into the bid and bought from the ask.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/recovery.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, runTests, startMarketRun } from './lib.mjs';

const { bin, work, dataDir, fake, env } = await startMarketRun('recovery', ['--trading', 'okx,mexc']);
const app = new App(bin, dataDir, env);
guardRun('e2e recovery', 120, () => [app.proc, fake.proc]);

// The perpetual source of each venue and its size unit: OKX and MEXC trade in contracts.
const VENUES = [
  { name: 'binance', src: 0, unit: 1, sizes: ['0.5', '1', '0.25'] },
  { name: 'okx', src: 4, unit: 0.01, sizes: ['2', '5', '1'] },
  { name: 'mexc', src: 10, unit: 0.0001, sizes: ['30', '12', '7'] },
];
const made = new Map(VENUES.map((v) => [v.name, []]));  // [{price, size in base units, sells}]
const started = Date.now();
let context;
let page;
let round = 0;
let stopTrading = async () => {};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One trade on each venue: a few prices, sizes and sides in turn.
async function tradeRound() {
  for (const v of VENUES) {
    const price = `${65000 + (round % 5)}.5`;
    const size = v.sizes[round % 3];
    const sells = round % 3 === 1 ? 1 : 0;
    await fake.order(`make ${v.name} perp ${price} ${size} ${sells}`);
    made.get(v.name).push({ price: Number(price), size: Number(size) * v.unit, sells: sells === 1 });
  }
  round++;
}

// The venues trade every 150 ms until the returned function is awaited.
function keepTrading() {
  let on = true;
  const loop = (async () => {
    while (on) {
      await tradeRound();
      await sleep(150);
    }
  })();
  return async () => {
    on = false;
    await loop;
  };
}

async function rows() {
  const health = await invoke(page, 'health', {});
  return health.ok?.streams ?? [];
}
const rowOf = (list, src) => list.find((r) => r.src === src && r.symbol === 'BTCUSDT');

// One venue's footprint over the run as [price row, bid, ask], rows ascending.
async function footprintOf(v) {
  const fp = await invoke(page, 'footprint', {
    symbol: 'BTCUSDT', tfMin: 60, from: started - 3600000, to: Date.now() + 60000, group: 1, mask: 1 << v.src,
  });
  check(fp.ok?.bars, `footprint of ${v.name}: ${JSON.stringify(fp).slice(0, 300)}`);
  const byRow = new Map();
  for (const bar of fp.ok.bars) {
    for (const [row, bid, ask] of bar.cells) {
      const cell = byRow.get(row) ?? [row, 0, 0];
      cell[1] += bid ?? 0;
      cell[2] += ask ?? 0;
      byRow.set(row, cell);
    }
  }
  return [...byRow.values()].sort((a, b) => a[0] - b[0]);
}

// What the venue made as [price, sold, bought], prices ascending.
function madeBook(v) {
  const byPrice = new Map();
  for (const t of made.get(v.name)) {
    const cell = byPrice.get(t.price) ?? [t.price, 0, 0];
    cell[t.sells ? 1 : 2] += t.size;
    byPrice.set(t.price, cell);
  }
  return [...byPrice.values()].sort((a, b) => a[0] - b[0]);
}

// The footprint's cells are 32-bit sums.
const close = (a, b) => Math.abs(a - b) <= 1e-5 * Math.max(1, Math.abs(b));

function sameBook(got, want) {
  return got.length === want.length && got.every((g, i) => close(g[1], want[i][1]) && close(g[2], want[i][2]));
}

const tests = [
  [
    'Binance, OKX and MEXC stream the watched symbol live',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      page = context.pages()[0] ?? (await context.newPage());
      await page.goto((await app.address(1)).url);
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      equal((await invoke(page, 'add_symbol', { symbol: 'BTCUSDT' })).ok?.symbol, 'BTCUSDT', 'add_symbol');
      // A symbol on screen opens the start-up gate early, so the backfills run within seconds.
      equal(await invoke(page, 'set_view', { view: { symbol: 'BTCUSDT', tf_min: 1, group: 1, mask: 65535 } }),
        { ok: null }, 'set_view');
      await eventually(async () => {
        const list = await rows();
        return VENUES.every((v) => rowOf(list, v.src)?.state === 'live');
      }, 'the three perpetual streams live', 20000);
    },
  ],
  [
    'the streams drop before their first trade while the venues trade; the reconnects fetch that window back',
    async () => {
      const before = await rows();
      for (const v of VENUES) await fake.order(`stream_down ${v.name}`);
      stopTrading = keepTrading();
      await sleep(2000);
      for (const v of VENUES) await fake.order(`stream_up ${v.name}`);
      const after = await eventually(async () => {
        const list = await rows();
        const done = VENUES.every((v) => {
          const r = rowOf(list, v.src);
          return r && r.state === 'live' && r.backfilled > 0 && r.reconnects > rowOf(before, v.src).reconnects;
        });
        return done ? list : null;
      }, 'each venue reconnected and fetched the window back', 30000);
      for (const v of VENUES) equal(rowOf(after, v.src).note, '', `${v.name} note`);
      await eventually(async () => {
        const list = await rows();
        return VENUES.every((v) => rowOf(list, v.src)?.trades >= 3);
      }, 'live trades from each venue', 10000);
    },
  ],
  [
    'the streams drop while the venues trade on; after the reconnects the holes are filled over REST',
    async () => {
      const before = await rows();
      for (const v of VENUES) await fake.order(`stream_down ${v.name}`);
      await sleep(2000);
      for (const v of VENUES) await fake.order(`stream_up ${v.name}`);
      const after = await eventually(async () => {
        const list = await rows();
        const done = VENUES.every((v) => {
          const r = rowOf(list, v.src);
          return r && r.state === 'live' && r.backfilled > 0 && r.reconnects > rowOf(before, v.src).reconnects;
        });
        return done ? list : null;
      }, 'each venue reconnected and backfilled', 30000);
      for (const v of VENUES) equal(rowOf(after, v.src).note, '', `${v.name} note`);
      await sleep(1000);  // and trade on after the reconnect
      await stopTrading();
    },
  ],
  [
    "each venue's footprint holds every trade it made once",
    async () => {
      for (const v of VENUES) {
        const want = madeBook(v);
        check(made.get(v.name).length >= 20, `${v.name} made only ${made.get(v.name).length} trades`);
        let got;
        try {
          await eventually(async () => sameBook((got = await footprintOf(v)), want), `${v.name} footprint`, 10000);
        } catch (e) {
          throw new Error(`${e.message}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
        }
      }
    },
  ],
];

const { passed, failed } = await runTests(tests, () => true, async () => stopTrading());
await finishMarketRun('recovery', { started, passed, failed, context, app, fake, work });
