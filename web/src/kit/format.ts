// Number, timeframe and clock texts.
export { wholeMinutes } from '../backend';

// 5 → "5m", 60 → "1h", 0.25 → "15s", 1440 → "1d", 10080 → "1W", 90 → "90m".
export function tfLabel(minutes: number): string {
  if (minutes < 1) return `${Math.round(minutes * 60)}s`;
  if (minutes % 10080 === 0) return `${minutes / 10080}W`;
  if (minutes % 1440 === 0) return `${minutes / 1440}d`;
  if (minutes % 60 === 0) return `${minutes / 60}h`;
  return `${minutes}m`;
}

// Compact number with `decimals` below the thousands: 12345 → "12.3K", -2500000 → "-2.50M",
// 0.5 → "0.5000".
export function fmtNum(x: number, decimals = 2): string {
  const ax = Math.abs(x);
  if (ax >= 1e9) return (x / 1e9).toFixed(decimals) + 'B';
  if (ax >= 1e6) return (x / 1e6).toFixed(decimals) + 'M';
  if (ax >= 1e4) return (x / 1e3).toFixed(1) + 'K';
  if (ax >= 100) return x.toFixed(0);
  if (ax >= 1) return x.toFixed(decimals);
  return x.toFixed(Math.min(6, decimals + 2));
}

// Shorter still, for cells and badges: 1500000 → "1.5M", 2500 → "2.5K", 12.34 → "12.3".
export function fmtCompact(x: number): string {
  const ax = Math.abs(x);
  if (ax >= 1e6) return (x / 1e6).toFixed(1) + 'M';
  if (ax >= 1e3) return (x / 1e3).toFixed(1) + 'K';
  if (ax >= 100) return x.toFixed(0);
  if (ax >= 10) return x.toFixed(1);
  if (ax >= 1) return x.toFixed(2);
  if (x === 0) return '0';
  return x.toFixed(3);
}

// A formatter of hh:mm:ss on the 24-hour clock in the zone ("local": the system's); the UTC time
// when the zone is unknown.
export function clockFormatter(tz: string): (ms: number) => string {
  try {
    const opts: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' };
    if (tz !== 'local') opts.timeZone = tz;
    const f = new Intl.DateTimeFormat('en-GB', opts);
    return (ms) => f.format(new Date(ms));
  } catch {
    return (ms) => new Date(ms).toISOString().slice(11, 19);
  }
}
