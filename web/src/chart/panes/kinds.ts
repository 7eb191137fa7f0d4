// What each kind of sub-chart pane draws: CVD lines (and CVD guests in any pane), per-bar delta with
// divergence markers, open interest, funding, net positioning, delta volume and oscillators.
import { LineStyle, type ISeriesApi, type SeriesType, type UTCTimestamp } from 'lightweight-charts';
import { fmtNum, withAlpha } from '../../kit';
import { cssColor, type Pane as PaneRecord, type TabRecord, type Indicator } from '../../state';
import type { Bar } from '../core/bars';
import { buildCvdLines, TICK_WINDOW_MS } from '../series/cvd_builder';
import { maskError, paneCvds, paneGuests } from '../series/cvd_lines';
import { ema, macd, rsi, sma, sourceSeries, stochastic } from '../indicators/indicators';
import { wholeParam } from '../indicators/types';
import {
  candleDelta,
  cvdLineLabel,
  divergence,
  fundingPerBar,
  oiBars,
  perpDelta,
  positioningPerBar,
  type CvdLine,
  type Slot,
} from '../series/pane_data';
import { legendNumber } from '../core/legend_text';
import type { DrawnPane } from './types';

const KIND_TITLES: Record<string, string> = {
  volume: 'Volume',
  cvd: 'CVD',
  delta: 'Delta',
  oi: 'Open Interest (USD)',
  funding: 'Funding %/8h',
  netpos: 'Net Positioning',
  dvol: 'Delta Volume',
};

const CVD_SCALES = ['cvdspot', 'cvdall', 'cvdper'];
const NP_SERIES = [
  { col: 1, flag: 'npGlobal', name: 'NL/NS accounts', opt: 'cNpA', color: '#4c8dff' },
  { col: 2, flag: 'npTop', name: 'NL/NS top accounts', opt: 'cNpB', color: '#ff9f43' },
  { col: 3, flag: 'npPos', name: 'NL/NS top positions', opt: 'cNpC', color: '#b57bff' },
] as const;

export const FUNDING_UNAVAILABLE = 'Funding rate unavailable';
export const FUNDING_TITLE = 'Funding Rate · % per 8h · estimated from the Binance premium index, not the settled rate';
export const NETPOS_UNAVAILABLE = 'Net positioning unavailable';

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function indicatorOf(cfg: PaneRecord, ws: TabRecord): Indicator | undefined {
  return (ws.indicators ?? []).find((i) => i.id === cfg.indId);
}

export function paneTitle(cfg: PaneRecord, ws: TabRecord): string {
  if (cfg.kind !== 'ind') return KIND_TITLES[cfg.kind] ?? cfg.kind;
  const ind = indicatorOf(cfg, ws);
  if (!ind) return 'Indicator';
  const p = ind.p ?? {};
  const n = p.period ?? p.fast ?? p.k;
  return `${ind.type.toUpperCase()}${n !== undefined ? ` ${String(n)}` : ''}`;
}

function lineStyleOf(style: unknown): LineStyle {
  return style === 1 ? LineStyle.Dashed : style === 2 ? LineStyle.Dotted : LineStyle.Solid;
}

function pct(decimals: number): (v: number) => string {
  return (v) => `${v.toFixed(decimals)}%`;
}

function studyHidden(ws: TabRecord, key: string): boolean {
  const h = ws.studyHidden;
  if (Array.isArray(h)) return h.includes(key);
  return typeof h === 'object' && h !== null && (h as Record<string, unknown>)[key] === true;
}

// ---- CVD ----

function roleColor(line: CvdLine, o: Record<string, unknown>): string {
  if (line.color) return line.color;
  if (line.role === 'spot') return str(o.cSpot) || cssColor('cvd-spot');
  if (line.role === 'perp') return str(o.cPerp) || cssColor('cvd-perp');
  if (line.role === 'all') return str(o.cAll) || cssColor('cvd-all');
  return '#35c0d8';
}

