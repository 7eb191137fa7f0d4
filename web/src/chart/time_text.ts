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

// The crosshair's time label: "Tue 15 Dec 26 14:05" (with seconds on sub-minute charts).
export function timeLabel(ms: number, tz: string, seconds: boolean): string {
  const f = format(tz, { weekday: 'short', day: 'numeric', month: 'short', year: '2-digit', ...(seconds ? HMS : HM) }, seconds ? 'full-s' : 'full');
  return f.format(ms).replace(',', '');
}

// Axis marks by the library's kind: 0 year, 1 month, 2 day of month, 3 time, 4 time with seconds.
export function tickLabel(ms: number, kind: number, tz: string, seconds: boolean): string {
  switch (kind) {
    case 0:
      return format(tz, { year: 'numeric' }, 'y').format(ms);
    case 1:
      return format(tz, { month: 'short' }, 'm').format(ms);
    case 2:
      return format(tz, { day: 'numeric' }, 'd').format(ms);
    case 4:
      return format(tz, HMS, 'hms').format(ms);
    default:
      return format(tz, seconds ? HMS : HM, seconds ? 'hms' : 'hm').format(ms);
  }
}
