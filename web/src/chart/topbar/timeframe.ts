// Timeframes of the top bar: the menu and the custom field's text.

export const TF_MENU: readonly { min: number; label: string }[] = [
  { min: 5 / 60, label: '5s' },
  { min: 15 / 60, label: '15s' },
  { min: 30 / 60, label: '30s' },
  { min: 1, label: '1m' },
  { min: 3, label: '3m' },
  { min: 5, label: '5m' },
  { min: 10, label: '10m' },
  { min: 15, label: '15m' },
  { min: 30, label: '30m' },
  { min: 60, label: '1h' },
  { min: 240, label: '4h' },
  { min: 1440, label: '1d' },
  { min: 10080, label: '1W' },
];

export const INVALID_TIMEFRAME = 'Invalid timeframe — try 45s, 7, 90, 2h, 3d, 1w';
const MAX_MINUTES = 20_160;
const UNIT_MINUTES: Record<string, number> = { m: 1, h: 60, d: 1440, w: 10080 };

// "45s" → 0.75, "7" → 7, "2h" → 120, "2w" → 20160; null for anything else. Seconds are 1 to 59 or
// whole minutes up to 72,000 s; minute counts run from 1 to 20,160 (14 days).
export function parseTimeframe(text: string): number | null {
  const m = /^(\d+)\s*([smhdw])?$/i.exec(text.trim());
  if (!m) return null;
  const n = Number(m[1]);
  const unit = (m[2] ?? 'm').toLowerCase();
  if (unit === 's') {
    if (n >= 1 && n <= 59) return n / 60;
    if (n >= 60 && n <= 72_000 && n % 60 === 0) return n / 60;
    return null;
  }
  const minutes = n * (UNIT_MINUTES[unit] ?? 1);
  return minutes >= 1 && minutes <= MAX_MINUTES ? minutes : null;
}
