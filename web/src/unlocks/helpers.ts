// What the unlock cards and dialogs share: the number and time formats, amounts typed by the user, the
// merging of two unlocks of one coin on one day, the recipient categories the dialogs offer, and the
// choice of rows the Token unlocks card shows. Pure functions, tested without a page.
import { fmtUsd } from '../overview/format';

export const dayMs = 86_400_000;

export interface UnlockAlloc {
  to: string;
  cat: string;
  cat_name: string;
  tokens: number;
  usd: number | null;
}

// One calendar row of "feeds_unlocks".
export interface UnlockRow {
  id: string;
  ts: number;
  name: string;
  coin: string;
  symbol: string;
  tokens: number | null;
  price: number | null;
  usd: number | null;
  pct_circ: number | null;
  insider_pct: number | null;
  allocs: UnlockAlloc[];
  since_pct: number | null;
  url: string;
  slug: string;
  manual: boolean;
  docs: boolean;
}

export interface UnlockSnapshot {
  items: UnlockRow[];
  updated: number;
  ok: boolean;
  note: string;
}

export const unlockCategories: readonly { v: string; l: string }[] = [
  { v: 'insiders', l: 'Team / insiders' },
  { v: 'privateSale', l: 'Investors' },
  { v: 'publicSale', l: 'Public sale' },
  { v: 'ecosystem', l: 'Community / ecosystem' },
  { v: 'noncirculating', l: 'Foundation / treasury' },
  { v: 'airdrop', l: 'Airdrop' },
  { v: 'staking', l: 'Staking' },
  { v: 'farming', l: 'Rewards' },
  { v: 'liquidity', l: 'Liquidity' },
  { v: 'Uncategorized', l: 'Other' },
];

export const categoryLabel = new Map(unlockCategories.map((c) => [c.v, c.l]));

