// The Market data card's texts: metric values by unit, the class line, the value colour, the
// stress colour and the "Updated" time. Pure; stats.ts draws the card.
import { fmtNum } from '../kit/format';
import { CLASS_LABELS } from '../state/instruments';

export interface MetricRow {
  key?: unknown;
  label?: unknown;
  value?: unknown;
  unit?: unknown;
  tag?: unknown;
  note?: unknown;
}

export interface StatsCard {
  ts?: unknown;
  rows?: unknown;
  stress?: unknown;
  narrative?: unknown;
  class?: unknown;
  baseline_ok?: unknown;
  symbol?: unknown;
}

export function metricValue(value: unknown, unit: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 'n/a';
  const a = Math.abs(value);
  switch (unit) {
    case 'usd':
      return `$${fmtNum(value, 2)}`;
    case '%':
      return `${value.toFixed(a < 0.1 && value !== 0 ? 4 : 2)}%`;
    case 'x':
      return `${value.toFixed(2)}×`;
    case 'ln':
      return value.toFixed(3);
    default:
      return value.toFixed(a < 100 ? 2 : 0);
  }
}

// Up or down for a change row (a missing value counts as 0), nothing for the others.
export function valueTone(row: MetricRow): 'up' | 'down' | '' {
  const label = typeof row.label === 'string' ? row.label : '';
  if (!label.includes('change') && row.key !== 'chg24' && row.key !== 'ath_chg') return '';
  const v = typeof row.value === 'number' && Number.isFinite(row.value) ? row.value : 0;
  return v >= 0 ? 'up' : 'down';
}

export function classLine(cls: string): string {
  const label = Object.hasOwn(CLASS_LABELS, cls) ? CLASS_LABELS[cls as keyof typeof CLASS_LABELS] : 'Traditional-market';
  return `${label} contract on crypto exchanges: it trades around the clock and follows the real market's price (its index). Market cap, supply and ATH are crypto metrics and are not shown.`;
}

export const BASELINE_WARNING =
  'CoinGecko baseline unavailable (rate-limited / unlisted) — APPROX rows show n/a and will retry (cached daily once fetched).';

// The palette name of the score's colour, by the same bands as its label.
export function stressTone(score: number): 'up' | 'alert' | 'down' {
  if (score < 45) return 'up';
  if (score < 65) return 'alert';
  return 'down';
}

export function narrativeTone(tone: unknown): string {
  return tone === 'bull' ? 'up' : tone === 'bear' ? 'down' : tone === 'warn' ? 'alert' : '';
}

// hh:mm:ss on the 24-hour clock in the display zone; the UTC time of day with "Z" when the zone
// cannot be used.
export function clockOf(ms: number, tz: string): string {
  const d = new Date(ms);
  try {
    const opts: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' };
    if (tz !== 'local') opts.timeZone = tz;
    return new Intl.DateTimeFormat('en-GB', opts).format(d);
  } catch {
    return Number.isFinite(d.getTime()) ? `${d.toISOString().slice(11, 19)}Z` : '';
  }
}
