// The busy indicator: long trainer calls raise a counter; the progress line appears only when one
// runs longer than 600 ms, or at once when the backend reports progress for it.

export interface ProgressView {
  show(): void;
  // Hides the line, empties its bar and resets its text.
  hide(): void;
  set(percent: number, text: string): void;
}

export interface FetchProgress {
  label?: unknown;
  done?: unknown;
  total?: unknown;
}

export const SHOW_AFTER_MS = 600;

export function progressPercent(done: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(done)) return 0;
  return Math.min(100, (done / total) * 100);
}

export class BusyIndicator {
  private count = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly view: ProgressView) {}

  get busy(): boolean {
    return this.count > 0;
  }

  // Counts the call while it runs and answers its result.
  async track<T>(call: Promise<T>): Promise<T> {
    this.raise();
    try {
      return await call;
    } finally {
      this.lower();
    }
  }

  raise(): void {
    this.count++;
    if (this.count === 1) {
      this.timer = setTimeout(() => {
        this.timer = undefined;
        if (this.count > 0) this.view.show();
      }, SHOW_AFTER_MS);
    }
  }

  lower(): void {
    if (this.count === 0) return;
    this.count--;
    if (this.count > 0) return;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.view.hide();
  }

  // A "bt-fetch-progress" event; ignored while nothing busy runs.
  progress(p: FetchProgress): void {
    if (this.count === 0) return;
    const pct = progressPercent(Number(p.done), Number(p.total));
    this.view.set(pct, `${String(p.label ?? 'Loading')}… ${pct.toFixed(0)}%`);
    this.view.show();
  }
}
