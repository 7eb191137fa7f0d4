// Wall-clock times of trading sessions in their own time zones: a zone's offset from UTC at an
// instant (daylight saving applied by the platform's date formatting), a local date and time to
// UTC across clock changes, and the "HH:MM" texts of the session settings. Nothing here throws: an
// unknown zone counts as UTC and an unreadable time as midnight.

const HOUR_MS = 3_600_000;
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterOf(zone: string): Intl.DateTimeFormat | undefined {
  const have = formatters.get(zone);
  if (have) return have;
  try {
    const f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    formatters.set(zone, f);
    return f;
  } catch {
    // Not cached: a zone the platform refuses is asked again next time.
    return undefined;
  }
}

// The zone's offset from UTC at `ms`, in ms (east positive).
export function tzOffset(zone: unknown, ms: number): number {
  if (typeof zone !== 'string' || zone === '' || zone === 'UTC' || !Number.isFinite(ms)) return 0;
  const f = formatterOf(zone);
  if (!f) return 0;
  const parts: Record<string, number> = {};
  for (const p of f.formatToParts(ms)) if (p.type !== 'literal') parts[p.type] = Number(p.value);
  const { year, month, day, hour, minute, second } = parts;
  if (![year, month, day, hour, minute, second].every((v) => typeof v === 'number' && Number.isFinite(v))) return 0;
  const asUtc = Date.UTC(year as number, (month as number) - 1, day as number, (hour as number) % 24, minute as number, second as number);
  return asUtc - Math.floor(ms / 1000) * 1000;
}

// The UTC time of a local wall-clock time. The second step takes the offset valid at the result, so
// a time just after a clock change lands on the right side of it.
export function localToUtc(zone: unknown, year: number, month: number, day: number, minutes: number): number {
  const o = Date.UTC(year, month - 1, day) + minutes * 60_000;
  const a = o - tzOffset(zone, o);
  return o - tzOffset(zone, a);
}

// "9" → 540, "09:30" and "0930" → 570, "24" → 1440; any other text is midnight.
export function sessionMinutes(text: unknown): number {
  if (typeof text !== 'string') return 0;
  const m = /^(\d{1,2}):?(\d{2})?$/.exec(text.trim());
  if (!m) return 0;
  return Math.min(24, Number(m[1])) * 60 + (m[2] === undefined ? 0 : Number(m[2]));
}

// The local calendar date (in the zone) of the UTC day starting at `dayMs`, read at its noon.
export function localDateOf(zone: unknown, dayMs: number): { year: number; month: number; day: number } {
  const noon = dayMs + 12 * HOUR_MS;
  const d = new Date(noon + tzOffset(zone, noon));
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate() };
}
