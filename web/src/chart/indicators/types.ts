// The indicator types a chart can carry: their labels, groups and defaults, the records made from
// them, and the reading of a stored record's parameters (a hand-edited or older document may hold
// anything there).
import { newId } from '../../state/ids';
import type { Indicator } from '../../state/document';
import { shortDateTime } from '../core/time_text';

export type IndGroup = 'overlay' | 'osc';

export interface IndType {
  type: string;
  label: string;
  group: IndGroup;
  // Record fields and parameters that differ from the common defaults.
  fields: Partial<Omit<Indicator, 'p'>>;
  p: Record<string, unknown>;
}

export const COMMON_DEFAULTS = { visible: true, color: '#4c8dff', color2: '#888888', color3: '#888888', width: 1, style: 0 };

export const IND_TYPES: readonly IndType[] = [
  { type: 'sma', label: 'SMA / MA', group: 'overlay', fields: { color: '#4c8dff' }, p: { period: 50, source: 'close' } },
  { type: 'ema', label: 'EMA', group: 'overlay', fields: { color: '#f0b90b' }, p: { period: 20, source: 'close' } },
  { type: 'wma', label: 'WMA', group: 'overlay', fields: { color: '#b57bff' }, p: { period: 20, source: 'close' } },
  {
    type: 'bb',
    label: 'Bollinger Bands',
    group: 'overlay',
    fields: { color: '#ff9f43', color2: '#5a7bb5' },
    p: { period: 20, mult: 2, source: 'close', ma: 'sma' },
  },
  {
    type: 'vwap',
    label: 'VWAP (session / anchored, ±σ)',
    group: 'overlay',
    fields: { color: '#3b6dff', color2: '#52b36b', color3: '#ff9f43', color4: '#f6465d', width: 3 },
    p: { mode: 'session', period: 'day', sigma: 3, anchorTime: 0 },
  },
  { type: 'volma', label: 'Volume MA', group: 'osc', fields: { color: '#f0b90b' }, p: { period: 20, ma: 'sma' } },
  {
    type: 'rsi',
    label: 'RSI',
    group: 'osc',
    fields: { color: '#b57bff', color2: '#f0b90b' },
    p: { period: 14, source: 'close', ob: 70, os: 30, maLen: 0 },
  },
  { type: 'macd', label: 'MACD', group: 'osc', fields: { color: '#4c8dff', color2: '#ff9f43' }, p: { fast: 12, slow: 26, signal: 9, source: 'close' } },
  {
    type: 'stoch',
    label: 'Stochastic',
    group: 'osc',
    fields: { color: '#4c8dff', color2: '#ff9f43' },
    p: { k: 14, smoothK: 3, d: 3, ob: 80, os: 20 },
  },
];

export const OVERLAY_TYPES = new Set(['sma', 'ema', 'wma', 'bb', 'vwap']);
// Oscillators drawn in a pane of their own.
export const PANE_TYPES = new Set(['rsi', 'macd', 'stoch']);

export const SOURCES: readonly string[] = ['close', 'open', 'high', 'low', 'hl2', 'hlc3', 'ohlc4'];
export const MA_KINDS: readonly string[] = ['sma', 'ema', 'wma', 'rma'];

export function indType(type: string): IndType | undefined {
  return IND_TYPES.find((t) => t.type === type);
}

export function typeLabel(type: string): string {
  return indType(type)?.label ?? type.toUpperCase();
}

// A new record: the common defaults, the type's own, then the caller's; parameters are merged the
// same way.
export function newIndicator(type: string, overrides: Partial<Indicator> = {}): Indicator {
  const t = indType(type);
  const { p, ...rest } = overrides;
  return {
    ...COMMON_DEFAULTS,
    ...(t?.fields ?? {}),
    ...rest,
    id: newId('i'),
    type,
    p: { ...(t?.p ?? {}), ...(p ?? {}) },
  };
}

// A copy with its own id and its own parameter object.
export function duplicateIndicator(ind: Indicator): Indicator {
  return { ...structuredClone(ind), id: newId('i') };
}

// A length parameter as a positive whole number; anything else is the type's default.
export function wholeParam(ind: Pick<Indicator, 'type' | 'p'>, key: string, fallback: number): number {
  const v = ind.p?.[key];
  if (typeof v === 'number' && Number.isInteger(v) && v >= 1) return v;
  const d = indType(ind.type)?.p[key];
  return typeof d === 'number' ? d : fallback;
}

// A finite number parameter, else the fallback.
export function numParam(ind: Pick<Indicator, 'p'>, key: string, fallback: number): number {
  const v = ind.p?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export function textParam(ind: Pick<Indicator, 'p'>, key: string, fallback: string): string {
  const v = ind.p?.[key];
  return typeof v === 'string' && v ? v : fallback;
}

// The legend's name of an indicator: its type in capitals, up to three numeric parameters and the
// anchor time of an anchored VWAP.
export function indicatorLabel(ind: Indicator, tz: string): string {
  const p = ind.p ?? {};
  const nums: string[] = [];
  for (const [k, v] of Object.entries(p)) {
    if (k === 'anchorTime' || typeof v !== 'number' || !Number.isFinite(v)) continue;
    if (nums.length < 3) nums.push(String(v));
  }
  let text = [ind.type.toUpperCase(), ...nums].join(' ');
  const anchor = p.anchorTime;
  if (ind.type === 'vwap' && p.mode === 'anchored' && typeof anchor === 'number' && anchor > 0) text += ` from ${shortDateTime(anchor, tz)}`;
  return text;
}
