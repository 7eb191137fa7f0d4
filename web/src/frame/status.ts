// The status bar's figures from a health snapshot, and its clock. Pure: shell.ts draws them.

import { srcName } from '../venues';

export interface StreamRow {
  // The backend sends the source id; older snapshots and tests name it ("gate:perp").
  src: number | string;
  symbol: string;
  state: string;
  note?: string;
  [key: string]: unknown;
}

export interface HealthSnapshot {
  streams?: StreamRow[];
  throttled?: { exchange: string; throttled: boolean }[];
  ts?: number;
  // The trade writer; `stuck_since` is set while a batch keeps finding the database busy.
  writer?: { queue_depth?: number; peak_depth?: number; busy_retries?: number; stuck_since?: number | null };
}

export interface StatusFigures {
  live: number;
  supported: number;
  stale: number;
  // One line per stale stream of the symbol: "{src}: {note}".
  staleText: string;
  throttled: string[];
  // Trades waiting while the database is busy; null when the writer is not stuck.
  dbWaiting: number | null;
}

export function statusFigures(snap: HealthSnapshot, symbol: string): StatusFigures {
  const rows = (Array.isArray(snap.streams) ? snap.streams : []).filter((r) => r && r.symbol === symbol);
  const stale = rows.filter((r) => r.state === 'stale');
  return {
    live: rows.filter((r) => r.state === 'live').length,
    supported: rows.filter((r) => r.state !== 'unsupported').length,
    stale: stale.length,
    staleText: stale.map((r) => `${sourceText(r.src)}: ${r.note ?? ''}`).join('\n'),
    throttled: (Array.isArray(snap.throttled) ? snap.throttled : []).filter((t) => t && t.throttled).map((t) => t.exchange),
    dbWaiting: snap.writer && typeof snap.writer.stuck_since === 'number' ? Number(snap.writer.queue_depth) || 0 : null,
  };
}

function sourceText(src: number | string): string {
  return typeof src === 'number' && Number.isInteger(src) && src >= 0 && src < 16 ? srcName(src) : String(src);
}

export function statusParts(f: StatusFigures): string[] {
  const parts = [
    `streams ${f.live}/${f.supported} live`,
    f.throttled.length ? `throttled: ${f.throttled.join(', ')}` : 'rate limits ok',
  ];
  if (f.stale > 0) parts.push(`${f.stale} stale stream(s)`);
  if (f.dbWaiting !== null) parts.push(`database busy: ${f.dbWaiting} trades waiting`);
  return parts;
}

// Day of the week and hh:mm:ss (24-hour) in the zone, then the zone's short name; for a zone the
// platform does not know, the UTC time followed by " UTC".
export function clockText(now: Date, tz: string): string {
  try {
    const opts: Intl.DateTimeFormatOptions = {
      weekday: 'short',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hour12: false,
      timeZoneName: 'short',
    };
    if (tz !== 'local') opts.timeZone = tz;
    return new Intl.DateTimeFormat('en-GB', opts).format(now).replace(',', '');
  } catch {
    return `${now.toISOString().slice(11, 19)} UTC`;
  }
}