// Draws CVD lines into the pane; lines with a scale of their own go on the hidden CVD scales.
// Answers whether they were drawn, and the error of a refused load.
async function drawCvdLines(p: DrawnPane, gen: number, lines: CvdLine[], prefix: string, used: Set<string>): Promise<{ drawn: boolean; error: string }> {
  const buildable = lines.filter((l) => maskError(l.mask) === null);
  if (!buildable.length) return { drawn: true, error: '' };
  let values: Map<string, Slot[]> | null;
  try {
    values = await buildCvdLines(p.host, buildable, () => p.current(gen));
  } catch (e) {
    return { drawn: false, error: e instanceof Error ? e.message : String(e) };
  }
  if (!values || !p.current(gen)) return { drawn: false, error: '' };
  let own = 0;
  for (const line of buildable) {
    const v = values.get(line.id);
    if (!v) continue;
    const key = `${prefix}${line.id}`;
    const scale = line.ownScale ? (CVD_SCALES[Math.min(own++, CVD_SCALES.length - 1)] as string) : 'right';
    const color = roleColor(line, p.o);
    const api = p.ensure(
      key,
      'line',
      { name: cvdLineLabel(line), color, values: v, fmt: legendNumber, line },
      {
        color,
        lineWidth: num(line.width, 2),
        priceScaleId: scale,
        lastValueVisible: line.marker !== false,
        priceLineVisible: false,
      },
      p.lineData(v),
    );
    if (scale !== 'right') p.chart.priceScale(scale).applyOptions({ scaleMargins: { top: 0.1, bottom: 0.1 }, visible: false });
    void api;
    used.add(key);
  }
  return { drawn: true, error: '' };
}

async function buildCvd(p: DrawnPane, gen: number): Promise<void> {
  const ws = p.ws;
  const used = new Set<string>();
  const lines = paneCvds(p.cfg, ws);
  const { drawn, error } = await drawCvdLines(p, gen, lines, '', used);
  if (!p.current(gen)) return;
  // A failed build leaves the pane empty until the next one, and says why.
  if (!drawn) used.clear();
  const stale = p.host.isStale();
  const mode = ws.cvdMode === 'rolling' ? `rolling ${ws.cvdWindowH}h` : ws.cvdMode;
  p.setTitle(`CVD ${ws.cvdUsd ? 'USD' : 'base'} · ${mode}${error ? ` · ${loadFailed(error)}` : ''}${stale ? ' · STALE (gap)' : ''}`, stale);
  p.prune(used);
}

// Whether a pane draws from the tab's venue scope (a tick delta without venues of its own), and so
// is built again when the scope changes.
export function followsScope(cfg: PaneRecord): boolean {
  const o = (cfg.o ?? {}) as Record<string, unknown>;
  return cfg.kind === 'delta' && o.deltaSrc === 'ticks' && typeof o.venues !== 'number';
}

// The coin of a symbol's quantities ("BTC" of "BTCUSDT").
export function baseCoin(symbol: string): string {
  return symbol.replace(/(USDT|USDC|BUSD|USD)$/, '') || symbol;
}

// A pane's title before its first load has answered.
export function loadingTitle(cfg: PaneRecord, ws: TabRecord): string {
  return `${paneTitle(cfg, ws)} · loading…`;
}

export function noData(symbol: string): string {
  return `no data for ${symbol}`;
}

// The title's note of a refused CVD load.
export function loadFailed(error: string): string {
  return `load failed: ${error}`;
}

// ---- delta ----

// Whether the tick delta draws a bar: it ends after the tick start and after the buffer start (a
// buffer start of 0 means the buffer holds no trade).
export function isTickBar(openMs: number, tfMs: number, tickStart: number, bufferStart: number): boolean {
  const end = openMs + tfMs;
  return bufferStart > 0 && end > tickStart && end > bufferStart;
}

function deltaColors(p: DrawnPane): { pos: string; neg: string } {
  return { pos: str(p.o.cPos) || cssColor('delta-pos'), neg: str(p.o.cNeg) || cssColor('delta-neg') };
}

