// The plan form's arithmetic: the readout, the target sizes, the plan sent to the backend, the fill
// markers and the result texts. Pure, so every rule is tested without a page.
import { priceText, signedR, signedUsd, tfMinutes } from './format';

export type Side = 'long' | 'short';

export const dirOf = (side: Side) => (side === 'long' ? 1 : -1);

export interface SimSettings {
  maker_fee: number;
  taker_fee: number;
  slippage: number;
  slippage_shitcoins: number;
  account: number;
  risk_pct: number;
  sl_first: boolean;
}

export const DEFAULT_SIM: SimSettings = {
  maker_fee: 0.0002,
  taker_fee: 0.0006,
  slippage: 0.0002,
  slippage_shitcoins: 0.0008,
  account: 10000,
  risk_pct: 1,
  sl_first: true,
};

type SimNumber = Exclude<keyof SimSettings, 'sl_first'>;

// The range the simulator takes of each number, as the backend reads the stored settings: a value
// outside it falls back to its default alone. A negative maker fee is a rebate.
export const SIM_RANGES: Record<SimNumber, (v: number) => boolean> = {
  maker_fee: (v) => v > -0.1 && v < 0.1,
  taker_fee: (v) => v >= 0 && v < 0.1,
  slippage: (v) => v >= 0 && v < 0.1,
  slippage_shitcoins: (v) => v >= 0 && v < 0.1,
  account: (v) => v > 0,
  risk_pct: (v) => v > 0 && v <= 100,
};

// A stored object overrides the defaults key by key; values of the wrong kind or out of range are
// ignored.
export function mergeSim(stored: unknown): SimSettings {
  const out = { ...DEFAULT_SIM };
  if (!stored || typeof stored !== 'object') return out;
  const s = stored as Record<string, unknown>;
  for (const key of Object.keys(DEFAULT_SIM) as (keyof SimSettings)[]) {
    const v = s[key];
    if (key === 'sl_first') {
      if (typeof v === 'boolean') out.sl_first = v;
    } else if (typeof v === 'number' && Number.isFinite(v) && SIM_RANGES[key](v)) {
      out[key] = v;
    }
  }
  return out;
}

export interface Target {
  index: number; // 1..3
  price: number;
  pct: number;
}

// What the plan form holds, read as numbers (null = empty).
export interface PlanForm {
  side: Side;
  market: boolean;
  entry1: number | null; // the limit price (ignored for a market entry)
  entry1Size: number | null;
  entry2On: boolean;
  entry2: number | null;
  sl: number | null;
  tps: { price: number | null; size: number | null }[]; // TP1..TP3
  expireBars: number | null;
  beAfterTp1: boolean;
  tag: string;
  note: string;
}

export interface FormValues {
  side: Side;
  market: boolean;
  entry1: number | null;
  entry1Size: number;
  entry2: number | null;
  sl: number | null;
  targets: Target[];
}

export function formValues(f: PlanForm, lastClose: number | null): FormValues {
  const targets: Target[] = [];
  f.tps.forEach((t, i) => {
    if (t.price !== null) targets.push({ index: i + 1, price: t.price, pct: t.size ?? 0 });
  });
  return {
    side: f.side,
    market: f.market,
    entry1: f.market ? lastClose : f.entry1,
    entry1Size: f.entry2On ? (f.entry1Size ?? 100) : 100,
    entry2: f.entry2On ? f.entry2 : null,
    sl: f.sl,
    targets,
  };
}

export type Tone = '' | 'up' | 'down' | 'warn' | 'error';

export interface ReadoutLine {
  label?: string;
  value: string;
  tone: Tone;
}

const money = (v: number) => v.toFixed(2);

