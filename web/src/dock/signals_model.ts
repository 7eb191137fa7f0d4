// The Footprint signals list: which of the chart's signals it lists, their columns and the sort.
// Pure; signals_list.ts draws it.
import type { Signal } from '../chart/studies/signals';

export const NEWEST_MARKERS = 20;

export const SIGNAL_COLUMNS: readonly { key: SortKey; label: string }[] = [
  { key: 'kind', label: 'Signal' },
  { key: 'side', label: 'Side' },
  { key: 'price', label: 'Price' },
  { key: 'dist', label: 'Dist' },
  { key: 'age', label: 'Age' },
  { key: 'tests', label: 'T' },
  { key: 'strength', label: 'Str' },
];

export type SortKey = 'kind' | 'side' | 'price' | 'dist' | 'age' | 'tests' | 'strength';

export interface Entry {
  s: Signal;
  kind: string;
  side: string;
  price: number;
  dist: number;
  age: number;
  tests: number | null;
  strength: number;
  badges: string;
}

export interface EntryContext {
  last: number;
  lastBarMs: number;
  tfMs: number;
  mid(s: Signal): number;
  badges(s: Signal): string[];
}

// The active or tested levels and the newest markers.
export function signalEntries(list: readonly Signal[], c: EntryContext): Entry[] {
  const levels = list.filter((s) => s.is_level && (s.status === 'active' || s.status === 'tested'));
  const markers = list
    .filter((s) => !s.is_level)
    .sort((a, b) => b.bar_t - a.bar_t)
    .slice(0, NEWEST_MARKERS);
  const last = c.last || 1;
  return [...levels, ...markers].map((s) => {
    const price = c.mid(s);
    return {
      s,
      kind: s.kind,
      side: s.side,
      price,
      dist: ((price - last) / last) * 100,
      age: Math.max(0, Math.round((c.lastBarMs - s.bar_t) / (c.tfMs || 1))),
      tests: s.is_level ? (typeof s.tests === 'number' ? s.tests : 0) : null,
      strength: typeof s.strength === 'number' ? s.strength : 0,
      badges: c.badges(s).join(' · '),
    };
  });
}

function sortValue(e: Entry, key: SortKey): number | string {
  switch (key) {
    case 'dist':
      return Math.abs(e.dist);
    case 'tests':
      return e.tests ?? -1;
    default:
      return e[key];
  }
}

// A stable sort, ascending (dir 1) or descending (dir −1).
export function sortEntries(entries: readonly Entry[], key: SortKey, dir: 1 | -1): Entry[] {
  return [...entries].sort((a, b) => {
    const va = sortValue(a, key);
    const vb = sortValue(b, key);
    const d = typeof va === 'number' && typeof vb === 'number' ? va - vb : String(va).localeCompare(String(vb));
    return d * dir;
  });
}

export function headerLabel(label: string, key: SortKey, cur: SortKey, dir: 1 | -1): string {
  return key === cur ? `${label}${dir === 1 ? ' ▲' : ' ▼'}` : label;
}

export function distText(dist: number): string {
  return `${dist >= 0 ? '+' : ''}${dist.toFixed(2)}%`;
}

export const SIGNALS_HINT = 'Add “Footprint Signals” from Indicators to see detections here.';
