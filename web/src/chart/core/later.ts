// One-shot timers owned by a chart object: each runs only while its owner is alive, and the owner
// cancels whatever is still pending when it is destroyed.
export class Timers {
  private readonly pending = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly alive: () => boolean) {}

  // Runs fn after ms unless the owner died in the meantime.
  later(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.pending.delete(t);
      if (this.alive()) fn();
    }, ms);
    this.pending.add(t);
  }

  clear(): void {
    for (const t of this.pending) clearTimeout(t);
    this.pending.clear();
  }
}

// A call put off until the calls stop coming, `delayMs` after the last one, yet never more than
// `maxWaitMs` after the first one it has not run for: a stream of calls every few hundred
// milliseconds (a busy market's live events) would otherwise put it off for good.
export class Settle {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private first = 0;

  constructor(
    private readonly delayMs: number,
    private readonly maxWaitMs: number,
    private readonly fn: () => void,
    private readonly now: () => number = () => Date.now(),
  ) {}

  poke(): void {
    const now = this.now();
    if (this.timer === undefined) this.first = now;
    else clearTimeout(this.timer);
    const wait = Math.max(0, Math.min(this.delayMs, this.first + this.maxWaitMs - now));
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.fn();
    }, wait);
  }

  cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