async function buildDelta(p: DrawnPane, gen: number, used: Set<string>): Promise<void> {
  const ws = p.ws;
  const v = p.host;
  const usd = ws.cvdUsd === true;
  const bars = p.bars;
  const { pos, neg } = deltaColors(p);
  const ticks = p.o.deltaSrc === 'ticks' && !v.subMinute;
  const values: Slot[] = bars.map((b) => candleDelta(b, 1, usd));
  const dim: boolean[] = bars.map(() => false);
  const usdText = usd ? ', USD' : '';
  if (ticks) {
    const now = v.now();
    const first = bars[0];
    const from = Math.max(first ? first.time * 1000 : now, now - TICK_WINDOW_MS);
    const mask = typeof p.o.venues === 'number' ? (p.o.venues as number) : ws.mask;
    let reply: unknown;
    try {
      reply = await v.cvdApi(from, now + v.tfMs, 'manual', from, usd, mask);
    } catch {
      if (p.current(gen)) p.clearAll();
      return;
    }
    if (!p.current(gen)) return;
    const r = (reply ?? {}) as { t?: unknown; delta?: Record<string, unknown>; buffer_start?: unknown };
    if (typeof r.buffer_start === 'number' && Number.isFinite(r.buffer_start)) v.bufferStart = r.buffer_start;
    const tickStart = v.liveStart || v.bufferStart;
    const all = new Map<number, number>();
    const times = Array.isArray(r.t) ? (r.t as unknown[]) : [];
    const series = Array.isArray(r.delta?.all) ? (r.delta?.all as unknown[]) : [];
    times.forEach((t, i) => {
      const d = series[i];
      if (typeof t === 'number' && typeof d === 'number' && Number.isFinite(d)) all.set(t, d);
    });
    bars.forEach((b, i) => {
      const open = b.time * 1000;
      if (!isTickBar(open, v.tfMs, tickStart, v.bufferStart)) dim[i] = true;
      else values[i] = all.get(open);
    });
    p.setTitle(`Delta (all selected venues, tick buffer${usdText}) · dim bars = Binance perp klines (before the buffer)`);
  } else {
    p.setTitle(`Delta (Binance perp taker buy − sell${usdText}) · exact, whole chart`);
  }
  const colorOf = (d: number, i: number) => (dim[i] ? withAlpha(d >= 0 ? pos : neg, 0.45) : d >= 0 ? pos : neg);
  p.ensure(
    'delta',
    'hist',
    { name: 'Delta', color: pos, values, fmt: legendNumber },
    { priceLineVisible: false, lastValueVisible: true },
    p.whitespaceOr(values.map((d) => (d === undefined ? undefined : { d })), (x, i) => ({ value: x.d, color: colorOf(x.d, i) })),
  );
  used.add('delta');
  markDivergence(p, values);
}

function markDivergence(p: DrawnPane, values: readonly Slot[]): void {
  const ws = p.ws;
  if (ws.diverge !== true || studyHidden(ws, 'diverge')) {
    p.host.setMarkers([]);
    return;
  }
  const up = cssColor('up');
  const down = cssColor('down');
  const marks = divergence(p.bars, values).map((m) => ({
    time: (p.bars[m.index] as Bar).time as UTCTimestamp,
    position: m.above ? 'aboveBar' : 'belowBar',
    color: m.above ? down : up,
    shape: m.above ? 'arrowDown' : 'arrowUp',
    text: 'Δ-div',
  }));
  p.host.setMarkers(marks);
}

// ---- open interest ----

async function buildOi(p: DrawnPane, gen: number, used: Set<string>): Promise<void> {
  const o = p.o;
  const bars = p.bars;
  const first = bars[0];
  const now = p.host.now();
  const from = Math.max((first ? first.time * 1000 : now) - 3_600_000, now - 3_024_000_000);
  let reply: unknown;
  try {
    reply = await p.host.paneApi.oiSeries(p.host.symbol, from, o.clean !== false);
  } catch (e) {
    if (!p.current(gen)) return;
    p.clearAll();
    p.setTitle(`Open Interest · ${loadFailed(e instanceof Error ? e.message : String(e))}`);
    return;
  }
  if (!p.current(gen)) return;
  const values = str(o.values) || 'coin';
  const agg = str(o.agg) || 'binance';
  const candles = oiBars(reply, bars, p.host.tfMs, { values, agg, bridge: o.bridge !== false });
  const fmt = values === 'coin' ? (v: number) => fmtNum(v, 3) : (v: number) => `$${fmtNum(v, 2)}`;
  const custom = o.seriesColor === 'custom';
  const color = str(o.color) || '#35c0d8';
  const marker = o.marker !== false;
  // The unit and the venues summed, named beside the title.
  const unit = values === 'usd' ? 'USD' : baseCoin(p.host.symbol);
  const title = agg === 'all' ? `Open Interest (all venues) · ${unit}` : `Open Interest · ${unit} · Binance`;
  p.setTitle(title);
  if (o.render === 'line') {
    const closes = candles.map((c) => c?.close);
    const lineColor = custom ? color : cssColor('oi');
    p.ensure(
      'oi',
      'line',
      { name: title, color: lineColor, values: candles, fmt, ohlc: true },
      { color: lineColor, lineWidth: num(o.width, 2), lastValueVisible: marker, priceLineVisible: false },
      p.lineData(closes),
    );
  } else {
    const up = custom ? color : str(o.up) || cssColor('up');
    const down = custom ? color : str(o.down) || cssColor('down');
    p.ensure(
      'oi',
      'candles',
      { name: title, color: up, values: candles, fmt, ohlc: true },
      {
        upColor: up,
        downColor: down,
        borderUpColor: up,
        borderDownColor: down,
        wickUpColor: up,
        wickDownColor: down,
        lastValueVisible: marker,
        priceLineVisible: false,
      },
      p.whitespaceOr(candles, (c) => ({ open: c.open, high: c.high, low: c.low, close: c.close })),
    );
  }
  used.add('oi');
}

