// The settings dialog's conversions between stored values and the fields: fees shown in %,
// slippages in basis points; a field that is empty or not a number takes its fallback.
import { SIM_RANGES, type SimSettings } from './plan_logic';

export function shown(v: number): string {
  return String(Number(v.toFixed(6)));
}

// A field's number, or the fallback when it is empty or not a number.
export function orFallback(text: string, fallback: number): number {
  if (text.trim() === '') return fallback;
  const n = Number(text);
  return Number.isFinite(n) ? n : fallback;
}

// The backend takes whole counts only: a typed fraction is rounded here, never stored as typed.
export function historyBarsFrom(text: string): number {
  const n = Math.round(Number(text));
  const v = text.trim() === '' || !Number.isFinite(n) || n === 0 ? 500 : n;
  return Math.min(5000, Math.max(50, v));
}

export interface SimFields {
  maker: string;
  taker: string;
  slip: string;
  slipShit: string;
  account: string;
  risk: string;
  slFirst: boolean;
}

export function simFields(s: SimSettings): SimFields {
  return {
    maker: shown(s.maker_fee * 100),
    taker: shown(s.taker_fee * 100),
    slip: shown(s.slippage * 10000),
    slipShit: shown(s.slippage_shitcoins * 10000),
    account: shown(s.account),
    risk: shown(s.risk_pct),
    slFirst: s.sl_first,
  };
}

export function simFromFields(f: SimFields): SimSettings {
  return {
    maker_fee: orFallback(f.maker, 0.02) / 100,
    taker_fee: orFallback(f.taker, 0.06) / 100,
    slippage: orFallback(f.slip, 2) / 10000,
    slippage_shitcoins: orFallback(f.slipShit, 8) / 10000,
    account: Math.max(1, orFallback(f.account, 10000)),
    risk_pct: Math.max(0.01, orFallback(f.risk, 1)),
    sl_first: f.slFirst,
  };
}

// Why the typed simulation settings cannot be saved, or null when they can: the backend would
// replace a value out of range by its default, so the dialog refuses it instead.
export function simProblem(f: SimFields): string | null {
  const sim = simFromFields(f);
  const typed = (text: string) => text.trim() !== '' && !Number.isFinite(Number(text));
  if ([f.maker, f.taker, f.slip, f.slipShit, f.account, f.risk].some(typed)) return 'Every simulation setting must be a number.';
  if (!SIM_RANGES.maker_fee(sim.maker_fee)) return 'Maker fee must be above -10% and below 10% (a negative fee is a rebate).';
  if (!SIM_RANGES.taker_fee(sim.taker_fee)) return 'Taker fee must be 0% or more and below 10%.';
  if (!SIM_RANGES.slippage(sim.slippage) || !SIM_RANGES.slippage_shitcoins(sim.slippage_shitcoins)) return 'Slippage must be 0 bps or more and below 1000 bps (10%).';
  if (!(orFallback(f.account, 10000) > 0)) return 'Account size must be above $0.';
  const risk = orFallback(f.risk, 1);
  if (!(risk > 0 && risk <= 100)) return 'Risk per trade must be above 0% and at most 100%.';
  return null;
}

export function horizonFrom(text: string): number {
  return Math.min(60, Math.max(1, Math.round(orFallback(text, 14))));
}

export interface RecorderFields {
  enabled: boolean;
  minutes: string;
  volume: string;
  coins: string;
  days: string;
}

export function recorderCfg(f: RecorderFields) {
  return {
    enabled: f.enabled,
    interval_min: Math.max(1, Math.round(orFallback(f.minutes, 5))),
    min_volume: Math.max(0, orFallback(f.volume, 5000000)),
    max_coins: Math.max(1, Math.round(orFallback(f.coins, 150))),
    concurrency: 8,
    retention_days: Math.max(0, Math.round(orFallback(f.days, 90))),
  };
}

// The majors override: tickers split at blanks and commas; null (automatic majors) when none.
export function overrideList(text: string): string[] | null {
  const list = text.split(/[\s,]+/).filter((t) => t !== '');
  return list.length ? list : null;
}
