// The exact, venue-scoped volume profiles and TPO rows the backend computes from the trade buffer
// (`session_profiles`, `profile`, `tpo`), read into the page's profile shapes, and the cache that
// asks for them: one answer kept per layer, asked again when what it was asked for changes (and
// every few seconds, so the live session follows). The backend's row r covers the prices from
// (r × group − ½) ticks to (r × group + group − ½) ticks.
import { TPO_LETTERS, tpoLevels, type ProfileRow, type TpoProfile, type TpoRow } from './profile';

export interface ProfileApi {
  sessionProfiles(symbol: string, from: number, to: number, periodMs: number, group: number, mask: number, vaPct: number): Promise<unknown>;
  profile(symbol: string, from: number, to: number, group: number, mask: number, vaPct: number): Promise<unknown>;
  tpo(symbol: string, from: number, to: number, group: number, mask: number, periodMs: number): Promise<unknown>;
}

// A profile in the backend's rows.
export interface ExactProfile {
  start: number;
  rows: ProfileRow[];
  poc: number;
  vah: number;
  val: number;
  total: number;
}

export interface ExactTpo {
  start: number;
  tpo: TpoProfile;
}

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

function nonNegative(v: unknown): number {
  return finite(v) && v > 0 ? v : 0;
}

// One profile of a reply; null when it is not in shape or holds no volume.
export function readProfile(raw: unknown): ExactProfile | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const p = raw as Record<string, unknown>;
  if (!Array.isArray(p.rows) || ![p.poc, p.vah, p.val].every(finite)) return null;
  const rows: ProfileRow[] = [];
  for (const r of p.rows) {
    if (!Array.isArray(r) || !finite(r[0])) continue;
    const row = { g: r[0], bid: nonNegative(r[1]), ask: nonNegative(r[2]) };
    if (row.bid + row.ask > 0) rows.push(row);
  }
  if (!rows.length) return null;
  rows.sort((a, b) => a.g - b.g);
  return { start: finite(p.start) ? p.start : 0, rows, poc: p.poc as number, vah: p.vah as number, val: p.val as number, total: nonNegative(p.total) };
}

// TPO rows [row, periods as decimal text of a 64-bit mask]: the periods that have a letter.
export function readTpoRows(raw: unknown): TpoRow[] {
  if (!Array.isArray(raw)) return [];
  const rows: TpoRow[] = [];
  for (const r of raw) {
    if (!Array.isArray(r) || !finite(r[0]) || typeof r[1] !== 'string' || !/^\d{1,20}$/.test(r[1])) continue;
    const bits = BigInt(r[1]);
    const periods: number[] = [];
    for (let n = 0; n < TPO_LETTERS.length; n++) if ((bits >> BigInt(n)) & 1n) periods.push(n);
    if (periods.length) rows.push({ g: r[0], periods });
  }
  return rows.sort((a, b) => a.g - b.g);
}

// The sessions of a `tpo` reply, with their levels.
export function readTpoSessions(reply: unknown): ExactTpo[] {
  const sessions = (reply as { sessions?: unknown } | null)?.sessions;
  if (!Array.isArray(sessions)) return [];
  const out: ExactTpo[] = [];
  for (const s of sessions) {
    const start = (s as { start?: unknown } | null)?.start;
    const tpo = tpoLevels(readTpoRows((s as { rows?: unknown }).rows));
    if (finite(start) && tpo) out.push({ start, tpo });
  }
  return out;
}

// The lowest price of a backend row.
export function exactRowLow(row: number, group: number, tick: number): number {
  return (row * group - 0.5) * tick;
}

// The last answer of one layer's backend request, with the row size it was asked in. A new key asks
// again (one request at a time; a key that failed is not asked again until it changes); the old
// answer stays drawn meanwhile.
export class ExactAnswer<T> {
  private asked = '';
  private running = false;
  private answer: { value: T; group: number } | undefined;

  constructor(private readonly redraw: () => void) {}

  get(key: string, group: number, load: () => Promise<T>): { value: T; group: number } | undefined {
    if (key !== this.asked && !this.running) {
      this.asked = key;
      this.running = true;
      load()
        .then((value) => {
          this.answer = { value, group };
          this.redraw();
        })
        .catch((e) => console.warn('exact profile failed', e instanceof Error ? e.message : String(e)))
        .finally(() => (this.running = false));
    }
    return this.answer;
  }

  forget(): void {
    this.answer = undefined;
    this.asked = '';
  }
}