export function readout(v: FormValues, settings: SimSettings, lastClose: number | null): ReadoutLine[] {
  if (v.entry1 === null || v.sl === null) return [{ value: 'Set entry and stop loss.', tone: 'warn' }];
  const sl = v.sl;
  const dir = dirOf(v.side);
  const w1 = v.entry1Size / 100;
  const entries: [number, number][] = [[v.entry1, v.entry2 !== null ? w1 : 1]];
  if (v.entry2 !== null) entries.push([v.entry2, 1 - w1]);
  if (entries.some(([p]) => (p - sl) * dir <= 0)) {
    return [{ value: 'Stop loss must be on the losing side of every entry.', tone: 'error' }];
  }
  const blended = entries.reduce((s, [p, w]) => s + p * w, 0);
  const weightedStop = entries.reduce((s, [p, w]) => s + w * Math.abs(p - sl), 0);
  const risk = (settings.account * settings.risk_pct) / 100;
  const qty = risk / weightedStop;
  const both = v.entry2 !== null;
  const out: ReadoutLine[] = [
    { label: 'Risk (1R)', value: `$${money(risk)}`, tone: '' },
    { label: 'Position', value: `${money(qty * blended)} USDT notional`, tone: '' },
  ];
  if (both) out.push({ label: 'Blended entry (both fill)', value: priceText(blended), tone: '' });
  let distance = `${money((Math.abs(blended - sl) / blended) * 100)}%`;
  if (both) distance += ` (e1 only ${money((Math.abs(v.entry1 - sl) / v.entry1) * 100)}%)`;
  out.push({ label: 'Distance to SL', value: distance, tone: '' });
  let planR = 0;
  let sizes = 0;
  let wrongSide = false;
  for (const t of v.targets) {
    sizes += t.pct;
    const right = (t.price - blended) * dir > 0;
    if (!right) {
      wrongSide = true;
      out.push({ label: `TP${t.index} R:R`, value: 'wrong side', tone: 'error' });
      continue;
    }
    const rr = Math.abs(t.price - blended) / Math.abs(blended - sl);
    planR += (t.pct / 100) * rr;
    let text = rr.toFixed(2);
    if (both) text += ` (e1 only ${(Math.abs(t.price - v.entry1) / Math.abs(v.entry1 - sl)).toFixed(2)})`;
    // A target nearer than the stop is no reward worth the green.
    out.push({ label: `TP${t.index} R:R`, value: text, tone: rr >= 1 ? 'up' : 'warn' });
  }
  if (v.targets.length) {
    const sizesValid = Math.abs(sizes - 100) <= 1e-6;
    // The plan's R means nothing while its sizes or a target are wrong: none is shown then.
    if (sizesValid && !wrongSide) out.push({ label: 'Plan R (all TPs hit)', value: signedR(planR), tone: '' });
    if (!sizesValid) out.push({ value: `TP sizes add up to ${round2(sizes)}%, need 100%.`, tone: 'warn' });
  }
  if (!v.market && lastClose !== null && (v.entry1 - lastClose) * dir >= 0) {
    out.push({ value: 'Entry 1 limit is already marketable: it will fill at the next open as a taker.', tone: 'warn' });
  }
  return out;
}

const round2 = (v: number) => Math.round(v * 100) / 100;

// Equal sizes for the targets that have a price, the last taking what rounding leaves; others 0.
export function evenSizes(hasPrice: readonly boolean[]): number[] {
  const count = hasPrice.filter(Boolean).length;
  if (!count) return hasPrice.map(() => 0);
  const each = Math.floor((100 / count) * 100) / 100;
  let seen = 0;
  return hasPrice.map((has) => {
    if (!has) return 0;
    seen++;
    return seen === count ? round2(100 - each * (count - 1)) : each;
  });
}

// After a target price was typed: the priced targets are split evenly when their sizes no longer add
// up to 100 or one of them has no size yet (a new TP2 beside a TP1 of 100 %), except when the edited
// one is TP1, so that the first target keeps what the trader set.
export function resplitAfterEdit(edited: number, prices: readonly (number | null)[], sizes: readonly (number | null)[]): number[] | null {
  if (edited === 0) return null;
  let sum = 0;
  let unsized = false;
  prices.forEach((p, i) => {
    if (p === null) return;
    const size = sizes[i] ?? 0;
    sum += size;
    if (size <= 0) unsized = true;
  });
  if (Math.abs(sum - 100) <= 1e-6 && !unsized) return null;
  return evenSizes(prices.map((p) => p !== null));
}

export interface PlanJson {
  side: Side;
  entry1: { price: number | null; pct: number };
  entry2: { price: number; pct: number } | null;
  sl: number;
  tps: { price: number; pct: number }[];
  be_after_tp1: boolean;
  expire_minutes: number | null;
  tag: string;
  note: string;
}

export function expireMinutes(bars: number | null, tf: string): number | null {
  if (bars === null || bars === 0) return null;
  return Math.round(bars * tfMinutes(tf));
}

// The plan as the backend takes it; null when entry 1 or the stop is missing.
export function buildPlan(f: PlanForm, lastClose: number | null, tf: string): PlanJson | null {
  const v = formValues(f, lastClose);
  if (v.entry1 === null || v.sl === null) return null;
  return {
    side: v.side,
    entry1: { price: v.market ? null : v.entry1, pct: v.entry1Size },
    entry2: v.entry2 !== null ? { price: v.entry2, pct: 100 - v.entry1Size } : null,
    sl: v.sl,
    tps: v.targets.map((t) => ({ price: t.price, pct: t.pct })),
    be_after_tp1: f.beAfterTp1,
    expire_minutes: expireMinutes(f.expireBars, tf),
    tag: f.tag.trim(),
    note: f.note.trim(),
  };
}

// Prices the form takes for a side from the last close P.
export function sideDefaults(side: Side, p: number) {
  const d = dirOf(side);
  return { sl: p * (1 - 0.02 * d), tp1: p * (1 + 0.03 * d), limit: p * (1 - 0.005 * d), entry2: p * (1 - 0.01 * d) };
}

// --- The trade ---

export interface Fill {
  time: number;
  kind: string;
  price: number;
  notional: number;
  fee: number;
  pnl: number;
}

