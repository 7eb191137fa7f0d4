// The eleven alert kinds the backend evaluates: their labels, the parameter fields of the editor,
// the defaults of a new rule and the one-line summaries of the rules list. The order is the order
// of the editor's type list.

// How a numeric parameter is checked before saving: thresholds that would let a rule fire on every
// trade or tick must be above 0; signed levels (delta, CVD, funding) may be anything.
export type FieldCheck = 'positive' | 'nonneg' | 'any';

export interface KindField {
  key: string;
  label: string;
  type: 'number' | 'select';
  step?: number;
  options?: readonly string[];
  check?: FieldCheck;
}

export interface AlertKind {
  kind: string;
  label: string;
  fields: readonly KindField[];
  defaults: Readonly<Record<string, number | string>>;
  // "{key}" marks where a parameter's value goes.
  summary: string;
}

const num = (key: string, label: string, check: FieldCheck, step?: number): KindField =>
  step === undefined ? { key, label, type: 'number', check } : { key, label, type: 'number', check, step };
const dir = (...options: string[]): KindField => ({ key: 'dir', label: 'Direction', type: 'select', options });

const WINDOW = num('window_min', 'Window (min)', 'positive');
const BAR = num('tf_min', 'Bar (min)', 'positive');

export const ALERT_KINDS: readonly AlertKind[] = [
  {
    kind: 'price_above',
    label: 'Price crosses above',
    fields: [num('price', 'Price', 'positive', 0.01)],
    defaults: { price: 0 },
    summary: 'price ↑ {price}',
  },
  {
    kind: 'price_below',
    label: 'Price crosses below',
    fields: [num('price', 'Price', 'positive', 0.01)],
    defaults: { price: 0 },
    summary: 'price ↓ {price}',
  },
  {
    kind: 'pct_change',
    label: '% change over window',
    fields: [num('pct', 'Percent', 'positive', 0.1), WINDOW, dir('any', 'up', 'down')],
    defaults: { pct: 2, window_min: 60, dir: 'any' },
    summary: '{dir} {pct}% / {window_min}m',
  },
  {
    kind: 'delta_window',
    label: 'Delta (CVD) over window',
    fields: [num('value', 'USD threshold', 'any'), WINDOW, dir('above', 'below')],
    defaults: { value: 5_000_000, window_min: 15, dir: 'above' },
    summary: 'Δ {dir} ${value} / {window_min}m',
  },
  {
    kind: 'cvd_session',
    label: 'Session CVD level',
    fields: [num('value', 'USD level', 'any'), dir('above', 'below')],
    defaults: { value: 20_000_000, dir: 'above' },
    summary: 'session CVD {dir} ${value}',
  },
  {
    kind: 'oi_spike',
    label: 'Open-interest spike',
    fields: [num('pct', 'Percent', 'positive', 0.1), WINDOW, dir('any', 'up', 'down')],
    defaults: { pct: 3, window_min: 60, dir: 'any' },
    summary: 'OI {dir} {pct}% / {window_min}m',
  },
  {
    kind: 'funding_above',
    label: 'Funding above',
    fields: [num('rate', '% per 8h', 'any', 0.001)],
    defaults: { rate: 0.05 },
    summary: 'funding ≥ {rate}%/8h',
  },
  {
    kind: 'funding_below',
    label: 'Funding below',
    fields: [num('rate', '% per 8h', 'any', 0.001)],
    defaults: { rate: -0.02 },
    summary: 'funding ≤ {rate}%/8h',
  },
  {
    kind: 'whale',
    label: 'Whale print',
    fields: [num('notional', 'Single trade USD', 'positive')],
    defaults: { notional: 1_000_000 },
    summary: 'print ≥ ${notional}',
  },
  {
    kind: 'bar_delta',
    label: 'Large bar delta',
    fields: [BAR, num('value', '|Delta| USD', 'positive'), dir('any', 'up', 'down')],
    defaults: { tf_min: 5, value: 3_000_000, dir: 'any' },
    summary: '{tf_min}m bar Δ {dir} ${value}',
  },
  {
    kind: 'imbalance',
    label: 'Footprint imbalance',
    fields: [BAR, num('ratio', 'Ratio (x:1)', 'positive', 0.5), num('min_vol', 'Min volume (base)', 'nonneg', 0.1)],
    defaults: { tf_min: 5, ratio: 4, min_vol: 5 },
    summary: '{tf_min}m imbalance {ratio}:1 ≥ {min_vol}',
  },
];

const BY_KIND = new Map(ALERT_KINDS.map((k) => [k.kind, k]));

export function kindInfo(kind: unknown): AlertKind | undefined {
  return typeof kind === 'string' ? BY_KIND.get(kind) : undefined;
}

export function isPriceKind(kind: unknown): boolean {
  return kind === 'price_above' || kind === 'price_below';
}

// The kind's summary with the parameter values as plain text; undefined for a kind not in the table.
export function kindSummary(kind: unknown, params: unknown): string | undefined {
  const info = kindInfo(kind);
  if (!info) return undefined;
  const values = typeof params === 'object' && params !== null ? (params as Record<string, unknown>) : {};
  return info.summary.replace(/\{(\w+)\}/g, (_, key: string) => {
    const v = values[key];
    return v === undefined || v === null ? '' : String(v);
  });
}
