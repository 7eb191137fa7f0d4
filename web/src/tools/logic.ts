// The tool pages' rules without the page: the trait choice, the ticker box, the progress texts and the
// scan table's cells. Pure functions, tested on their own.
import { fmtPct, missing } from '../kit/money';

export const TRAITS = ['funding', 'divergence', 'volume_median'] as const;
export type Trait = (typeof TRAITS)[number];
export const TRAIT_LABELS: Record<Trait, string> = { funding: 'Funding', divergence: 'Divergence', volume_median: 'Volume median' };
export const VOLUMES: readonly [string, number][] = [['Any', 0], ['$1M+', 1e6], ['$5M+', 5e6], ['$20M+', 2e7]];

const isTrait = (x: unknown): x is Trait => typeof x === 'string' && (TRAITS as readonly string[]).includes(x);

// The saved traits: unknown names dropped, all three when nothing is left.
export function restoreModes(saved: unknown): Set<Trait> {
  const got = new Set<Trait>(Array.isArray(saved) ? saved.filter(isTrait) : []);
  return got.size ? got : new Set(TRAITS);
}

// A click on a trait chip: the last lit trait cannot be cleared.
export function toggleTrait(selected: Set<Trait>, t: Trait): Set<Trait> {
  const next = new Set(selected);
  if (next.has(t)) {
    if (next.size > 1) next.delete(t);
  } else {
    next.add(t);
  }
  return next;
}

export function restoreMinVol(saved: unknown): number {
  return typeof saved === 'number' && Number.isFinite(saved) && saved >= 0 ? saved : 5e6;
}

// The ticker box: split at runs of commas and white space, each entry trimmed and without a trailing
// "USDT" in any case; empty entries dropped.
export function splitTickers(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((t) => t.trim().replace(/usdt$/i, ''))
    .filter((t) => t.length > 0);
}

export const tickerOf = (symbol: string): string => (symbol.endsWith('USDT') ? symbol.slice(0, -4) : symbol);

export interface Progress {
  done?: number;
  total?: number;
  current?: string;
  // The job stands still for the request budget (for about wait_s seconds, when known).
  waiting?: boolean;
  wait_s?: number;
}

const count = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

// Why a job stands still: "" while it does not.
export function budgetWait(p: Progress | undefined): string {
  if (p?.waiting !== true) return '';
  const s = count(p.wait_s);
  return s > 0 ? `waiting for Binance's request budget, about ${s} s` : "waiting for Binance's request budget";
}

const withWait = (text: string, p: Progress | undefined) => {
  const wait = budgetWait(p);
  return wait ? `${text} · ${wait}` : text;
};

export function scanProgress(p: Progress | undefined, found: number): { text: string; pct: number } {
  const done = count(p?.done);
  const total = count(p?.total);
  if (!total) return { text: withWait('Loading symbol list…', p), pct: 0 };
  return { text: withWait(`Scanning ${done}/${total} symbols… ${found} flagged`, p), pct: (done / total) * 100 };
}

export function analysisProgress(p: Progress | undefined): { text: string; pct: number } {
  const done = count(p?.done);
  const total = count(p?.total);
  const current = typeof p?.current === 'string' ? p.current.toUpperCase() : '';
  return { text: withWait(`Analyzing ${current} (${Math.min(done + 1, total)}/${total})…`, p), pct: total ? (done / total) * 100 : 0 };
}

// The note under the scan table: how many were flagged, and whether the list is complete.
export function scanNote(count: number, state: 'running' | 'done' | 'cancelled', traits: string): string {
  if (state === 'cancelled') return `${count} symbol(s) flagged before the scan was cancelled · partial: the rest were not checked · scanning for: ${traits}`;
  return `${count} symbol(s) flagged${state === 'running' ? ' so far' : ''} · scanning for: ${traits}`;
}

// The stress pill's text and the line beside it: the score with what it was built from, or why
// there is none.
export interface StressInputs {
  used?: number;
  total?: number;
  missing?: unknown[];
}
export function stressText(score: number | null, label: unknown, inputs: StressInputs | undefined): { pill: string; note: string } {
  const used = count(inputs?.used);
  const total = count(inputs?.total) || 6;
  const missingNames = Array.isArray(inputs?.missing) ? inputs.missing.map(String) : [];
  if (score === null) {
    return { pill: 'Stress score unavailable', note: `No score: only ${used} of ${total} inputs loaded${missingNames.length ? ` (missing: ${missingNames.join(', ')})` : ''}` };
  }
  const pill = `Stress score ${score}/100 · ${typeof label === 'string' ? label : ''}`;
  return { pill, note: missingNames.length ? `partial ${used}/${total} · missing: ${missingNames.join(', ')}` : '' };
}

// The Funding cell: the rate as a percent with 4 decimals; red above 0, green at 0 and below.
export function fundingCell(rate: number | null | undefined): { text: string; cls: string } {
  if (missing(rate)) return { text: 'N/A', cls: '' };
  return { text: fmtPct(rate * 100, 4), cls: rate > 0 ? 'tl-down' : 'tl-up' };
}

// "Some fields unavailable: a; b; c; d…" (at most four warnings).
export function warningsNote(warnings: readonly string[]): string {
  return `Some fields unavailable: ${warnings.slice(0, 4).join('; ')}${warnings.length > 4 ? '…' : ''}`;
}

// The stress score's colour variable.
export function scoreColor(score: number): string {
  if (score >= 75) return 'var(--down)';
  if (score >= 50) return 'var(--poc)';
  if (score >= 25) return 'var(--accent)';
  return 'var(--up)';
}

export const isFinal = (state: unknown): boolean => state === 'done' || state === 'cancelled' || state === 'error';
