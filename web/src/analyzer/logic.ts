// The Analyzer page's rules without the page: number and time formats, the settings and the
// `params` a run starts with, the progress line, the moves list's badges, the pattern lift classes,
// the footprint state texts and the charts' geometry. Everything here reads a stored run, which is
// outside text: a member that is not what it should be reads as missing.
import { fmtUsd } from '../overview/format';
import { ensureSo } from '../chart/studies/options';
import { signalConfig } from '../chart/studies/signals';
import { isChartTab } from '../state';
import type { OnchainAlert } from '../onchain/model';

export type Obj = Record<string, unknown>;

export const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
export const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

const pad2 = (n: number) => String(n).padStart(2, '0');

// Local "Mon D HH:MM".
export function dateTime(ms: unknown): string {
  const t = num(ms);
  if (t === null) return '–';
  const d = new Date(t);
  return `${d.toLocaleString(undefined, { month: 'short' })} ${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// Local "HH:MM".
export function clock(ms: unknown): string {
  const t = num(ms);
  if (t === null) return '–';
  const d = new Date(t);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function signedPct(v: unknown, d = 1): string {
  const x = num(v);
  if (x === null) return '–';
  return `${x > 0 ? '+' : ''}${x.toFixed(d)}%`;
}

export function plain(v: unknown, d = 2): string {
  const x = num(v);
  return x === null ? '–' : x.toFixed(d);
}

// The class of a value's direction: none when missing or zero.
export function dirClass(v: unknown): string {
  const x = num(v);
  if (x === null || x === 0) return '';
  return x > 0 ? 'an-up' : 'an-down';
}

export const coinOf = (symbol: unknown): string => `$${str(symbol).replace(/USDT$/, '')}`;

export function money(v: unknown): string {
  const x = num(v);
  return x === null ? '–' : fmtUsd(x);
}

// Six decimals, trailing zeros and point dropped.
export function trimmedPrice(v: unknown): string {
  const x = num(v);
  if (x === null) return '–';
  return x.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
}

// Six significant digits, trailing zeros dropped.
export function sixDigits(v: unknown): string {
  const x = num(v);
  if (x === null) return '–';
  const t = x.toPrecision(6);
  return t.includes('e') ? String(Number(t)) : t.includes('.') ? t.replace(/0+$/, '').replace(/\.$/, '') : t;
}

// Funding as a percent with four decimals.
export const fundingPct = (v: unknown): string => {
  const x = num(v);
  return x === null ? '–' : `${(x * 100).toFixed(4)}%`;
};

export const KIND_NAMES: Record<string, string> = {
  exhaustion: 'Exhaustion',
  absorption: 'Absorption',
  stacked_imbalance: 'Stacked imbalance',
  delta_divergence: 'Delta divergence',
  unfinished_auction: 'Unfinished auction',
  trapped_poc: 'Trapped POC',
  naked_poc: 'Naked POC',
};
export const MAIN_KINDS: Record<string, string> = { exhaustion: 'E', absorption: 'A', stacked_imbalance: 'S' };
export const kindName = (k: unknown): string => KIND_NAMES[str(k)] ?? str(k);
export const sideText = (side: unknown): string => (side === 'bull' ? 'bullish' : 'bearish');

// ---- settings and params ----

export interface Settings {
  days: number;
  minPct: number;
  maxMin: number;
  fp: boolean;
  base: boolean;
  minVol: number;
  budget: number;
  view: 'patterns' | 'moves';
  sort: 'time' | 'size';
  run?: string;
}

export const CHOICES = {
  days: [[0.5, '12 h'], [1, '1 day'], [2, '2 days'], [3, '3 days']],
  minPct: [3, 5, 8, 10].map((v) => [v, `${v}%`]),
  maxMin: [5, 10, 15, 30].map((v) => [v, `${v} min`]),
  minVol: [[0, 'Any'], [1000000, '$1M+'], [5000000, '$5M+'], [20000000, '$20M+']],
  budget: [[1000, 'Small'], [3000, 'Normal'], [10000, 'Large'], [0, 'No limit']],
} as const satisfies Record<string, readonly (readonly [number, string])[]>;

// The tab's `tool` object read with defaults for what is missing or mistyped.
export function readSettings(tool: Obj): Settings {
  const n = (k: string, d: number) => num(tool[k]) ?? d;
  const b = (k: string, d: boolean) => (typeof tool[k] === 'boolean' ? (tool[k] as boolean) : d);
  const s: Settings = {
    days: n('days', 2),
    minPct: n('minPct', 5),
    maxMin: n('maxMin', 15),
    fp: b('fp', true),
    base: b('base', true),
    minVol: n('minVol', 0),
    budget: n('budget', 3000),
    view: tool['view'] === 'moves' ? 'moves' : 'patterns',
    sort: tool['sort'] === 'size' ? 'size' : 'time',
  };
  if (typeof tool['run'] === 'string') s.run = tool['run'];
  return s;
}

// The footprint settings of the first chart tab, completed with the chart defaults; the tab is not changed.
export function sigCfg(tabs: readonly { kind?: unknown; so?: unknown }[]): Record<string, number> | null {
  const chart = tabs.find((t) => isChartTab(t));
  if (!chart) return null;
  let so: unknown = {};
  try {
    so = structuredClone(chart.so ?? {});
  } catch {
    so = {};
  }
  return signalConfig(ensureSo({ so }));
}

export function runParams(s: Settings, tabs: readonly { kind?: unknown; so?: unknown }[]): Obj {
  return {
    days: s.days,
    min_pct: s.minPct,
    max_minutes: s.maxMin,
    footprint: s.fp,
    baseline: s.base,
    min_volume: s.minVol,
    trade_budget: s.budget,
    sig_cfg: sigCfg(tabs),
  };
}

// ---- progress ----

export interface LiveStatus {
  run_id?: string;
  state?: string;
  phase?: string;
  done?: number;
  total?: number;
  current?: string;
  moves_found?: number;
  waiting?: boolean;
  error?: string | null;
}

const PHASES: Record<string, string> = {
  scan: 'Looking for moves',
  moves: 'Collecting data around each move',
  baseline: 'Measuring quiet moments (for comparison)',
  done: 'Done',
};

// What the count of a phase counts.
function phaseCount(phase: string, done: number, total: number, found: number): string {
  if (phase === 'scan') return `${done}/${total} coins`;
  if (phase === 'moves') {
    const quiet = Math.max(0, total - found);
    return `${done}/${total} windows (${found} move${found === 1 ? '' : 's'}${quiet ? ` and ${quiet} quiet` : ''})`;
  }
  return `${done}/${total}`;
}

function stoppedWhere(phase: string, done: number, total: number, found: number): string {
  if (phase === 'scan') return total ? ` while looking for moves (${done}/${total} coins)` : ' before the coin list was read';
  if (phase === 'moves') return ` while collecting data (${phaseCount(phase, done, total, found)})`;
  return '';
}

// The progress line and the bar's percent. A run is saved only when it finishes, so a stopped run
// says that nothing of it was kept.
export function progress(s: LiveStatus): { text: string; pct: number } {
  const phase = str(s.phase);
  const done = num(s.done) ?? 0;
  const total = num(s.total) ?? 0;
  const found = num(s.moves_found) ?? 0;
  const kept = 'nothing of this run was saved; the earlier runs are kept';
  if (s.state === 'error') return { text: `Stopped${stoppedWhere(phase, done, total, found)}: ${str(s.error) || 'error'} · ${kept}`, pct: 0 };
  if (s.state === 'cancelled') return { text: `Cancelled${stoppedWhere(phase, done, total, found)} · ${kept}`, pct: 0 };
  if (phase === 'scan' && total === 0) {
    let text = 'Reading the list of Binance perpetuals…';
    if (s.waiting === true) text += ' · waiting for the Binance rate limit';
    return { text, pct: 0 };
  }
  let text = `${PHASES[phase] ?? phase} · ${phaseCount(phase, done, total, found)}`;
  if (str(s.current)) text += ` · ${str(s.current)}`;
  if (phase === 'scan') text += ` · ${found} move${found === 1 ? '' : 's'} found`;
  if (s.waiting === true) text += ' · waiting for the Binance rate limit';
  return { text, pct: total > 0 ? Math.round((done / total) * 100) : 0 };
}

// ---- patterns ----

export function liftClass(lift: unknown): '' | 'an-hot' | 'an-cold' {
  const x = num(lift);
  if (x === null) return '';
  if (x >= 1.5) return 'an-hot';
  if (x <= 0.67) return 'an-cold';
  return '';
}

// ---- badges ----

export interface Badge {
  text: string;
  title: string;
  cls?: 'dim' | 'hot';
}

export function badges(move: Obj): Badge[] {
  const out: Badge[] = [];
  const start = num(move['start']) ?? 0;
  const fp = obj(move['footprint']);
  const main = list(fp['signals']).map(obj).filter((s) => str(s['kind']) in MAIN_KINDS && (num(s['t']) ?? Infinity) < start);
  if (main.length)
    out.push({ text: `FP ${main.length}`, title: main.map((s) => `${clock(s['t'])} ${kindName(s['kind'])} (${sideText(s['side'])})`).join('\n') });
  if (fp['status'] === 'too_old' || fp['status'] === 'skipped')
    out.push({ text: 'no FP', cls: 'dim', title: fp['status'] === 'too_old' ? 'Too old for Binance trades' : "The run's trade budget was used up" });
  const cvd = obj(move['cvd']);
  if (cvd['divergence'] === true)
    out.push({ text: 'CVD div', title: `perp ${signedPct((num(cvd['perp_net_pre']) ?? 0) * 100, 0)} vs spot ${signedPct((num(cvd['spot_net_pre']) ?? 0) * 100, 0)} net taker flow` });
  const alerts = list(obj(move['onchain'])['alerts']).map(obj).filter((a) => (num(a['ts']) ?? Infinity) < start);
  if (alerts.length) {
    const high = alerts.some((a) => a['severity'] === 'high');
    out.push({ text: `onchain ${alerts.length}`, title: alerts.map((a) => `${dateTime(a['ts'])} ${str(a['kind'])} ${money(a['usd'])}`).join('\n'), ...(high ? { cls: 'hot' as const } : {}) });
  }
  const unlocks = list(move['unlocks']).map(obj);
  if (unlocks.length) out.push({ text: 'unlock', title: unlocks.map((u) => `${dateTime(u['ts'])} ${money(u['usd'])}`).join('\n') });
  const oi = num(obj(move['at_start'])['oi_change_pct']);
  if (oi !== null && Math.abs(oi) >= 2) out.push({ text: `OI ${signedPct(oi)}`, title: '' });
  return out;
}

// Newest first, or biggest first.
export function sortMoves(moves: Obj[], by: 'time' | 'size'): Obj[] {
  const copy = [...moves];
  if (by === 'time') copy.sort((a, b) => (num(b['start']) ?? 0) - (num(a['start']) ?? 0));
  else copy.sort((a, b) => Math.abs(num(b['pct']) ?? 0) - Math.abs(num(a['pct']) ?? 0));
  return copy;
}

// ---- the move detail ----

export function footprintState(fp: Obj): string {
  const status = str(fp['status']);
  switch (status) {
    case 'ok': {
      const group = num(fp['group']) ?? 0;
      return `${(num(fp['trades']) ?? 0).toLocaleString()} trades, ${group} tick${group === 1 ? '' : 's'} per row`;
    }
    case 'truncated':
      return `trades stopped at ${clock(num(fp['covered_to']) ?? 0)} (page limit)`;
    case 'too_old':
      return 'too old: Binance serves trades for about 2 days';
    case 'off':
      return 'not included in this run';
    case 'skipped':
      return "skipped: the run's trade budget was used up";
    default:
      return str(fp['note']) || status;
  }
}

export const BOX_W = 800;
export const BOX_H = 170;

// Time to x in the 800-unit box.
export function xScale(t0: number, t1: number): (t: number) => number {
  const span = Math.max(1, t1 - t0);
  return (t) => ((t - t0) / span) * BOX_W;
}

// Values to y over their own range, 10 units of margin above and below.
export function yScale(values: number[]): (v: number) => number {
  const finite = values.filter((v) => Number.isFinite(v));
  const lo = finite.length ? Math.min(...finite) : 0;
  const hi = finite.length ? Math.max(...finite) : 0;
  const range = hi - lo || 1;
  return (v) => BOX_H - 10 - ((v - lo) / range) * (BOX_H - 20);
}

// The price scale beside a chart drawn with yScale: the high, the middle and the low of the values,
// each at its height as a percent from the top of the box. None without a finite value.
export function priceTicks(values: number[]): { text: string; pct: number }[] {
  const finite = values.filter((v) => Number.isFinite(v));
  if (!finite.length) return [];
  const lo = Math.min(...finite);
  const hi = Math.max(...finite);
  const y = yScale(finite);
  const at = (v: number) => ({ text: sixDigits(v), pct: (y(v) / BOX_H) * 100 });
  return hi === lo ? [at(hi)] : [at(hi), at((hi + lo) / 2), at(lo)];
}

// The price card's title promises the footprint strip only when the move has footprint signals to
// put on it.
export function priceTitle(fp: Obj): string {
  const base = 'Price (5 min) · move shaded';
  const status = str(fp['status']);
  if (status === 'ok' || status === 'truncated') return `${base} · footprint signals below`;
  if (status === 'off' || status === '') return base;
  return `${base} · no footprint signals (${footprintState(fp)})`;
}

// SVG polyline points with one decimal, or null under two points.
export function points(pts: [number, number][]): string | null {
  if (pts.length < 2) return null;
  return pts.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' ');
}

// The times of the clock labels: every 10 minutes from the first multiple at or after t0 to t1.
export function axisTimes(t0: number, t1: number): number[] {
  const out: number[] = [];
  const step = 600000;
  for (let t = Math.ceil(t0 / step) * step; t <= t1 && out.length < 500; t += step) out.push(t);
  return out;
}

// A label on a row under a chart (the clock axis, the signal strip), in percent of the row. Each is
// centred on its time, except near the row's ends, where a centred label would reach past the card's
// edge on a phone: there it is anchored at that end instead. Past either end it has no place.
export type Anchor = 'start' | 'middle' | 'end';
export const EDGE_PCT = 6;

export function rowPlace(x: number): { pct: number; anchor: Anchor } | null {
  if (!Number.isFinite(x) || x < 0 || x > BOX_W) return null;
  const pct = (x / BOX_W) * 100;
  return { pct, anchor: pct < EDGE_PCT ? 'start' : pct > 100 - EDGE_PCT ? 'end' : 'middle' };
}

// The clock labels of a chart spanning t0..t1, placed on their row. A phone's row is too narrow for a
// label every 10 minutes once one is anchored at an end, so the minor ones (between two 20-minute
// marks) can be left out there.
export function axisLabels(t0: number, t1: number): { t: number; pct: number; anchor: Anchor; minor: boolean }[] {
  const x = xScale(t0, t1);
  return axisTimes(t0, t1).flatMap((t) => {
    const at = rowPlace(x(t));
    return at ? [{ t, ...at, minor: t % 1200000 !== 0 }] : [];
  });
}

export interface PriceBar {
  t: number;
  o: number;
  h: number;
  l: number;
  c: number;
}

export function priceBars(v: unknown): PriceBar[] {
  const out: PriceBar[] = [];
  for (const b of list(v).map(obj)) {
    const t = num(b['t']), o = num(b['o']), h = num(b['h']), l = num(b['l']), c = num(b['c']);
    if (t !== null && o !== null && h !== null && l !== null && c !== null) out.push({ t, o, h, l, c });
  }
  return out;
}

// The open/close polyline of the price card: each bar's open at its start, its close five minutes later.
export function priceLine(bars: PriceBar[], t0: number, t1: number): string | null {
  const x = xScale(t0, t1);
  const y = yScale(bars.flatMap((b) => [b.h, b.l]));
  return points(bars.flatMap((b): [number, number][] => [[x(b.t), y(b.o)], [x(b.t + 300000), y(b.c)]]));
}

// The shaded band of the move: at least two units wide.
export function moveBand(start: number, end: number, t0: number, t1: number): { x: number; w: number } {
  const x = xScale(t0, t1);
  return { x: x(start), w: Math.max(2, x(end + 60000) - x(start)) };
}

// ---- export ----

export interface ExportIo {
  native: boolean;  // the desktop window, which saves into the downloads folder itself
  invoke: (cmd: string, args: Obj) => Promise<unknown>;
  download: (name: string, type: string, text: string) => void;
}

// Saves (desktop) or downloads (elsewhere) a stored run; the message to show, if any.
export async function exportRun(runId: string, format: 'csv' | 'json', io: ExportIo): Promise<string> {
  if (io.native) return `Saved to ${str(await io.invoke('analyzer_save', { id: runId, format }))}`;
  const text = await io.invoke('analyzer_export', { id: runId, format });
  io.download(`tarnwick-moves-${runId}.${format}`, format === 'csv' ? 'text/csv' : 'application/json', str(text));
  return '';
}

// A run file is outside text: each member the card reads is taken only with its own type, and an
// alert without a size or a time is left out rather than shown with a made-up one.
export function runAlert(a: Record<string, unknown>): OnchainAlert | null {
  const usd = num(a['usd']);
  const ts = num(a['ts']);
  if (usd === null || ts === null) return null;
  const text = (key: string) => str(a[key]);
  return {
    id: text('id'),
    ts,
    chain: text('chain'),
    symbol: text('symbol'),
    usd,
    pct_mcap: num(a['pct_mcap']),
    pct_vol: num(a['pct_vol']),
    from: text('from'),
    to: text('to'),
    from_label: text('from_label'),
    to_label: text('to_label'),
    from_tier: text('from_tier'),
    to_tier: text('to_tier'),
    kind: text('kind'),
    severity: text('severity'),
    tx: text('tx'),
  };
}