export function fmtAmount(n: number): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(2)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(2)}M`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  return n.toFixed(0);
}

export function fmtUsdShort(n: number): string {
  if (n >= 1e9) return `$${(n / 1e9).toFixed(2)}B`;
  if (n >= 1e6) return `$${(n / 1e6).toFixed(1)}M`;
  if (n >= 1e3) return `$${(n / 1e3).toFixed(0)}K`;
  return `$${n.toFixed(0)}`;
}

// The dollar value of an unlock, or null when it is not known: a coin without a price (no perpetual
// and none stored) answers 0, which must not read as "worth $0".
export function knownUsd(r: Pick<UnlockRow, 'usd' | 'price'>): number | null {
  return r.usd !== null && r.usd !== undefined && Number.isFinite(r.usd) && (r.price ?? 0) > 0 ? r.usd : null;
}

export function fmtCircPct(p: number): string {
  return p < 0.01 ? '<0.01%' : `${p.toFixed(2)}%`;
}

export function circPctClass(p: number): string {
  if (p >= 5) return 'ul-p-hi';
  if (p >= 1) return 'ul-p-mid';
  return '';
}

// YYYY-MM-DD in the zone (the browser's own without one); the UTC date when the zone is unusable.
export function dayKey(ms: number, zone?: string): string {
  try {
    return new Date(ms).toLocaleDateString('en-CA', { timeZone: zone });
  } catch {
    return new Date(ms).toISOString().slice(0, 10);
  }
}

export function fmtCountdown(ms: number, now = Date.now()): string {
  const d = ms - now;
  const a = Math.abs(d);
  const minutes = Math.floor(a / 60_000);
  const hours = Math.floor(a / 3_600_000);
  const days = Math.floor(a / dayMs);
  let text: string;
  if (hours < 1) text = `${Math.max(1, minutes)}m`;
  else if (days >= 1) text = `${days}d ${hours % 24}h`;
  else text = `${hours}h ${minutes % 60}m`;
  return d >= 0 ? `in ${text}` : `${text} ago`;
}

// "169.86M", "1,200,000", "2.5 b", ".5k"; anything else (and a suffixed 0) is not a number.
export function parseAmount(text: string): number {
  const s = text.trim().replace(/[,_\s]/g, '');
  const m = /^(\d*(?:\.\d+)?)([kmbKMB]?)$/.exec(s);
  if (!m || m[1] === '' || m[1] === undefined) return Number.NaN;
  const base = Number(m[1]);
  const suffix = (m[2] ?? '').toLowerCase();
  if (!suffix) return base;
  const value = base * (suffix === 'k' ? 1e3 : suffix === 'm' ? 1e6 : 1e9);
  return value === 0 ? Number.NaN : value;
}

// Two unlocks of one coin and name on one day as one row.
export function mergeRows(a: UnlockRow, b: UnlockRow): UnlockRow {
  const ta = a.tokens ?? 0;
  const tb = b.tokens ?? 0;
  const tokens = ta + tb;
  const pct =
    a.pct_circ !== null && b.pct_circ !== null ? a.pct_circ + b.pct_circ : (a.pct_circ ?? b.pct_circ ?? null);
  const ins =
    tokens > 0 && (a.insider_pct !== null || b.insider_pct !== null)
      ? ((a.insider_pct ?? 0) * ta + (b.insider_pct ?? 0) * tb) / tokens
      : (a.insider_pct ?? b.insider_pct);
  return {
    ...a,
    ts: Math.min(a.ts, b.ts),
    tokens,
    usd: (a.usd ?? 0) + (b.usd ?? 0),
    pct_circ: pct,
    insider_pct: ins,
    allocs: [...a.allocs, ...b.allocs],
  };
}

// The recipients of a row by name, largest first.
export interface RecipientGroup {
  name: string;
  tokens: number;
  insider: boolean;
}
export function recipientGroups(row: UnlockRow): RecipientGroup[] {
  const groups = new Map<string, RecipientGroup>();
  for (const a of row.allocs) {
    const name = a.to || a.cat_name || 'Other';
    const g = groups.get(name) ?? { name, tokens: 0, insider: false };
    g.tokens += a.tokens;
    if (a.cat === 'insiders' || a.cat === 'privateSale') g.insider = true;
    groups.set(name, g);
  }
  return [...groups.values()].sort((x, y) => y.tokens - x.tokens);
}

// The card's settings with their defaults.
export interface UnlockCardSettings {
  uWin: number;
  uPast: boolean;
  uBig2: boolean;
  uBinance: boolean;
  uBigPct: number;
  uBigMin: number;
  uMin: number;
}
export const UNLOCK_DEFAULTS: UnlockCardSettings = {
  uWin: 7,
  uPast: false,
  uBig2: true,
  uBinance: true,
  uBigPct: 1,
  uBigMin: 1_000_000,
  uMin: 0,
};

export function isBig(row: UnlockRow, s: UnlockCardSettings): boolean {
  return (row.pct_circ ?? 0) >= s.uBigPct && (row.usd ?? 0) >= s.uBigMin;
}

// The search text as the card reads it: trimmed, lower case, without a leading "$".
export function searchQuery(text: string): string {
  return text.trim().toLowerCase().replace(/^\$/, '');
}

export function matchesQuery(row: UnlockRow, q: string): boolean {
  if (row.coin.toLowerCase().startsWith(q) || row.symbol.toLowerCase().startsWith(q)) return true;
  return row.name
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .some((w) => w !== '' && w.startsWith(q));
}

export interface UnlockDay {
  key: string;
  usd: number;
  rows: UnlockRow[];
}

export interface UnlockSelection {
  days: UnlockDay[];
  rows: number;
  usd: number;
  big: number;
  summary: string;
  empty: string;
}

// What the card lists for a snapshot, its settings, the typed search and the time.
export function selectRows(snap: UnlockSnapshot | null, s: UnlockCardSettings, search: string, now: number, zone?: string): UnlockSelection {
  const items = snap?.items ?? [];
  const q = searchQuery(search);
  const side = s.uPast ? 'past' : 'upcoming';
  const onSide = (r: UnlockRow) => (s.uPast ? r.ts <= now : r.ts > now);
  let rows: UnlockRow[];
  if (q) {
    rows = items.filter((r) => onSide(r) && matchesQuery(r, q));
  } else {
    const win = s.uWin * dayMs;
    rows = items.filter((r) => (s.uPast ? now - win <= r.ts && r.ts <= now : now < r.ts && r.ts <= now + win));
    rows = rows.filter((r) => (r.usd ?? 0) >= s.uMin);
    if (s.uBig2) rows = rows.filter((r) => isBig(r, s));
    if (s.uBinance) rows = rows.filter((r) => r.symbol !== '');
  }
  rows.sort((a, b) => (s.uPast ? b.ts - a.ts : a.ts - b.ts));
  const days: UnlockDay[] = [];
  const byKey = new Map<string, UnlockDay>();
  for (const r of rows) {
    const key = dayKey(r.ts, zone);
    let day = byKey.get(key);
    if (!day) {
      day = { key, usd: 0, rows: [] };
      byKey.set(key, day);
      days.push(day);
    }
    const same = day.rows.findIndex((x) => x.coin === r.coin && x.name === r.name);
    if (same >= 0) day.rows[same] = mergeRows(day.rows[same]!, r);
    else day.rows.push(r);
  }
  let count = 0;
  let usd = 0;
  let big = 0;
  for (const day of days) {
    day.rows.sort((a, b) => (s.uPast ? b.ts - a.ts : a.ts - b.ts));
    for (const r of day.rows) {
      count++;
      day.usd += r.usd ?? 0;
      if (isBig(r, s)) big++;
    }
    usd += day.usd;
  }
  let summary = '';
  if (count > 0) {
    summary = `${count} unlock${count > 1 ? 's' : ''} · ${fmtUsd(usd)} · ${big} big`;
    if (q) summary += ` · all ${side} unlocks of "${search.trim()}", filters off`;
  }
  let empty = '';
  if (count === 0) {
    if (q) empty = `No ${side} unlocks for "${search.trim()}" (try ${s.uPast ? 'Upcoming' : 'Past'}, or the Past unlocks widget for the full history)`;
    else if (items.length) empty = 'No unlocks match the filters';
    else if (snap?.ok) empty = 'No unlocks in this window';
    else empty = `Loading DefiLlama's unlock data… (${snap?.note ?? ''})`;
  }
  return { days, rows: count, usd, big, summary, empty };
}