// ---- funding ----

async function buildFunding(p: DrawnPane, gen: number, used: Set<string>): Promise<void> {
  let curve: unknown;
  try {
    curve = await p.host.paneApi.fundingCurve(p.host.symbol);
  } catch {
    if (!p.current(gen)) return;
    p.clearAll();
    p.setTitle(FUNDING_UNAVAILABLE);
    return;
  }
  if (!p.current(gen)) return;
  const values = fundingPerBar(curve, p.bars, p.host.tfMs);
  const color = str(p.o.cLine) || cssColor('funding');
  // The curve is a rolling estimate from the premium index, never a settled or predicted rate.
  p.setTitle(FUNDING_TITLE);
  p.ensure(
    'funding',
    'line',
    { name: 'Funding Rate', color, values, fmt: pct(4) },
    { color, lineWidth: 2, priceLineVisible: false },
    p.lineData(values),
  );
  used.add('funding');
}

// ---- net positioning ----

async function buildNetpos(p: DrawnPane, gen: number, used: Set<string>): Promise<void> {
  const ws = p.ws;
  const so = (typeof ws.so === 'object' && ws.so !== null ? ws.so : {}) as Record<string, unknown>;
  const first = p.bars[0];
  const tfMin = Math.max(1, Math.round(ws.tfMin));
  let reply: { period_ms?: unknown; rows?: unknown };
  try {
    reply = ((await p.host.paneApi.positioningSeries(p.host.symbol, tfMin, first ? first.time * 1000 - 600_000 : undefined)) ?? {}) as typeof reply;
  } catch {
    if (!p.current(gen)) return;
    p.clearAll();
    p.setTitle(NETPOS_UNAVAILABLE);
    return;
  }
  if (!p.current(gen)) return;
  const period = num(reply.period_ms, tfMin * 60_000);
  // The venue's ratio history can fail without an error: no rows is as unavailable as a failure.
  if (!Array.isArray(reply.rows) || !reply.rows.length) {
    p.clearAll();
    p.setTitle(NETPOS_UNAVAILABLE);
    return;
  }
  p.setTitle(`Net Positioning (proxy) · (L−S)/(L+S) of Binance long/short ratios · ${Math.round(period / 60_000)}m samples`);
  let firstApi: ISeriesApi<SeriesType> | undefined;
  for (const s of NP_SERIES) {
    if (so[s.flag] === false) continue;
    const color = str(p.o[s.opt]) || s.color;
    const values = positioningPerBar(reply.rows, period, p.bars, p.host.tfMs, s.col);
    const api = p.ensure(
      `np${s.col}`,
      'line',
      { name: s.name, color, values, fmt: pct(2) },
      { color, lineWidth: 2, priceLineVisible: false },
      p.lineData(values),
    );
    used.add(`np${s.col}`);
    if (!firstApi) {
      firstApi = api;
      for (const line of api.priceLines()) api.removePriceLine(line);
      p.dashedLevel(api, 0, withAlpha(cssColor('dim'), 0.6));
    }
    if (so.npRaw === true) {
      const raw = positioningPerBar(reply.rows, period, p.bars, p.host.tfMs, s.col, true);
      p.ensure(
        `npraw${s.col}`,
        'line',
        { name: s.name.replace('NL/NS', 'L/S ratio'), color, values: raw, fmt: (v) => v.toFixed(4) },
        { color, lineWidth: 1, lineStyle: LineStyle.Dotted, priceScaleId: 'npraw', priceLineVisible: false },
        p.lineData(raw),
      );
      p.chart.priceScale('npraw').applyOptions({ scaleMargins: { top: 0.1, bottom: 0.1 }, visible: false });
      used.add(`npraw${s.col}`);
    }
  }
}

