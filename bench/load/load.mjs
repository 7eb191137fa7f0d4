// Load budget of the live pipeline: the fake venues push trades of 30 symbols at a scripted rate
// through loopback WebSockets into the real binary while a headless Chromium page and seven phone
// sessions hold eight chart views and record every "flow" event. Printed per profile: trade -> event
// latency (the fake stamps each trade with the time it sends it), the rate the fake reached, where the
// pipeline spends its time per stage (the application's stage-time report), the trade writer's peak
// queue and drain time, resident memory, CPU per 1,000 trades, and after the run that terminal.db holds
// every trade made exactly once (per venue, source and symbol).
//
//   node bench/load/load.mjs [steady|cascade|all]   (TW_LOAD_SCALE=0.25 shortens every phase;
//                                                    TW_LOAD_KEEP=1 keeps the temporary folder with
//                                                    terminal.db and the application's output)
//
// Programs: TARNWICK_BIN and TARNWICK_FAKE_VENUES, by default the Release build of `make bench`.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { createServer } from 'node:net';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { App, FakeVenues, check, eventually, invoke, launchBrowser } from '../../tests/e2e/lib.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BIN = process.env.TARNWICK_BIN ?? join(root, 'build/bench/src/app/tarnwick');
const FAKE = process.env.TARNWICK_FAKE_VENUES ?? join(root, 'build/bench/tests/fakes/tw_fake_venues');
const SCALE = Number(process.env.TW_LOAD_SCALE ?? 1);

// The venues whose fakes trade (all eight), with the perpetual source id each one's trades are stored under.
const VENUES = ['binance', 'bybit', 'okx', 'bitget', 'gate', 'mexc', 'htx', 'kucoin'].map((name, i) => ({ name, src: 2 * i }));
// The 30 symbols of the watch list (its cap), starred in the market picker as a trader does. The chart
// views are on the first; the cascade puts 70 % of its trades on the first two.
const SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'BNBUSDT', 'ADAUSDT', 'AVAXUSDT', 'LINKUSDT',
  'DOTUSDT', 'LTCUSDT', 'BCHUSDT', 'TRXUSDT', 'NEARUSDT', 'APTUSDT', 'ARBUSDT', 'OPUSDT', 'SUIUSDT', 'FILUSDT',
  'ATOMUSDT', 'UNIUSDT', 'AAVEUSDT', 'ETCUSDT', 'INJUSDT', 'TIAUSDT', 'SEIUSDT', 'LDOUSDT', 'XLMUSDT', 'HBARUSDT',
  'TONUSDT'].slice(0, Math.max(1, Number(process.env.TW_LOAD_SYMBOLS ?? 30)));
const SYMBOL = SYMBOLS[0];
// Each venue's trades spread over the symbols by these weights ("SYMBOL=W,..." for the fake).
const EVEN = SYMBOLS.map((s) => `${s}=1`).join(',');
const HOT = SYMBOLS.length <= 2 ? EVEN
  : SYMBOLS.map((s, i) => `${s}=${i < 2 ? 35 * (SYMBOLS.length - 2) : 30}`).join(',');
// A trade waits up to one emit period (250 ms) for its event; the rest of the pipeline has 50 ms at p99.
const TARGET_P99_MS = 300;
const TARGET_MAX_MS = 500;
const STAGE_BUDGET_MS = 50;
const TARGET_DRAIN_MS = 5000;
const TARGET_RSS_RETURN = 1.3;
const AFTER_MS = 60000 * SCALE;

// Phases: [trades a second in all, seconds, symbol mix, socket drops in the middle].
const PROFILES = {
  steady: [{ rate: 2000, seconds: 120, mix: EVEN }],
  cascade: [{ rate: 2000, seconds: 120, mix: EVEN }, { rate: 20000, seconds: 180, mix: HOT, drop: ['okx', 'mexc'], dropMs: 5000 }],
};
// What the market does while the memory settles after a profile's phases. After a cascade a market
// trades on at its steady pace, and the memory read then is held against the steady peak, taken at
// that same pace. (A fake gone silent instead would end every stream on the data-idle rule just
// before the reading, and measure the reconnect's backfills.) These trades count for exactly once,
// not for the latency, the rate or the CPU figures.
const CALM_AFTER = { cascade: { rate: 2000, mix: EVEN } };