// The Your unlocks form as typed.
export interface RecipientInput {
  name: string;
  cat: string;
  share: string;
}
export interface UnlockForm {
  ticker: string;
  name: string;
  date: string; // YYYY-MM-DD
  time: string; // HH:MM
  tokens: string;
  circ: string;
  recipients: RecipientInput[];
}

// The user's entry as the manual commands exchange it, and as the Your unlocks form builds it.
export interface ManualAlloc {
  to: string;
  cat: string;
  tokens: number;
}
export interface ManualEntry {
  id: string;
  coin: string;
  name: string;
  ts: number;
  tokens: number;
  circ: number;
  allocs: ManualAlloc[];
}

// "12,5 %" -> 12.5; anything that is not a plain decimal number -> NaN.
export function parseShare(text: string): number {
  const s = text.replace('%', '').trim().replace(',', '.');
  return /^\d*(?:\.\d+)?$/.test(s) && s !== '' ? Number(s) : Number.NaN;
}

// The entry the form describes, or the message that stops the save.
export function entryFromForm(f: UnlockForm, id: string): { entry: ManualEntry } | { error: string } {
  const tokens = parseAmount(f.tokens);
  const circ = f.circ.trim() === '' ? 0 : parseAmount(f.circ);
  if (!f.ticker.trim()) return { error: 'Enter the ticker' };
  if (!f.date) return { error: 'Pick the unlock date' };
  if (!(tokens > 0)) return { error: 'Enter the token amount, e.g. 169.86M' };
  if (!(circ >= 0)) return { error: 'Circulating supply: a number like 255M, or leave it empty' };
  const ts = Date.parse(`${f.date}T${f.time || '00:00'}:00Z`);
  if (!Number.isFinite(ts)) return { error: 'Pick the unlock date' };
  const allocs: ManualAlloc[] = [];
  for (const r of f.recipients) {
    if (!r.name.trim() && !r.share.trim()) continue;
    const share = parseShare(r.share);
    if (!(share > 0 && share <= 100)) {
      const who = r.name || categoryLabel.get(r.cat) || r.cat;
      return { error: `Recipient "${who}": give its share of the unlock in %` };
    }
    allocs.push({ to: r.name.trim(), cat: r.cat, tokens: (tokens * share) / 100 });
  }
  return { entry: { id, coin: f.ticker, name: f.name, ts, tokens, circ, allocs } };
}

// "$ allo " -> "ALLO": the ticker as the messages name it.
export function tickerText(typed: string): string {
  return typed.trim().replace(/^\$+/, '').toUpperCase();
}