// ---- delta volume ----

function dvolValues(p: DrawnPane): { buy: Slot[]; sell: Slot[]; net: Slot[] } {
  const usd = p.ws.cvdUsd === true;
  const buy: Slot[] = [];
  const sell: Slot[] = [];
  const net: Slot[] = [];
  for (const b of p.bars) {
    if (!(b.tb > 0)) {
      buy.push(undefined);
      sell.push(undefined);
      net.push(undefined);
      continue;
    }
    const k = usd ? b.close : 1;
    const bv = b.tb * k;
    const sv = (b.volume - b.tb) * k;
    buy.push(bv);
    sell.push(-sv);
    net.push(bv - sv);
  }
  return { buy, sell, net };
}

function dvolColors(p: DrawnPane): { buy: string; sell: string; net: string } {
  return { buy: str(p.o.cBuy) || cssColor('up'), sell: str(p.o.cSell) || cssColor('down'), net: str(p.o.cNet) || cssColor('accent') };
}

function buildDvol(p: DrawnPane, used: Set<string>): void {
  const { buy, sell, net } = dvolValues(p);
  const c = dvolColors(p);
  p.setTitle('Delta Volume · buy up / sell down + net delta · Binance perp taker volume (exact, whole chart)');
  p.ensure('buy', 'hist', { name: 'Buy volume', color: c.buy, values: buy, fmt: legendNumber }, { color: withAlpha(c.buy, 0.75), priceLineVisible: false }, p.lineData(buy));
  p.ensure('sell', 'hist', { name: 'Sell volume', color: c.sell, values: sell, fmt: legendNumber }, { color: withAlpha(c.sell, 0.75), priceLineVisible: false }, p.lineData(sell));
  p.ensure('net', 'line', { name: 'Net delta', color: c.net, values: net, fmt: legendNumber }, { color: c.net, lineWidth: 1.5, priceLineVisible: false }, p.lineData(net));
  for (const k of ['buy', 'sell', 'net']) used.add(k);
}

// ---- oscillators ----

function nanToSlot(xs: readonly number[]): Slot[] {
  return xs.map((x) => (Number.isFinite(x) ? x : undefined));
}

function buildInd(p: DrawnPane, used: Set<string>): void {
  const ind = indicatorOf(p.cfg, p.ws);
  if (!ind) {
    p.setTitle('Indicator');
    return;
  }
  const prm = ind.p ?? {};
  const src = sourceSeries(p.bars, str(prm.source) || 'close');
  const color = ind.color || cssColor('accent');
  const color2 = ind.color2 || cssColor('poc');
  const style = { lineWidth: num(ind.width, 1), lineStyle: lineStyleOf(ind.style), priceLineVisible: false };
  const hidden = ind.visible === false;
  const line = (key: string, name: string, c: string, xs: readonly number[], fmt = (v: number) => v.toFixed(2)) => {
    const values = nanToSlot(xs);
    const api = p.ensure(key, 'line', { name, color: c, values, fmt }, { ...style, color: c }, p.lineData(values));
    if (hidden) api.applyOptions({ visible: false });
    used.add(key);
    return api;
  };
  const levels = (api: ISeriesApi<SeriesType>, ob: number, os: number) => {
    for (const l of api.priceLines()) api.removePriceLine(l);
    const dim = withAlpha(cssColor('dim'), 0.7);
    p.dashedLevel(api, ob, dim);
    p.dashedLevel(api, os, dim);
  };
  if (ind.type === 'rsi') {
    const n = wholeParam(ind, 'period', 14);
    const ob = num(prm.ob, 70);
    const os = num(prm.os, 30);
    const r = rsi(src, n);
    const api = line('rsi', 'RSI', color, r);
    levels(api, ob, os);
    const maLen = wholeParam(ind, 'maLen', 0);
    if (maLen > 1) line('ma', 'MA', color2, sma(r, maLen));
    p.setTitle(`RSI ${n} (OB ${ob} / OS ${os})`);
  } else if (ind.type === 'macd') {
    const f = wholeParam(ind, 'fast', 12);
    const s = wholeParam(ind, 'slow', 26);
    const g = wholeParam(ind, 'signal', 9);
    const m = macd(src, f, s, g);
    const up = cssColor('up');
    const down = cssColor('down');
    const hist = nanToSlot(m.hist);
    const api = p.ensure(
      'hist',
      'hist',
      { name: 'hist', color: up, values: hist, fmt: (v) => v.toFixed(4) },
      { priceLineVisible: false },
      p.whitespaceOr(hist.map((d) => (d === undefined ? undefined : { d })), (x) => ({ value: x.d, color: withAlpha(x.d >= 0 ? up : down, 0.7) })),
    );
    if (hidden) api.applyOptions({ visible: false });
    used.add('hist');
    line('macd', 'MACD', color, m.line, (v) => v.toFixed(4));
    line('signal', 'signal', color2, m.signal, (v) => v.toFixed(4));
    p.setTitle(`MACD ${f},${s},${g}`);
  } else if (ind.type === 'stoch') {
    const k = wholeParam(ind, 'k', 14);
    const sk = wholeParam(ind, 'smoothK', 3);
    const d = wholeParam(ind, 'd', 3);
    const st = stochastic(p.bars, k, sk, d);
    const api = line('k', '%K', color, st.k);
    levels(api, num(prm.ob, 80), num(prm.os, 20));
    line('d', '%D', color2, st.d);
    p.setTitle(`Stoch ${k},${sk},${d}`);
  } else {
    line('v', ind.type.toUpperCase(), color, ema(src, wholeParam(ind, 'period', 20)));
    p.setTitle(paneTitle(p.cfg, p.ws));
  }
}

