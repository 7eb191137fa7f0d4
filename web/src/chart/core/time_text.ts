// Time texts of the chart's axis and crosshair label in the page's time zone ("local" or an IANA
// name; an unknown name falls back to the local zone).

const formats = new Map<string, Intl.DateTimeFormat>();

function format(tz: string, parts: Intl.DateTimeFormatOptions, key: string): Intl.DateTimeFormat {
  const k = `${tz}|${key}`;
  let f = formats.get(k);
  if (!f) {
    const zone = tz && tz !== 'local' ? { timeZone: tz } : {};
    try {
      f = new Intl.DateTimeFormat('en-GB', { ...parts, ...zone, hourCycle: 'h23' });
    } catch {
      f = new Intl.DateTimeFormat('en-GB', { ...parts, hourCycle: 'h23' });
    }
    formats.set(k, f);
  }
  return f;
}

const HM = { hour: '2-digit', minute: '2-digit' } as const;
const HMS = { ...HM, second: '2-digit' } as const;

// The crosshair's and legend's time: "Tue 15 Dec '26  14:05" (two blanks before the time; seconds
// added on sub-minute charts).
export function timeLabel(ms: number, tz: string, seconds: boolean): string {
  const f = format(tz, { weekday: 'short', day: 'numeric', month: 'short', year: '2-digit', ...(seconds ? HMS : HM) }, seconds ? 'full-s' : 'full');
  const part: Record<string, string> = {};
  for (const p of f.formatToParts(ms)) part[p.type] = p.value;
  const clock = `${part.hour}:${part.minute}${seconds ? `:${part.second}` : ''}`;
  return `${part.weekday} ${part.day} ${part.month} '${part.year}  ${clock}`;
}

// Axis marks by the library's kind: 0 year, 1 month, 2 day of month, 3 time, 4 time with seconds.
// Time marks show the clock, every other mark the two-digit day and the short month.
export function tickLabel(ms: number, kind: number, tz: string, seconds: boolean): string {
  if (kind === 4) return format(tz, HMS, 'hms').format(ms);
  if (kind === 3) return format(tz, seconds ? HMS : HM, seconds ? 'hms' : 'hm').format(ms);
  return format(tz, { day: '2-digit', month: 'short' }, 'dm').format(ms);
}

// A short date with the clock for legends: "15 Dec 14:05".
export function shortDateTime(ms: number, tz: string): string {
  return `${format(tz, { day: '2-digit', month: 'short' }, 'dm').format(ms)} ${format(tz, HM, 'hm').format(ms)}`;
}
