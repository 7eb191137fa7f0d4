// The trainer page's number and date texts, and the rules that pick a default start time. Pure, so
// they are tested without a page.

export const TIMEFRAMES = ['1m', '5m', '15m', '1h', '4h', '1d'] as const;
export type Tf = (typeof TIMEFRAMES)[number];

export const TF_SECONDS: Record<Tf, number> = { '1m': 60, '5m': 300, '15m': 900, '1h': 3600, '4h': 14400, '1d': 86400 };

export function tfMinutes(tf: string): number {
  return (TF_SECONDS[tf as Tf] ?? 60) / 60;
}

// Blind dates count days from the session's base time, so the real calendar stays hidden.
export interface BlindDisplay {
  on: boolean;
  base: number;
}

const pad = (n: number) => String(n).padStart(2, '0');

function hhmm(d: Date): string {
  return `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
}

export function blindDay(timeS: number, base: number): string {
  const n = Math.floor((timeS - base) / 86400);
  return `D${n >= 0 ? '+' : ''}${n}`;
}

// A time in seconds as the page shows it: "2024-05-01 13:05", or "D+3 14:05" in blind mode.
export function dateText(timeS: number, blind: BlindDisplay = { on: false, base: 0 }): string {
  const d = new Date(timeS * 1000);
  if (!Number.isFinite(d.getTime())) return '–';
  if (blind.on) return `${blindDay(timeS, blind.base)} ${hhmm(d)}`;
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${hhmm(d)}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The time axis label of a tick (kind as the chart library numbers it: year, month, day, time).
export function tickText(timeS: number, kind: number, blind: BlindDisplay): string {
  const d = new Date(timeS * 1000);
  if (kind >= 3) return hhmm(d);
  if (blind.on) return blindDay(timeS, blind.base);
  if (kind === 0) return String(d.getUTCFullYear());
  if (kind === 1) return MONTHS[d.getUTCMonth()] ?? '';
  return String(d.getUTCDate());
}

// Decimals of the chart's prices, from the lowest positive low of the loaded bars.
export function chartPrecision(lows: readonly number[]): number {
  let lowest = Infinity;
  for (const l of lows) if (l > 0 && l < lowest) lowest = l;
  if (!Number.isFinite(lowest)) return 2;
  return Math.min(10, Math.max(2, 3 - Math.floor(Math.log10(lowest))));
}

// Prices written into the plan's fields: 4 decimals from 1 up, else 5 significant digits.
export function priceText(p: number): string {
  if (!Number.isFinite(p)) return '';
  return Math.abs(p) >= 1 ? p.toFixed(4) : String(Number(p.toPrecision(5)));
}

// The sign a figure is written with: none for what rounds to zero at the shown decimals, so a tiny
// loss never reads "-0.00".
function signOf(v: number, decimals: number): '' | '+' | '-' {
  if (Number(Math.abs(v).toFixed(decimals)) === 0) return '';
  return v > 0 ? '+' : '-';
}

// "+1.50R", "-0.75R", "0.00R".
export function signedR(v: number | null | undefined, decimals = 2): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '–';
  return `${signOf(v, decimals)}${Math.abs(v).toFixed(decimals)}R`;
}

// Money with its sign before the dollar: "+$17.61", "-$17.61", "$0.00".
export function signedUsd(v: number | null | undefined, decimals = 2): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '–';
  return `${signOf(v, decimals)}$${Math.abs(v).toFixed(decimals)}`;
}

// The colour of a signed figure: a gain, a loss, or neither.
export function signTone(v: number | null | undefined, decimals = 2): '' | 'up' | 'down' {
  if (v === null || v === undefined || !Number.isFinite(v)) return '';
  const s = signOf(v, decimals);
  return s === '+' ? 'up' : s === '-' ? 'down' : '';
}

// A number field's value: blank or not finite counts as empty.
export function fieldNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

const DAY_MS = 86400000;

// The start a coin's replay is offered at: late enough that the coin had 40 days of history and,
// when a small coin must have derivatives data, inside the exchange's shorter history window.
export function defaultStartMs(onboardMs: number | null | undefined, nowMs: number, shitcoins: boolean, anyRequired: boolean): number {
  const back = shitcoins && anyRequired ? 20 : 30;
  const fromNow = nowMs - back * DAY_MS;
  const fromListing = typeof onboardMs === 'number' && Number.isFinite(onboardMs) ? onboardMs + 40 * DAY_MS : -Infinity;
  return Math.floor(Math.max(fromNow, fromListing) / 60000) * 60000;
}

// The start-time field's value (datetime-local, read as UTC) and back.
export function startFieldValue(ms: number): string {
  return new Date(ms).toISOString().slice(0, 16);
}

export function startFieldMs(value: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(value)) return null;
  const ms = Date.parse(`${value.slice(0, 16)}:00Z`);
  return Number.isFinite(ms) ? ms : null;
}

// Trainer errors come as "Error: ..." from the transport; the notice shows the message itself.
export function errorText(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.replace(/^Error: /, '');
}

export function isCancelled(e: unknown): boolean {
  return errorText(e).includes('Cancelled');
}
