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
