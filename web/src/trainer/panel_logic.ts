// The data panel's pure parts: the stress colour steps, the quality tooltips, the flag texts and
// the geometry of the two mini charts, and the controller that never runs two loads at once.

export type Quality = 'exact' | 'derived' | 'approx' | 'missing';

const QUALITY_NOTES: Record<Quality, string> = {
  exact: 'Exchange data as it stood at the cursor',
  derived: 'Computed from exchange data at the cursor',
  approx: 'Best available reconstruction, not exact',
  missing: 'Not available for this time. Left empty, never filled with a current value',
};

export function qualityTitle(quality: string, note?: string | null): string {
  return `${quality}: ${note || QUALITY_NOTES[quality as Quality] || ''}`;
}

// The theme colour of a stress score: dim without one, then steps at 25, 50 and 75.
export function scoreColor(score: number | null | undefined): 'dim' | 'down' | 'poc' | 'accent' | 'up' {
  if (score === null || score === undefined || !Number.isFinite(score)) return 'dim';
  if (score >= 75) return 'down';
  if (score >= 50) return 'poc';
  if (score >= 25) return 'accent';
  return 'up';
}

// Flags come with a leading pictograph (and its joiners and a blank); the panel marks severity itself.
export function flagText(text: string): string {
  return text.replace(/^[\p{Extended_Pictographic}\p{Emoji_Presentation}\u200d\ufe0f\u20e3]+\s*/u, '');
}

export function warningsText(warnings: readonly string[]): string {
  if (!warnings.length) return '';
  return `Some fields unavailable: ${warnings.slice(0, 4).join('; ')}${warnings.length > 4 ? '…' : ''}`;
}

// A failed download explains the gaps the rebuild reports after it, so the failures are shown first
// and whole; the rebuild's own notes fold behind them.
export const FETCH_FAILED = 'fetch failed: ';
export function warningParts(warnings: readonly string[]): { failures: string[]; rest: string } {
  const failures = warnings.filter((w) => w.startsWith(FETCH_FAILED));
  return { failures, rest: warningsText(warnings.filter((w) => !w.startsWith(FETCH_FAILED))) };
}

// How long a load may go unanswered before the panel says it cannot load (yet).
export const SLOW_LOAD_MS = 5000;
export const SLOW_LOAD_TEXT = "Can't load the metrics for this cursor yet: the history download is not answering (slow or no network). Still trying…";

// --- mini charts: 360 × 84 units ---
export const MINI = { w: 360, h: 84, left: 38, right: 4, top: 6, bottom: 14 };
const plotW = MINI.w - MINI.left - MINI.right;
const plotH = MINI.h - MINI.top - MINI.bottom;

export interface FundingBar {
  x: number;
  y: number;
  w: number;
  h: number;
  up: boolean;
  time: number;
  pct: number;
}

export function fundingGeometry(points: readonly [number, number][]): { scale: number; zeroY: number; bars: FundingBar[] } | null {
  if (!points.length) return null;
  const scale = Math.max(0.01, ...points.map(([, v]) => Math.abs(v)));
  const y = (v: number) => MINI.top + plotH * (0.5 - v / (2 * scale));
  const zeroY = y(0);
  const slot = plotW / points.length;
  const w = Math.max(1, slot - 1);
  const bars = points.map(([time, pct], i) => {
    const top = y(pct);
    const h = Math.max(1, Math.abs(top - zeroY));
    return { x: MINI.left + i * slot, y: pct >= 0 ? zeroY - h : zeroY, w, h, up: pct >= 0, time, pct };
  });
  return { scale, zeroY, bars };
}

export function oiGeometry(points: readonly [number, number][]): { path: [number, number][]; min: number; max: number } | null {
  if (points.length < 2) return null;
  const values = points.map(([, v]) => v);
  const min = Math.min(...values);
  const max = Math.max(...values);
  const range = max - min || 1;
  const path = points.map(([, v], i): [number, number] => [MINI.left + (plotW * i) / (points.length - 1), MINI.top + plotH * (1 - (v - min) / range)]);
  return { path, min, max };
}

export function usdShort(v: number): string {
  return Math.abs(v) >= 1e9 ? `${(v / 1e9).toFixed(2)}B` : `${(v / 1e6).toFixed(1)}M`;
}

// Runs `fn` after `ms`; answers the cancel.
export type Schedule = (fn: () => void, ms: number) => () => void;
const timeout: Schedule = (fn, ms) => {
  const t = setTimeout(fn, ms);
  return () => clearTimeout(t);
};

// One load at a time, at most one more queued behind it, and a throttle on the refreshes that
// stepping asks for. A step the throttle holds back gets a refresh when the interval is over, so the
// panel never stays on an earlier cursor.
export class RefreshGate {
  private inFlight = false;
  private pending = false;
  private lastDone = -Infinity;
  private trailing: (() => void) | null = null;

  constructor(
    private readonly load: () => Promise<void>,
    private readonly now: () => number = () => Date.now(),
    private readonly schedule: Schedule = timeout,
  ) {}

  async refresh(): Promise<void> {
    this.dropTrailing();
    if (this.inFlight) {
      this.pending = true;
      return;
    }
    this.inFlight = true;
    try {
      await this.load();
    } finally {
      this.inFlight = false;
      this.lastDone = this.now();
      if (this.pending) {
        this.pending = false;
        void this.refresh();
      }
    }
  }

  throttled(intervalMs = 1200): void {
    const wait = this.lastDone + intervalMs - this.now();
    if (wait <= 0) {
      void this.refresh();
      return;
    }
    // One trailing refresh covers every step held back before it.
    if (this.trailing) return;
    this.trailing = this.schedule(() => {
      this.trailing = null;
      void this.refresh();
    }, wait);
  }

  // Forgets what was asked for and not started (a new session replaces the old one).
  cancel(): void {
    this.dropTrailing();
    this.pending = false;
  }

  private dropTrailing(): void {
    this.trailing?.();
    this.trailing = null;
  }
}
