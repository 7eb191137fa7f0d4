// What the range-driven loaders decide without touching the page: the cache key, the covers and
// the spans they ask for, the bars a history fill is for, and bounded repeat loops.

export type Span = [number, number];

export function fpKeyOf(symbol: string, tfMin: number, groupTicks: number, mask: number): string {
  return `${symbol}|${tfMin}|${groupTicks}|${mask}`;
}

export function covers(cover: Span | undefined, span: Span): boolean {
  return cover !== undefined && cover[0] <= span[0] && cover[1] >= span[1];
}

// The span widened by `fraction` of its length on each side.
export function widen(span: Span, fraction: number): Span {
  const d = (span[1] - span[0]) * fraction;
  return [Math.floor(span[0] - d), Math.ceil(span[1] + d)];
}

const THREE_DAYS_MS = 259_200_000;

// The range of recent visible bars (ended within three days) that have no footprint cells, or null.
export function missingHistory(
  visibleOpensMs: readonly number[],
  tfMs: number,
  nowMs: number,
  hasCells: (openMs: number) => boolean,
): Span | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const t of visibleOpensMs) {
    if (t + tfMs < nowMs - THREE_DAYS_MS || hasCells(t)) continue;
    lo = Math.min(lo, t);
    hi = Math.max(hi, t + tfMs);
  }
  return lo === Infinity ? null : [lo, hi];
}

// Whether a history fill asks for the next slice: only while older trades remain and the last slice
// made progress (a stalled slice means the venue budget allows nothing now; asking again at once would
// repeat the same empty slice).
export function historyGoesOn(reply: unknown): boolean {
  const r = reply as { remaining?: unknown; stalled?: unknown } | null | undefined;
  return r?.remaining === true && r?.stalled !== true;
}

// Calls `step` until it answers false (nothing remaining), it throws, `alive` says stop, or `max`
// rounds ran; waits `pauseMs` between rounds. Answers the rounds run.
export async function repeatSteps(
  step: () => Promise<boolean>,
  opts: { max: number; pauseMs: number; alive: () => boolean; sleep?: (ms: number) => Promise<void> },
): Promise<number> {
  const sleep = opts.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  let rounds = 0;
  while (rounds < opts.max && opts.alive()) {
    rounds++;
    const more = await step();
    if (!more) break;
    if (rounds < opts.max) await sleep(opts.pauseMs);
  }
  return rounds;
}
