// The Settings dialog's conversions between what the user types and what is stored.

export const TIME_ZONES = [
  'UTC',
  'local',
  'America/New_York',
  'America/Chicago',
  'America/Los_Angeles',
  'Europe/London',
  'Europe/Berlin',
  'Europe/Warsaw',
  'Asia/Dubai',
  'Asia/Singapore',
  'Asia/Tokyo',
  'Australia/Sydney',
] as const;

const DAY_MS = 86_400_000;

// "hh:mm" of a session boundary given in ms after UTC midnight.
export function sessionText(ms: number): string {
  const minutes = Math.floor((((ms % DAY_MS) + DAY_MS) % DAY_MS) / 60_000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

// One or two digits, a colon and two digits; anything else keeps the current value. The result
// is within one day.
export function sessionMs(text: string, current: number): number {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  const ms = m ? (Number(m[1]) * 60 + Number(m[2])) * 60_000 : current;
  return ((ms % DAY_MS) + DAY_MS) % DAY_MS;
}

export function atLeastOne(x: number): number {
  return Number.isFinite(x) ? Math.max(1, Math.round(x)) : 1;
}

// The typed confirmation of the deletions accepts only the word itself, blanks around it aside.
export function confirmWordOk(typed: string, word = 'DELETE'): boolean {
  return typed.trim() === word;
}
