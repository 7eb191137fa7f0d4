// The symbol picker's list logic: market records as `list_markets` gives them, market caps by
// ticker, categories, search, sort orders and the footer text. Pure; picker.ts draws it.

export interface MarketEntry {
  symbol: string;
  base: string;
  price: number | null;
  change: number | null;
  volume: number | null;
  trades?: number | null;
  venue: string;
  class: string;
  // The display name of a traditional-asset market, empty for crypto.
  name: string;
  // The market cap (crypto markets only).
  mcap?: number | undefined;
}

export const CATEGORIES: readonly { key: string; label: string; classes: readonly string[] | null }[] = [
  { key: 'all', label: 'All', classes: null },
  { key: 'crypto', label: 'Crypto', classes: ['crypto'] },
  { key: 'commodity', label: 'Commodities', classes: ['commodity'] },
  { key: 'stock', label: 'Stocks', classes: ['stock'] },
  { key: 'etf', label: 'ETFs & indices', classes: ['etf', 'index'] },
  { key: 'other', label: 'FX & pre-IPO', classes: ['fx', 'preipo'] },
];

export const SORTS: readonly { key: string; label: string }[] = [
  { key: 'vol_desc', label: '24H volume · highest' },
  { key: 'vol_asc', label: '24H volume · lowest' },
  { key: 'mc_desc', label: 'Market cap · highest' },
  { key: 'mc_asc', label: 'Market cap · lowest' },
  { key: 'ch_desc', label: '24H change · highest' },
  { key: 'ch_asc', label: '24H change · lowest' },
];
export const DEFAULT_SORT = 'vol_desc';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// The records of a `list_markets` reply; an element without a symbol text is left out.
export function readMarkets(reply: unknown, nameOf: (symbol: string, cls: string) => string): MarketEntry[] {
  if (!Array.isArray(reply)) return [];
  const out: MarketEntry[] = [];
  for (const r of reply) {
    if (typeof r !== 'object' || r === null) continue;
    const m = r as Record<string, unknown>;
    const symbol = text(m.symbol);
    if (!symbol) continue;
    const cls = text(m.class) || 'crypto';
    out.push({
      symbol,
      base: typeof m.base === 'string' ? m.base : symbol.replace(/(USDT)+$/, ''),
      price: num(m.price),
      change: num(m.change),
      volume: num(m.volume),
      trades: num(m.trades),
      venue: text(m.venue),
      class: cls,
      name: nameOf(symbol, cls),
    });
  }
  return out;
}

// The ticker a market cap is listed under: a contract on 1000 units of a coin is the coin.
export function capTicker(base: string): string {
  const up = base.toUpperCase();
  for (const prefix of ['1000000', '10000', '1000', '1M']) {
    if (up.startsWith(prefix) && /^[A-Z]/.test(up.slice(prefix.length))) return up.slice(prefix.length);
  }
  return up;
}

export function capOf(entry: Pick<MarketEntry, 'base' | 'class'>, caps: Readonly<Record<string, unknown>>): number | undefined {
  if (entry.class !== 'crypto') return undefined;
  const v = caps[capTicker(entry.base)];
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

// The search text as the list compares it: trimmed, in capitals, its first "/" removed.
export function pickerQuery(search: string): string {
  return search.trim().toUpperCase().replace('/', '');
}

export function categoryAdmits(cat: string, cls: string): boolean {
  const c = CATEGORIES.find((x) => x.key === cat);
  return !c || c.classes === null || c.classes.includes(cls || 'crypto');
}

function orderValue(e: MarketEntry, sort: string): number {
  const desc = sort.endsWith('_desc');
  if (sort.startsWith('mc')) return e.mcap ?? (desc ? -1 : Infinity);
  if (sort.startsWith('ch')) return e.change ?? 0;
  return e.volume ?? 0;
}

// The entries the category and the query keep, in picker order: favourites first, then (with a
// query) the markets whose base starts with it, then by the chosen order.
export function filterAndSort(
  entries: readonly MarketEntry[],
  opts: { query: string; category: string; sort: string; favs: ReadonlySet<string> },
): MarketEntry[] {
  const q = opts.query;
  const kept = entries.filter(
    (e) =>
      categoryAdmits(opts.category, e.class) &&
      (!q || e.symbol.toUpperCase().includes(q) || e.base.toUpperCase().includes(q) || e.name.toUpperCase().includes(q)),
  );
  const desc = opts.sort.endsWith('_desc');
  return kept.sort((a, b) => {
    const fa = opts.favs.has(a.symbol) ? 0 : 1;
    const fb = opts.favs.has(b.symbol) ? 0 : 1;
    if (fa !== fb) return fa - fb;
    if (q) {
      const pa = a.base.toUpperCase().startsWith(q) ? 0 : 1;
      const pb = b.base.toUpperCase().startsWith(q) ? 0 : 1;
      if (pa !== pb) return pa - pb;
    }
    const va = orderValue(a, opts.sort);
    const vb = orderValue(b, opts.sort);
    if (va === vb) return 0;
    return desc ? (vb > va ? 1 : -1) : va > vb ? 1 : -1;
  });
}

export function footerText(o: { kept: number; all: number; window: number; capsLoading: boolean; listed?: boolean }): string {
  if (o.listed === false) return 'loading…';
  let s = `${Math.min(o.window, o.kept)} of ${o.kept} shown`;
  if (o.kept < o.all) s += ` (${o.all} markets)`;
  if (o.kept > o.window) s += ' · scroll for more';
  if (o.capsLoading) s += ' · loading market caps…';
  return s;
}

// The symbol Enter opens when the list is empty: the query, with "USDT" added to a bare ticker.
export function typedSymbol(query: string): string | null {
  if (!query) return null;
  return /(USDT|USDC|USD|BUSD)$/.test(query) ? query : `${query}USDT`;
}

// One decimal from 1,000 up, three from 1 up, three significant digits below 1.
export function pickerPrice(p: number | null): string {
  if (p === null) return '—';
  const a = Math.abs(p);
  if (a >= 1000) return p.toFixed(1);
  if (a >= 1) return p.toFixed(3);
  if (p === 0) return '0';
  return p.toPrecision(3);
}

export function changeText(c: number | null): string {
  if (c === null) return '—';
  return `${c > 0 ? '+' : ''}${c.toFixed(2)}%`;
}