// The chart views' bar lengths: the desktop page's chart and one phone session's chart each (a view is
// kept per client). Each page's chart is switched to its bar length through the timeframe menu and sends
// its view with set_view itself, row grouping included.
const VIEWS = [1, 3, 5, 15, 30, 60, 240, 1440].slice(0, Math.max(1, Number(process.env.TW_LOAD_VIEWS ?? 8)))
  .map((tf_min) => ({ symbol: SYMBOLS[0], tf_min }));

function freePort() {
  return new Promise((resolvePort) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

// Starts recording the "flow" events of a page: per listed trade, the time from its making to the event.
// An event counts when it is of the view the page's chart has at that moment (as the chart itself
// decides); any other is counted apart and not measured.
async function record(page) {
  await page.evaluate(async () => {
    const { backendApi, frame } = await import('/main.js');
    window.__load = { lat: [], bySrc: {}, events: 0, listed: 0, n: 0, foreign: 0 };
    await backendApi.listen('flow', (p) => {
      const now = Date.now();
      const w = window.__load;
      if (w.stopped) return;
      const v = frame.hooks.getView?.();
      if (!v || p.symbol !== v.ws.symbol || p.tf_min !== Math.max(1, Math.round(v.ws.tfMin)) || p.group !== v.groupTicks || p.mask !== v.ws.mask) {
        w.foreign++;
        return;
      }
      w.events++;
      w.n += p.n ?? 0;
      for (const row of p.trades ?? []) {
        w.lat.push(now - row[0]);
        (w.bySrc[row[4]] ??= []).push(now - row[0]);
        w.listed++;
      }
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Switches the page's chart to `view` through the top bar's timeframe menu, as a trader does, and waits
// until the chart has loaded that bar length (it then sends its view with set_view).
async function showView(page, view, what) {
  await page.click('#topbar .tb-tf');
  await page.fill('.tb-tf-field', String(view.tf_min));
  await page.keyboard.press('Enter');
  await eventually(() => page.evaluate(async (tf) => {
    const v = (await import('/main.js')).frame.hooks.getView?.();
    return Boolean(v && v.ws.tfMin === tf && v.candles.length > 0);
  }, view.tf_min), `${what}: the ${view.tf_min} min chart loaded`, 60000);
}

// Stars each symbol in the market picker (search, then the row's star), which puts it on the watch
// list through add_symbol and keeps it there as a favourite.
async function starSymbols(page, symbols) {
  await page.click('#topbar .tb-sym');
  await page.waitForSelector('.mp .mp-search', { timeout: 20000 });
  for (const symbol of symbols) {
    await page.fill('.mp .mp-search', symbol);
    const star = page.locator(`.mp .mp-row[data-symbol="${symbol}"] .mp-star`);
    await star.waitFor({ timeout: 20000 });
    if (!(await star.getAttribute('class')).split(' ').includes('on')) await star.click();
    await eventually(async () => (await star.getAttribute('class')).split(' ').includes('on'), `${symbol} starred`, 30000);
  }
  await page.keyboard.press('Escape');
}

const CLK_TCK = 100;

function procSample(pid) {
  try {
    const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { rss, cpuS: (Number(f[11]) + Number(f[12])) / CLK_TCK };
  } catch {
    return null;
  }
}

// CPU seconds of each thread of a process, by thread id, with the thread's name (the application names
// its threads by job: workers, blocking pool, writer, page server, ...).
function threadSample(pid) {
  const threads = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return threads;
  }
  for (const tid of tids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      threads.set(tid, { name, cpuS: (Number(f[11]) + Number(f[12])) / CLK_TCK });
    } catch {
      // the thread ended between the listing and the read
    }
  }
  return threads;
}

// Per thread name: the CPU spent between two samples, the threads of that name and the busiest one's
// share, largest first. A thread that ended before the second sample is not counted.
function threadSplit(before, after) {
  const byName = new Map();
  for (const [tid, t] of after) {
    const spent = t.cpuS - (before.get(tid)?.cpuS ?? 0);
    const g = byName.get(t.name) ?? { name: t.name, cpuS: 0, threads: 0, busiest: 0 };
    g.cpuS += spent;
    g.threads++;
    g.busiest = Math.max(g.busiest, spent);
    byName.set(t.name, g);
  }
  return [...byName.values()].sort((a, b) => b.cpuS - a.cpuS);
}

function loadAverage() {
  try {
    return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  } catch {
    return '?';
  }
}

// The application's stage-time report lines ("stage times over 10 s: ingest n=.. p50=..ms p99=..ms
// max=..ms; ...") of one stretch of its log: per stage, every window's figures.
function stageTimes(log) {
  const stages = new Map();
  for (const line of log.split('\n')) {
    const at = line.indexOf('stage times over ');
    if (at < 0) continue;
    const body = line.slice(line.indexOf(': ', at) + 2);
    for (const part of body.split('; ')) {
      const m = /^(\w+) n=(\d+) p50=([\d.]+)ms p99=([\d.]+)ms max=([\d.]+)ms$/.exec(part.trim());
      if (!m) continue;
      if (!stages.has(m[1])) stages.set(m[1], []);
      stages.get(m[1]).push({ n: Number(m[2]), p50: Number(m[3]), p99: Number(m[4]), max: Number(m[5]) });
    }
  }
  return stages;
}

// Per stage over the phase's ten-second windows: the median window's p50, the worst window's p99 and
// the largest value; stages whose worst p99 passes the pipeline's budget are marked.
const STAGE_WHAT = {
  stream_read: 'fake send -> stream frame read and parsed (per trade)',
  frame_read: 'frame taken off the socket -> parsed: the stream reader\'s own queue (per trade)',
  ingest: 'fake send -> hub ingest (per trade)',
  flows: 'ingest batch through the flows (per batch)',
  tick_late: 'emit tick late (per tick)',
  event_build: 'event footprint + payload (per event)',
  event_json: '"flow" event JSON (per event and client kind)',
  desktop_send: 'event handed to the page server -> written (per event)',
  phone_send: 'event pushed for the phones -> written (per phone)',
  trade_to_emit: 'fake send -> event handed over (per listed trade; includes the period wait)',
};
function printStages(what, stages) {
  if (!stages.size) {
    console.log(`  stage times ${what}: none reported`);
    return;
  }
  console.log(`  stage times ${what}, over ${Math.max(...[...stages.values()].map((w) => w.length))} ten-second windows (median p50 / worst p99 / max):`);
  for (const [name, windows] of stages) {
    const p50s = windows.map((w) => w.p50).sort((a, b) => a - b);
    const worst = Math.max(...windows.map((w) => w.p99));
    const max = Math.max(...windows.map((w) => w.max));
    const n = windows.reduce((a, w) => a + w.n, 0);
    const over = name !== 'trade_to_emit' && worst > STAGE_BUDGET_MS ? `  OVER the ${STAGE_BUDGET_MS} ms budget` : '';
    console.log(`    ${name.padEnd(13)} ${p50s[Math.floor(p50s.length / 2)]} / ${worst} / ${max} ms, n ${n}: ${STAGE_WHAT[name] ?? ''}${over}`);
  }
}

function quantile(sorted, q) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const mb = (b) => `${(b / 1048576).toFixed(0)} MB`;
const ratio = (got, target) => `${(got / target).toFixed(2)}x of target`;

async function runProfile(name) {
  const phases = PROFILES[name];
  const work = await mkdtemp(join(tmpdir(), `tw-load-${name}-`));
  const dataDir = join(work, 'data');
  const fake = new FakeVenues(FAKE, ['--trading', VENUES.filter((v) => v.name !== 'binance').map((v) => v.name).join(','),
    '--symbols', SYMBOLS.join(',')]);
  // The stage-time report comes at debug level on its own log target.
  const env = { TARNWICK_ENDPOINTS: await fake.endpoints(), TARNWICK_LOG: 'info,tarnwick::stages=debug,tarnwick::memory=debug' };
  // Candle history for the charts, as a venue serves it.
  await fake.order('klines live');
  let app = new App(BIN, dataDir, env);
  const total = phases.reduce((s, p) => s + p.seconds * SCALE, 0);
  // A fake that cannot keep the rate makes its phases longer; the guard allows for twice the plan.
  const guard = setTimeout(() => {
    console.log(`load ${name}: took longer than planned; stopping`);
    app.proc.kill('SIGKILL');
    fake.proc.kill('SIGKILL');
    process.exit(1);
  }, (2 * total + 400) * 1000 + AFTER_MS);
  let context;
  let phones;
  try {
    context = await launchBrowser(join(work, 'browser'));
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto((await app.address(1)).url);
    await page.waitForSelector('#tabbar .tab', { timeout: 20000 });
    await starSymbols(page, SYMBOLS);
    const listed = (await invoke(page, 'watchlist', {})).ok ?? [];
    check(SYMBOLS.every((s) => listed.includes(s)), `the watch list holds the ${SYMBOLS.length} symbols: ${JSON.stringify(listed)}`);
    await showView(page, VIEWS[0], 'the desktop page');
    const health = async () => (await invoke(page, 'health', {})).ok;
    const stream = (h, v, symbol) => h?.streams?.find((r) => r.src === v.src && r.symbol === symbol);
    await eventually(async () => {
      const h = await health();
      return VENUES.every((v) => SYMBOLS.every((s) => stream(h, v, s)?.state === 'live'));
    }, `the ${VENUES.length * SYMBOLS.length} perpetual streams live`, 120000);

    await record(page);
    // The other views come from phone sessions on the remote page server, each with its own view.
    const pages = [page];
    if (VIEWS.length > 1) {
      const port = await freePort();
      check('ok' in (await invoke(page, 'remote_set', { enabled: true, port })), 'remote_set');
      const status = (await invoke(page, 'remote_status', {})).ok;
      phones = await launchBrowser(join(work, 'phones'), { viewport: { width: 390, height: 844 } });
      for (const view of VIEWS.slice(1)) {
        const phone = await phones.newPage();
        await phone.goto(`http://127.0.0.1:${port}/#t=${status.token}`);
        await phone.waitForSelector('#tabbar', { timeout: 30000 });
        await showView(phone, view, 'a phone');
        await record(phone);
        pages.push(phone);
      }
    }
    const pid = app.proc.pid;
    const samples = [];
    let peakQueue = 0;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const s = procSample(pid);
        const h = await health().catch(() => null);
        if (s) samples.push({ t: Date.now(), ...s });
        if (h?.writer) peakQueue = Math.max(peakQueue, h.writer.peak_depth ?? 0, h.writer.queue_depth ?? 0);
        await sleep(1000);
      }
    })();

    const start = procSample(pid);
    const fakeStart = procSample(fake.proc.pid);
    await sleep(3000);
    const steadyBase = procSample(pid);
    const threadsBase = threadSample(pid);
    // Reconnects of the perpetual streams per venue (the health table counts them per symbol), to tell a run
    // whose sockets stayed up from one where a stream was down while the venue traded.
    const restarts = (h) => VENUES.map((v) => SYMBOLS.reduce((n, s) => n + (stream(h, v, s)?.reconnects ?? 0), 0));
    const restartsAtStart = restarts(await health());
    const t0 = Date.now();
    const loadAtStart = loadAverage();
    // The fake makes every trade of a phase; when it cannot keep the rate the phase takes longer.
    // "venue=N" entries count a venue's trades, "venue:SYMBOL=N" those of one symbol.
    const venueTotal = (m) => Object.entries(m).filter(([k]) => !k.includes(':')).reduce((a, [, n]) => a + n, 0);
    const madeSoFar = async () => Object.fromEntries((await fake.order('flood_wait')).split(' ').slice(1).map((kv) => kv.split('=')).map(([k, n]) => [k, Number(n)]));
    // The fake's own side of `stream_read`: per venue, its stamp to the frame's write to the socket.
    const sendLag = async () => {
      const answer = await fake.order('send_lag').catch(() => 'error');
      if (!answer.startsWith('ok')) return {};  // a fake from before the figures
      return Object.fromEntries(answer.split(' ').slice(1).map((kv) => kv.split('=')).map(([v, f]) => [v, f.split('/').map(Number)]));
    };
    await sendLag();
    const phaseRuns = [];
    for (const phase of phases) {
      const seconds = phase.seconds * SCALE;
      const tp = Date.now();
      const logFrom = app.stderr.length;
      await fake.order(`flood ${VENUES.map((v) => v.name).join(',')} ${phase.rate} ${seconds} ${phase.mix}`);
      if (phase.drop) {
        await sleep((seconds * 1000 - phase.dropMs) / 2);
        for (const v of phase.drop) await fake.order(`stream_down ${v}`);
        await sleep(phase.dropMs);
        for (const v of phase.drop) await fake.order(`stream_up ${v}`);
      }
      const total = venueTotal(await madeSoFar());
      phaseRuns.push({ rate: phase.rate, trades: total - phaseRuns.reduce((a, r) => a + r.trades, 0), s: (Date.now() - tp) / 1000,
        stages: stageTimes(app.stderr.slice(logFrom)), lag: await sendLag() });
    }
    const made = await madeSoFar();
    const restartsInFlood = restarts(await health()).map((n, i) => n - restartsAtStart[i]);
    const tEnd = Date.now();
    const loadAtEnd = loadAverage();
    const endSample = procSample(pid);
    const threadsEnd = threadSample(pid);
    const steadyPeak = Math.max(...samples.filter((s) => s.t < t0 + phases[0].seconds * SCALE * 1000).map((s) => s.rss));

    // The writer's queue after the last trade: how long until it is empty.
    let drainMs = NaN;
    let leftInQueue = 0;
    for (const end = Date.now() + 120000; Date.now() < end; await sleep(100)) {
      const h = await health().catch(() => null);
      leftInQueue = h?.writer?.queue_depth ?? leftInQueue;
      if (h?.writer?.queue_depth === 0) {
        drainMs = Date.now() - tEnd;
        break;
      }
    }
    // Events still under way for the last trades.
    await sleep(1500);
    const peakRss = Math.max(...samples.map((s) => s.rss));
    const calm = CALM_AFTER[name];
    let after;
    let madeInAll = made;
    if (calm) {
      for (const p of pages) await p.evaluate(() => { window.__load.stopped = true; });
      await fake.order(`flood ${VENUES.map((v) => v.name).join(',')} ${calm.rate} ${AFTER_MS / 1000} ${calm.mix}`);
      madeInAll = await madeSoFar();
      after = procSample(pid);
      // The calm's last trades stored before terminal.db is counted.
      await sleep(2000);
      await eventually(async () => (await health().catch(() => null))?.writer?.queue_depth === 0, 'the writer empty after the calm', 60000);
    } else {
      await sleep(AFTER_MS);
      after = procSample(pid);
    }
    sampling = false;
    await sampler;

    const page_ = { lat: [], bySrc: new Map(), events: 0, listed: 0, n: 0, foreign: 0, views: [] };
    for (const p of pages) {
      const got = await p.evaluate(async () => {
        const v = (await import('/main.js')).frame.hooks.getView?.();
        return { ...window.__load, view: v ? `${Math.max(1, Math.round(v.ws.tfMin))}/${v.groupTicks}/${v.ws.mask}` : '?' };
      });
      page_.views.push(got.view);
      for (const v of got.lat) page_.lat.push(v);
      for (const [src, list] of Object.entries(got.bySrc)) {
        const into = page_.bySrc.get(Number(src)) ?? [];
        for (const v of list) into.push(v);
        page_.bySrc.set(Number(src), into);
      }
      page_.events += got.events;
      page_.listed += got.listed;
      page_.n += got.n;
      page_.foreign += got.foreign;
    }
    const lat = Float64Array.from(page_.lat).sort();
    const madeAll = venueTotal(made);
    const floodS = (tEnd - t0) / 1000;
    const cpuS = endSample.cpuS - steadyBase.cpuS;
    const hEnd = await health();
    if (phones) await phones.close();
    phones = null;
    await context.close();
    context = null;
    const stopped = await app.stop();

    // Exactly once: per source, rows, distinct ids and what the venue made.
    const db = join(dataDir, 'terminal.db');
    const out = execFileSync('sqlite3', [db, 'SELECT src, sym, count(*), count(DISTINCT id) FROM trades GROUP BY src, sym;'], { encoding: 'utf8' });
    const stored = new Map(out.trim().split('\n').filter(Boolean).map((l) => l.split('|'))
      .map(([src, sym, rows, ids]) => [`${src}:${sym}`, { rows: Number(rows), ids: Number(ids) }]));

    const fakeEnd = procSample(fake.proc.pid);
    const p50 = quantile(lat, 0.5);
    const p99 = quantile(lat, 0.99);
    const max = lat.length ? lat[lat.length - 1] : NaN;
    const streamTrades = VENUES.map((v) => SYMBOLS.reduce((n, s) => n + (stream(hEnd, v, s)?.trades ?? 0), 0));
    const mixText = (mix) => (mix === HOT && SYMBOLS.length > 2 ? `70 % on ${SYMBOLS.slice(0, 2).join('+')}` : 'even');
    console.log(`load ${name}${SCALE !== 1 ? ` (phases x${SCALE})` : ''}: ${phases.map((p) => `${p.rate}/s for ${p.seconds * SCALE} s (${mixText(p.mix)})`).join(', then ')}; ${VENUES.length} venues x ${SYMBOLS.length} symbols, ${VIEWS.length} chart views on ${SYMBOL} (tf min/row group/mask ${page_.views.join(', ')}); load average ${loadAtStart} at the start, ${loadAtEnd} at the end`);
    console.log(`  latency fake send -> page "flow" event: p50 ${p50} ms, p99 ${p99} ms (${ratio(p99, TARGET_P99_MS)} ${TARGET_P99_MS} ms), max ${max} ms (${ratio(max, TARGET_MAX_MS)} ${TARGET_MAX_MS} ms) over ${lat.length} listed trades in ${page_.events} events of the pages' own views (${page_.n} trades counted in them; ${page_.foreign} events of other views also reached the pages)`);
    const perVenue = VENUES.map((v) => {
      const sorted = Float64Array.from(page_.bySrc.get(v.src) ?? []).sort();
      return `${v.name} ${quantile(sorted, 0.5)}/${quantile(sorted, 0.99)}/${sorted.length ? sorted[sorted.length - 1] : NaN}`;
    });
    console.log(`  the same per venue (p50/p99/max ms): ${perVenue.join(', ')}`);
    console.log(`  made ${madeAll} trades in ${floodS.toFixed(1)} s (${phaseRuns.map((r) => `${r.trades} at ${(r.trades / r.s).toFixed(0)}/s of ${r.rate}/s asked`).join(', then ')}); streams counted ${streamTrades.join(' + ')} = ${streamTrades.reduce((a, b) => a + b, 0)}`);
    console.log(`  the fake reached ${phaseRuns.map((r) => `${(r.trades / r.s).toFixed(0)} trades/s (${((100 * r.trades) / r.s / r.rate).toFixed(1)} % of ${r.rate}/s)`).join(', then ')}`);
    const ms = (us) => (us / 1000).toFixed(us < 10000 ? 1 : 0);
    for (const [i, r] of phaseRuns.entries()) {
      printStages(`phase ${i + 1} (${r.rate}/s)`, r.stages);
      const venues = Object.entries(r.lag);
      const worst = venues.length ? Math.max(...venues.map(([, f]) => f[2])) : NaN;
      console.log(`    the fake's send lag (its stamp -> the frame handed to the socket, per frame and socket; p50/p99/max ms, then the write's p99/max): ${venues.map(([v, f]) => `${v} ${ms(f[1])}/${ms(f[2])}/${ms(f[3])} (${ms(f[4])}/${ms(f[5])})`).join(', ')}${worst > STAGE_BUDGET_MS * 1000 ? `  OVER the ${STAGE_BUDGET_MS} ms budget` : ''}`);
    }
    const restarted = VENUES.map((v, i) => [v.name, restartsInFlood[i]]).filter(([, n]) => n > 0).map(([v, n]) => `${v} ${n}`);
    console.log(`  perpetual stream reconnects during the flood (counted per symbol): ${restarted.length ? restarted.join(', ') : 'none'}`);
    console.log(`  writer: peak queue ${peakQueue} trades, ${Number.isNaN(drainMs) ? `NOT empty 120 s after the last trade (${leftInQueue} left)` : `empty ${drainMs} ms after the last trade`} (${ratio(drainMs, TARGET_DRAIN_MS)} ${TARGET_DRAIN_MS} ms)`);
    const calmText = calm ? `, ${calm.rate}/s (${mixText(calm.mix)}) trading on meanwhile (${venueTotal(madeInAll) - madeAll} trades)` : ', no trades meanwhile';
    console.log(`  memory: start ${mb(start.rss)}, steady peak ${mb(steadyPeak)}, peak ${mb(peakRss)}, ${AFTER_MS / 1000} s after${calmText} ${mb(after.rss)}: ${(after.rss / steadyPeak).toFixed(2)} times the steady peak (target at most ${TARGET_RSS_RETURN})`);
    console.log(`  cpu: ${(cpuS * 1000 / (madeAll / 1000)).toFixed(1)} ms per 1,000 trades (${cpuS.toFixed(1)} s over the flood); the fake venues ${fakeEnd && fakeStart ? `${(fakeEnd.cpuS - fakeStart.cpuS).toFixed(1)} s` : '?'}`);
    const perK = (s) => (s * 1000 / (madeAll / 1000)).toFixed(1);
    const split = threadSplit(threadsBase, threadsEnd).filter((g) => g.cpuS > 0);
    console.log(`  cpu by thread over the flood (ms per 1,000 trades; threads of that name, the busiest one's ms): ${split.map((g) => `${g.name} ${perK(g.cpuS)} (${g.threads}, ${perK(g.busiest)})`).join(', ') || 'none read'}`);
    // A venue whose socket dropped can give back only its latest-trades page over REST (OKX 500, MEXC
    // 100): trades of a longer hole are missing, and said so apart from duplicates.
    const dropped = new Set(phases.flatMap((p) => p.drop ?? []));
    // The symbols whose refetch after a drop said the hole was longer than the venue gives back
    // ("backfill end Okx/perp BTCUSDT: ... covered false"; the health row reads "gap not fully
    // recoverable via REST").
    const marked = new Set([...app.stderr.matchAll(/backfill end (\w+)\/perp (\w+): .*covered false/g)].map((m) => `${m[1].toLowerCase()}:${m[2]}`));
    let once = true;
    let onceButMarked = true;
    for (const v of VENUES) {
      const sum = { made: 0, rows: 0, ids: 0 };
      const off = [];
      let duplicates = 0;
      for (const symbol of SYMBOLS) {
        const m = madeInAll[`${v.name}:${symbol}`] ?? 0;
        const s = stored.get(`${v.src}:${symbol}`) ?? { rows: 0, ids: 0 };
        sum.made += m;
        sum.rows += s.rows;
        sum.ids += s.ids;
        duplicates += s.rows - s.ids;
        if (s.rows !== m || s.ids !== m) off.push(`${symbol} ${s.ids - m >= 0 ? '+' : ''}${s.ids - m}${s.rows !== s.ids ? ` (${s.rows - s.ids} duplicates)` : ''}`);
      }
      const ok = off.length === 0 && sum.made === madeInAll[v.name];
      once &&= ok;
      const short = SYMBOLS.filter((symbol) => (stored.get(`${v.src}:${symbol}`)?.ids ?? 0) < (madeInAll[`${v.name}:${symbol}`] ?? 0));
      const unmarked = short.filter((symbol) => !marked.has(`${v.name}:${symbol}`));
      const excepted = !ok && !duplicates && dropped.has(v.name) && unmarked.length === 0;
      onceButMarked &&= ok || excepted;
      const why = ok ? `exactly once on all ${SYMBOLS.length} symbols`
        : duplicates ? `MISMATCH: ${duplicates} duplicates`
        : `MISMATCH: ${sum.made - sum.ids} missing${dropped.has(v.name) ? ' (its socket dropped; the hole is longer than its REST latest-trades page)' : ''}, no duplicates; ${unmarked.length ? `NOT marked as unrecoverable on ${unmarked.join(', ')}` : `each of the ${short.length} short symbols marked "gap not fully recoverable"`}`;
      console.log(`  terminal.db ${v.name} (src ${v.src}): made ${sum.made}, rows ${sum.rows}, distinct ids ${sum.ids}: ${why}`);
      if (off.length) console.log(`    per symbol, stored minus made: ${off.join(', ')}`);
    }
    console.log(`  exit status ${stopped.code}; exactly once: ${once ? 'yes' : onceButMarked ? 'yes but for the dropped sockets\' holes, each marked' : 'NO'}`);
    return onceButMarked && stopped.code === 0;
  } finally {
    clearTimeout(guard);
    if (phones) await phones.close().catch(() => {});
    if (context) await context.close().catch(() => {});
    if (app.proc.exitCode === null) await app.stop();
    await fake.stop();
    if (process.env.TW_LOAD_KEEP) {
      const { writeFileSync } = await import('node:fs');
      writeFileSync(join(work, 'app.stderr'), app.stderr);
      writeFileSync(join(work, 'app.stdout'), app.stdout);
      console.log(`  kept ${work}`);
    } else await rm(work, { recursive: true, force: true });
  }
}

for (const path of [BIN, FAKE]) {
  if (!existsSync(path)) {
    console.error(`load: no program at ${path} (build with make bench, or set TARNWICK_BIN / TARNWICK_FAKE_VENUES)`);
    process.exit(2);
  }
}
const which = process.argv[2] ?? 'all';
const names = which === 'all' ? Object.keys(PROFILES) : [which];
let good = true;
for (const n of names) {
  check(PROFILES[n], `unknown profile ${n}`);
  good = (await runProfile(n)) && good;
}
process.exit(good ? 0 : 1);