export interface TradeView {
  status: 'pending' | 'open' | 'closed';
  side: Side;
  entry1: number | null;
  entry2: number | null;
  entry1_pct: number;
  entry2_pct: number;
  sl: number;
  initial_sl: number;
  tps: { price: number; pct: number; hit: boolean }[];
  be_after_tp1: boolean;
  pos_notional: number;
  avg_entry: number | null;
  r_usd: number;
  realized_r: number;
  unrealized_r: number;
  fees: number;
  funding: number;
  fills: Fill[];
  log: { time: number; text: string }[];
  tag: string;
  note: string;
  close_reason: string | null;
  queued_orders: number;
  pending_entries: number;
}

export const FILL_TEXT: Record<string, string> = {
  entry1: 'E1',
  entry2: 'E2',
  tp1: 'TP1',
  tp2: 'TP2',
  tp3: 'TP3',
  sl: 'SL',
  breakeven: 'BE',
  manual: 'MAN',
  horizon: 'END',
};

export type ColorName = 'accent' | 'down' | 'up' | 'poc' | 'dim';

export function fillColor(kind: string): ColorName {
  if (kind === 'entry1' || kind === 'entry2') return 'accent';
  if (kind === 'sl') return 'down';
  if (kind.startsWith('tp')) return 'up';
  if (kind === 'horizon') return 'dim';
  return 'poc';
}

export interface MarkSpec {
  time: number;
  position: 'aboveBar' | 'belowBar';
  shape: 'arrowUp' | 'arrowDown';
  color: ColorName;
  text: string;
}

// One marker per fill at the bar holding it: buys below with an up arrow, sells above.
export function fillMarks(trade: Pick<TradeView, 'side' | 'fills'>, tfSeconds: number): MarkSpec[] {
  return trade.fills.map((f) => {
    const entry = f.kind === 'entry1' || f.kind === 'entry2';
    const buy = entry === (trade.side === 'long');
    return {
      time: Math.floor(f.time / tfSeconds) * tfSeconds,
      position: buy ? 'belowBar' : 'aboveBar',
      shape: buy ? 'arrowUp' : 'arrowDown',
      color: fillColor(f.kind),
      text: FILL_TEXT[f.kind] ?? f.kind.toUpperCase(),
    };
  });
}

export function statusText(t: Pick<TradeView, 'status' | 'close_reason'>): string {
  if (t.status === 'pending') return 'waiting for fill';
  if (t.status === 'open') return 'open';
  return `closed: ${t.close_reason ?? ''}`;
}

export function fundingText(v: number): string {
  return signedUsd(v);
}

// --- The result after a finished trade ---

export interface Analysis {
  net_pnl: number;
  net_r: number;
  pct_account: number;
  gross_pnl: number;
  fees: number;
  funding: number;
  entry1_filled: boolean;
  entry2_filled: boolean;
  mfe_r: number | null;
  mae_r: number | null;
  tp_reach: { index: number; price: number; hit_in_trade: boolean; reached_after_ms: number | null }[];
  sl_reached_after_ms: number | null;
}

export interface FinishReply {
  trade: TradeView;
  analysis: Analysis;
  symbol: string;
  plan_cursor_label: string;
  closed_label: string | null;
  decision_bars: number;
}

const yesNo = (b: boolean) => (b ? 'yes' : 'no');

export function resultRows(r: FinishReply): [string, string][] {
  const a = r.analysis;
  const pct = signedR(a.pct_account).replace(/R$/, '');
  const hasEntry2 = r.trade.entry2 !== null;
  const rows: [string, string][] = [
    ['Net P&L', `${signedUsd(a.net_pnl)} (${pct}% of account)`],
    ['Gross', signedUsd(a.gross_pnl)],
    ['Fees', signedUsd(-a.fees)],
    ['Funding', signedUsd(a.funding)],
    ['Exit', r.trade.close_reason || '-'],
    ['Entry 1 / Entry 2 filled', `${yesNo(a.entry1_filled)} / ${hasEntry2 ? yesNo(a.entry2_filled) : 'n/a'}`],
    ['MFE / MAE', a.mfe_r !== null && a.mae_r !== null ? `${a.mfe_r.toFixed(2)}R / ${a.mae_r.toFixed(2)}R` : 'n/a'],
    ['Bars stepped before planning', String(r.decision_bars)],
    ['Coin', r.symbol],
    ['Planned at', r.plan_cursor_label],
  ];
  if (r.closed_label) rows.push(['Closed at', r.closed_label]);
  return rows;
}

export function reachText(t: Analysis['tp_reach'][number], realDate: (ms: number) => string): string {
  if (t.hit_in_trade) return 'hit in trade';
  if (t.reached_after_ms !== null) return `reached later (${realDate(t.reached_after_ms)})`;
  return 'never reached';
}

export interface BasicTrade {
  r: number;
  outcome: string;
  minutes_to_resolution: number | null;
}

export function basicTradeRow(t: BasicTrade): [string, string, string] {
  const took = t.minutes_to_resolution === null ? '–' : `${(t.minutes_to_resolution / 60).toFixed(1)}h`;
  return [signedR(t.r), t.outcome, took];
}
