// Footprint row sizes: the tab's fixed size or the automatic one kept readable at the zoom level.

// 1, 2, 5, 10, 20, 50, … , 5,000,000.
export const ROW_SERIES: readonly number[] = (() => {
  const out: number[] = [];
  for (let p = 1; p <= 1_000_000; p *= 10) out.push(p, 2 * p, 5 * p);
  return out;
})();

const MIN_ROW_PX = 9;
const MAX_ROW_PX = 40;
const TARGET_ROW_PX = 11;

// The row size in ticks: the tab's `groupMult` rounded (at least 1) when it is above 0, else the
// automatic size.
export function groupTicksOf(groupMult: unknown, autoG: number): number {
  const g = typeof groupMult === 'number' && Number.isFinite(groupMult) ? groupMult : 0;
  return g > 0 ? Math.max(1, Math.round(g)) : autoG;
}

// The automatic row size for `pxPerTick` pixels per tick: kept while its rows are 9 to 40 px high,
// else the first 1-2-5 size of at least 11 px rows (1 when none is large enough).
export function nextAutoGroup(pxPerTick: number, autoG: number): number {
  const row = pxPerTick * autoG;
  if (row >= MIN_ROW_PX && row <= MAX_ROW_PX) return autoG;
  const target = TARGET_ROW_PX / Math.max(pxPerTick, 0.000001);
  return ROW_SERIES.find((g) => g >= target) ?? 1;
}