// ---- dispatch ----

export async function buildPane(p: DrawnPane, gen: number): Promise<void> {
  const kind = p.cfg.kind;
  if (kind === 'cvd') {
    await buildCvd(p, gen);
    return;
  }
  const used = new Set<string>();
  if (kind === 'delta') await buildDelta(p, gen, used);
  else if (kind === 'oi') await buildOi(p, gen, used);
  else if (kind === 'funding') await buildFunding(p, gen, used);
  else if (kind === 'netpos') await buildNetpos(p, gen, used);
  else if (kind === 'dvol') buildDvol(p, used);
  else if (kind === 'ind') buildInd(p, used);
  if (!p.current(gen)) return;
  const guests = paneGuests(p.cfg);
  if (guests.length) {
    const { error } = await drawCvdLines(p, gen, guests, 'g:', used);
    if (!p.current(gen)) return;
    if (error) p.setTitle(`${p.titleText} · CVD ${loadFailed(error)}`);
  }
  p.prune(used);
  // An answer without a value for any bar says so, instead of an empty strip.
  const empty = [...p.series.values()].every((s) => !s.values.some((v) => v !== undefined));
  if (empty && !/unavailable|failed/.test(p.titleText)) p.setTitle(`${p.titleText} · ${noData(p.host.symbol)}`);
}

// The last bar of delta and delta-volume panes from its candle.
export function liveUpdate(p: DrawnPane): void {
  const last = p.bars[p.bars.length - 1];
  if (!last) return;
  const time = last.time as UTCTimestamp;
  const i = p.bars.length - 1;
  if (p.cfg.kind === 'delta') {
    // A bar of the tick delta (every selected venue) is left to the rebuild: its candle knows the
    // Binance perpetual alone.
    const v = p.host;
    if (p.o.deltaSrc === 'ticks' && !v.subMinute && isTickBar(last.time * 1000, v.tfMs, v.liveStart || v.bufferStart, v.bufferStart)) return;
    const s = p.series.get('delta');
    const d = perpDelta(last, p.ws.cvdUsd === true);
    if (!s || d === undefined) return;
    const { pos, neg } = deltaColors(p);
    s.api.update({ time, value: d, color: d >= 0 ? pos : neg } as never);
    (s.values as Slot[])[i] = d;
  } else if (p.cfg.kind === 'dvol') {
    const { buy, sell, net } = dvolValues(p);
    for (const [key, xs] of [
      ['buy', buy],
      ['sell', sell],
      ['net', net],
    ] as const) {
      const s = p.series.get(key);
      const v = xs[i];
      if (!s || v === undefined) continue;
      s.api.update({ time, value: v } as never);
      (s.values as Slot[])[i] = v;
    }
  }
}

