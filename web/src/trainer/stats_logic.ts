// The statistics view's pure parts: number texts, the R histogram and the equity curve geometry.

export interface Bucket {
  lo: number;
  hi: number;
  count: number;
}

export interface Stats {
  count: number;
  win_rate: number | null;
  avg_win_r: number | null;
  avg_loss_r: number | null;
  expectancy_r: number | null;
  total_r: number | null;
  avg_decision_bars: number | null;
  hist: Bucket[];
  equity: number[];
  tp1: { planned: number; hit: number; rate: number | null };
  tp2: { planned: number; hit: number; rate: number | null };
  tp3: { planned: number; hit: number; rate: number | null };
  entry2: { planned: number; fill_rate: number | null; exp_filled: number | null; exp_not_filled: number | null; exp_actual: number | null; exp_without: number | null };
  sl: { stopped: number; then_tp1: number; rate: number | null };
}

export interface StatsReply {
  stats: Stats;
  no_trade: { count: number; missed: number; missed_rate: number | null; avg_best_r: number | null };
  groups: { key: string; count: number; win_rate: number | null; expectancy_r: number | null; total_r: number | null }[];
  options: { modes: string[]; sides: string[]; tfs: string[]; tags: string[] };
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function rText(v: number | null | undefined, decimals = 2): string {
  return finite(v) ? `${v >= 0 ? '+' : ''}${v.toFixed(decimals)}R` : '–';
}

export function rateText(v: number | null | undefined): string {
  return finite(v) ? `${(v * 100).toFixed(0)}%` : '–';
}

export function isEmpty(r: Pick<StatsReply, 'stats' | 'no_trade'>): boolean {
  return (r.stats?.count ?? 0) === 0 && (r.no_trade?.count ?? 0) === 0;
}

const signed1 = (v: number) => `${v >= 0 ? '+' : ''}${v.toFixed(1)}`;

export interface HistBar {
  x: number;
  y: number;
  w: number;
  h: number;
  win: boolean;
  tip: string;
}

// The 460 × 200 histogram: plot from x 30 between y 8 and 174.
export function histogram(buckets: readonly Bucket[]) {
  const n = Math.max(1, buckets.length);
  const w = 424 / n;
  const m = Math.max(1, ...buckets.map((b) => b.count));
  const bars: HistBar[] = buckets.map((b, i) => {
    const top = 8 + 166 * (1 - b.count / m);
    return {
      x: 30 + i * w + 1,
      y: top,
      w: w - 2,
      h: 174 - top,
      win: b.lo >= 0,
      tip: `${signed1(b.lo)}R to ${signed1(b.hi)}R: ${b.count} ${b.count === 1 ? 'trade' : 'trades'}`,
    };
  });
  // The middle line of an odd largest count lies at a half: rounding it would repeat the top label.
  return { w, max: m, bars, zeroX: 30 + 6 * w, grid: [0, m / 2, m].map((v) => ({ y: 8 + 166 * (1 - v / m), label: String(v) })) };
}

// The equity curve: 0, then the cumulative R after each trade.
export function equityCurve(equity: readonly number[]) {
  const points = [0, ...equity];
  let low = Math.min(0, ...points);
  let high = Math.max(0, ...points);
  if (high - low < 1) {
    low -= 0.5;
    high += 0.5;
  }
  const x = (k: number) => 34 + (418 * k) / Math.max(1, points.length - 1);
  const y = (v: number) => 8 + 170 * (1 - (v - low) / (high - low));
  const xy = points.map((v, k): [number, number] => [x(k), y(v)]);
  const radius = points.length < 40 ? 3 : 1.5;
  const dots = points.slice(1).map((v, i) => ({ x: x(i + 1), y: y(v), r: radius, tip: `Trade ${i + 1}: ${rText(v)} cumulative` }));
  const mid = (low + high) / 2;
  return { xy, dots, zeroY: y(0), grid: [low, mid, high].map((v) => ({ y: y(v), label: v.toFixed(1) })) };
}

// A file of an export as a phone is answered it; `text` is null when it stayed on the computer only.
export interface SentFile {
  name: string;
  text: string | null;
}

// A phone's export: the files that came along are downloaded to the phone; the notice names them
// and, apart, any that only the computer has.
export function phoneExport(what: string, note: string, files: readonly SentFile[], download: (name: string, text: string) => void): string {
  const sent = files.filter((f) => typeof f.text === 'string');
  const kept = files.filter((f) => typeof f.text !== 'string');
  for (const f of sent) download(f.name, f.text as string);
  const lines: string[] = [];
  if (sent.length) lines.push(`${what} to this phone's downloads (a copy is in the computer's Downloads folder)${note}:`, ...sent.map((f) => f.name));
  if (kept.length) lines.push(`Not sent to the phone (too large), in the computer's Downloads folder:`, ...kept.map((f) => f.name));
  return lines.join('\n');
}
