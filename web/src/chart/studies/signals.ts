// The footprint-signal layer of a chart view: fetches the signals of the visible range, polls the
// live ones once a second while the page is visible, filters them by kind and strength, and draws
// zones, level lines, labels and lettered markers in the overlay's pass. Replies for an older
// request key are dropped before they touch the state.
import { cssColor } from '../../state';
import { rgba } from '../../kit';
import { srcName } from '../../venues';
import type { Bar } from '../core/bars';
import { median } from '../core/geometry';
import type { LiqRow } from './flow';
import { priceMapper } from '../core/price_map';
import { ensureSo, soNum, soText, type StudyOptions } from './options';

export interface Signal {
  id: string | number;
  kind: string;
  side: string;
  bar_t: number;
  row_lo?: number;
  row_hi?: number;
  price_lo: number;
  price_hi: number;
  is_level: boolean;
  status?: string;
  tests?: number;
  end_t: number | null;
  strength: number;
  confirmed?: boolean;
  provisional?: boolean;
  strong?: boolean;
  vol?: number;
  ratio?: number;
  venue_top?: [number, number] | null;
}

export interface SignalsApi {
  footprintSignals(symbol: string, tfMin: number, from: number, to: number, group: number, mask: number, cfg?: unknown): Promise<unknown>;
  footprintSignalsLive(symbol: string, tfMin: number, group: number, mask: number, cfg?: unknown): Promise<unknown>;
}

export interface SignalsHost {
  readonly ws: { symbol: string; tfMin: number; mask: number; signals?: unknown; studyHidden?: unknown; so?: unknown };
  readonly candles: readonly Bar[];
  readonly destroyed: boolean;
  readonly subMinute: boolean;
  readonly tick: number;
  readonly tfMs: number;
  readonly groupTicks: number;
  visibleBars(): Bar[];
  plotSize(): { width: number; height: number };
  barSpacing(): number;
  timeToX(ms: number): number | null;
  priceToY(price: number): number | null;
  logScale(): boolean;
  setStudyVal(key: string, text: string): void;
  redrawOverlay(): void;
}

export const SIGNAL_KINDS: Record<string, { label: string; flag: string; short: string }> = {
  stacked_imbalance: { label: 'Stacked imbalance', flag: 'sigStacked', short: 'STACK' },
  absorption: { label: 'Absorption', flag: 'sigAbsorption', short: 'ABS' },
  unfinished_auction: { label: 'Unfinished auction', flag: 'sigUa', short: 'UA' },
  naked_poc: { label: 'Naked POC', flag: 'sigNakedPoc', short: 'nPOC' },
  delta_divergence: { label: 'Delta divergence', flag: 'sigDivergence', short: '' },
  exhaustion: { label: 'Exhaustion', flag: 'sigExhaustion', short: '' },
  trapped_poc: { label: 'Trapped POC', flag: 'sigTrappedPoc', short: '' },
};

const COLOR_KEYS: Record<string, string> = {
  stacked_imbalance: 'Stack',
  absorption: 'Abs',
  delta_divergence: 'Div',
  exhaustion: 'Exh',
  unfinished_auction: 'Ua',
  trapped_poc: 'Trap',
  naked_poc: 'Naked',
};

export const NOTICES: Record<string, string> = {
  insufficient_history: 'signals need more history on this TF',
  history_population: 'older bars: Binance perp only',
};

const POLL_MS = 1000;
const LIQ_BADGE_USD = 50_000;
const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

// The automatic row size: the median bar range of the last 100 bars over 25 ticks, up the 1-2-5
// series; 0 with fewer than 5 bars.
export function autoSignalRows(candles: readonly Bar[], tick: number): number {
  if (candles.length < 5 || !(tick > 0)) return 0;
  const ranges = candles
    .slice(-100)
    .map((b) => b.high - b.low)
    .filter(Number.isFinite);
  if (!ranges.length) return 0;
  const ratio = median(ranges) / (tick * 25);
  for (let p = 1; p <= 5e9; p *= 10) for (const m of [1, 2, 5]) if (m * p >= ratio - 1e-9) return m * p;
  return 1;
}

const COUNTS = new Set(['stack_min', 'absorb_max_progress_rows', 'absorb_reject_rows', 'swing_lookback', 'stats_window', 'min_warmup', 'fade_after_bars']);

// The signal engine's configuration from the options, counts rounded.
export function signalConfig(so: StudyOptions): Record<string, number> {
  const pairs: [string, keyof StudyOptions][] = [
    ['imb_ratio', 'sigImbRatio'],
    ['zero_floor', 'sigZeroFloor'],
    ['min_cell_mult', 'sigMinCell'],
    ['stack_min', 'sigStackMin'],
    ['absorb_mult', 'sigAbsorbMult'],
    ['absorb_band', 'sigAbsorbBand'],
    ['absorb_max_progress_rows', 'sigAbsorbProg'],
    ['absorb_reject_rows', 'sigAbsorbReject'],
    ['div_mult', 'sigDivMult'],
    ['swing_lookback', 'sigSwing'],
    ['exhaust_frac', 'sigExhaust'],
    ['ua_min_frac', 'sigUaMin'],
    ['naked_poc_pct', 'sigNakedPct'],
    ['stats_window', 'sigStatsWin'],
    ['min_warmup', 'sigWarmup'],
    ['fade_after_bars', 'sigFade'],
  ];
  const cfg: Record<string, number> = {};
  for (const [name, key] of pairs) {
    const v = soNum(so, key as never);
    cfg[name] = COUNTS.has(name) ? Math.round(v) : v;
  }
  return cfg;
}

// The signals that pass the kind switches and the minimum strength.
export function filterSignals(list: readonly Signal[], so: StudyOptions): Signal[] {
  const min = soNum(so, 'sigMinStrength');
  return list.filter((s) => {
    const k = SIGNAL_KINDS[s.kind];
    if (k && so[k.flag] !== true) return false;
    return typeof s.strength === 'number' && s.strength >= min;
  });
}

// The y offsets of the k-th stacked marker from its anchor (negative: up, for bear).
export function markerOffset(k: number, bear: boolean, so: StudyOptions): number {
  const d = soNum(so, 'sigMarkerGap') + k * (2 * soNum(so, 'sigMarkerR') + 3);
  return bear ? -d : d;
}

function readSignals(v: unknown): Signal[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (s): s is Signal =>
      !!s &&
      typeof s === 'object' &&
      typeof (s as Signal).bar_t === 'number' &&
      Number.isFinite((s as Signal).price_lo) &&
      Number.isFinite((s as Signal).price_hi),
  );
}

export function liveSignature(list: readonly Signal[]): string {
  return list.map((s) => `${s.id}:${s.strength}:${(typeof s.vol === 'number' ? s.vol : 0).toFixed(2)}`).join(',');
}

export class SignalLayer {
  history: Signal[] = [];
  live: Signal[] = [];
  notice = '';
  version = 0;
  autoRows = 0;
  autoKey = '';
  cover: { from: number; to: number } | undefined;
  coverKey = '';
  busy = false;
  again = false;
  liveBusy = false;
  lastGroup = 0;
  liveSig = '';
  private readonly timer: ReturnType<typeof setInterval>;
  private stopped = false;

  constructor(
    private readonly host: SignalsHost,
    private readonly api: SignalsApi,
    private readonly liqRows: () => readonly LiqRow[],
  ) {
    this.timer = setInterval(() => void this.pollLive(), POLL_MS);
  }

  get so(): StudyOptions {
    return ensureSo(this.host.ws);
  }

  get active(): boolean {
    const h = this.host;
    const hidden = typeof h.ws.studyHidden === 'object' && h.ws.studyHidden !== null && (h.ws.studyHidden as Record<string, unknown>).signals === true;
    return !this.stopped && !h.destroyed && h.ws.signals === true && !hidden && !h.subMinute;
  }

  rowSize(): number {
    const h = this.host;
    const rows = this.so.sigRows;
    if (rows === 'chart') return h.groupTicks;
    const n = typeof rows === 'number' ? rows : typeof rows === 'string' && /^\d+$/.test(rows) ? Number(rows) : NaN;
    if (Number.isInteger(n) && n > 0) return n;
    const key = `${h.ws.symbol}|${h.ws.tfMin}`;
    if (key !== this.autoKey || this.autoRows === 0) {
      this.autoKey = key;
      this.autoRows = autoSignalRows(h.candles, h.tick);
    }
    return this.autoRows;
  }

  key(group = this.rowSize()): string {
    const h = this.host;
    return [h.ws.symbol, h.ws.tfMin, group, h.ws.mask >>> 0, JSON.stringify(signalConfig(this.so))].join('|');
  }

  private bump(): void {
    this.version++;
    this.host.redrawOverlay();
  }

  async fetchRange(force = false): Promise<void> {
    const h = this.host;
    if (!this.active || !h.candles.length) return;
    if (this.busy) {
      this.again = true;
      return;
    }
    const group = this.rowSize();
    if (!group) return;
    const bars = h.visibleBars();
    const first = bars[0];
    const last = bars[bars.length - 1];
    if (!first || !last) return;
    const span = { from: first.time * 1000, to: last.time * 1000 + h.tfMs };
    const key = this.key(group);
    if (!force && key === this.coverKey && this.cover && this.cover.from <= span.from && this.cover.to >= span.to) return;
    const half = (span.to - span.from) / 2;
    const from = Math.floor(span.from - half);
    const to = Math.ceil(span.to + half);
    this.busy = true;
    try {
      const reply = (await this.api.footprintSignals(h.ws.symbol, h.ws.tfMin, from, to, group, h.ws.mask >>> 0, signalConfig(this.so))) as {
        signals?: unknown;
        notice?: unknown;
        group?: unknown;
      } | null;
      if (!this.active) return;
      if (key !== this.key()) {
        this.again = true;
        return;
      }
      this.history = readSignals(reply?.signals);
      this.notice = typeof reply?.notice === 'string' ? reply.notice : '';
      this.cover = { from, to };
      this.coverKey = key;
      this.lastGroup = typeof reply?.group === 'number' && reply.group > 0 ? reply.group : group;
      this.setLegend();
      this.bump();
    } catch (e) {
      console.warn('footprint signals', e instanceof Error ? e.message : String(e));
    } finally {
      this.busy = false;
      if (this.again) {
        this.again = false;
        void this.fetchRange();
      }
    }
  }

  private setLegend(): void {
    const n = this.lastGroup;
    const notice = NOTICES[this.notice];
    this.host.setStudyVal('signals', `rows: ${n} ${n === 1 ? 'tick' : 'ticks'}${notice ? ` · ${notice}` : ''}`);
  }

  async pollLive(): Promise<void> {
    if (!this.active || (typeof document !== 'undefined' && document.hidden)) return;
    if (!this.cover) void this.fetchRange();
    if (this.liveBusy) return;
    const h = this.host;
    const group = this.rowSize();
    if (!group) return;
    const key = this.key(group);
    this.liveBusy = true;
    try {
      const reply = (await this.api.footprintSignalsLive(h.ws.symbol, h.ws.tfMin, group, h.ws.mask >>> 0, signalConfig(this.so))) as { live?: unknown } | null;
      if (!this.active || key !== this.key()) return;
      this.live = readSignals(reply?.live);
      const sig = liveSignature(this.live);
      if (sig !== this.liveSig) {
        this.liveSig = sig;
        this.bump();
      }
    } catch (e) {
      console.warn('footprint signals (live)', e instanceof Error ? e.message : String(e));
    } finally {
      this.liveBusy = false;
    }
  }

  refresh(): void {
    this.cover = undefined;
    void this.fetchRange(true);
  }

  onCandleRoll(): void {
    this.live = [];
    this.liveSig = '';
    void this.fetchRange();
  }

  onSettingsChanged(): void {
    this.cover = undefined;
    this.coverKey = '';
    this.live = [];
    this.liveSig = '';
    this.autoRows = 0;
    this.autoKey = '';
    this.bump();
    void this.fetchRange(true);
  }

  list(): Signal[] {
    return filterSignals([...this.history, ...this.live], this.so);
  }

  mid(s: Signal): number {
    return (s.price_lo + s.price_hi) / 2;
  }

  hasLiqBadge(s: Signal): boolean {
    const row = this.lastGroup * this.host.tick;
    const end = s.bar_t + this.host.tfMs;
    for (const [t, , p, , usd] of this.liqRows()) {
      if (usd >= LIQ_BADGE_USD && t >= s.bar_t && t < end && p >= s.price_lo - 2 * row && p <= s.price_hi + 2 * row) return true;
    }
    return false;
  }

  badges(s: Signal): string[] {
    const out: string[] = [];
    if (s.provisional) out.push('forming');
    if (s.confirmed) out.push('confirmed');
    if (s.strong) out.push('strong');
    if (this.hasLiqBadge(s)) out.push('liq');
    const top = s.venue_top;
    if (Array.isArray(top) && typeof top[0] === 'number' && typeof top[1] === 'number') out.push(`${srcName(top[0])} ${Math.round(top[1] * 100)}%`);
    return out;
  }

  colorOf(s: Signal): string {
    const so = this.so;
    const bull = s.side === 'bull';
    const part = COLOR_KEYS[s.kind];
    const own = part ? so[`sigC${part}${bull ? 'Bull' : 'Bear'}`] : '';
    if (typeof own === 'string' && own) return own;
    if (s.kind === 'absorption') return cssColor('poc');
    return cssColor(bull ? 'up' : 'down');
  }

  destroy(): void {
    this.stopped = true;
    clearInterval(this.timer);
  }

  // ---- drawing ----

  draw(ctx: CanvasRenderingContext2D): void {
    const h = this.host;
    if (!this.active || !h.candles.length) return;
    const last = h.candles[h.candles.length - 1] as Bar;
    const y = priceMapper((price) => h.priceToY(price), last.close, h.tick, h.logScale());
    if (!y) return;
    drawSignals(ctx, this.list(), {
      width: h.plotSize().width,
      height: h.plotSize().height,
      spacing: h.barSpacing(),
      x: (ms) => h.timeToX(ms),
      y,
      so: this.so,
      color: (s) => this.colorOf(s),
      liq: (s) => this.hasLiqBadge(s),
      bg: cssColor('bg'),
    });
  }
}

export interface SignalGeo {
  width: number;
  height: number;
  spacing: number;
  x(ms: number): number | null;
  y(price: number): number;
  so: StudyOptions;
  color(s: Signal): string;
  liq(s: Signal): boolean;
  bg: string;
}

function dash(style: string): number[] {
  return style === 'solid' ? [] : style === 'dotted' ? [1.5, 3] : [5, 4];
}

function triangle(ctx: CanvasRenderingContext2D, x: number, baseY: number, tipY: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x - r, baseY);
  ctx.lineTo(x + r, baseY);
  ctx.lineTo(x, tipY);
  ctx.closePath();
  ctx.fill();
}

// Where each marker went (tests read it): [signal id, x, y].
export function drawSignals(ctx: CanvasRenderingContext2D, list: readonly Signal[], g: SignalGeo): [Signal['id'], number, number][] {
  const so = g.so;
  const placed: [Signal['id'], number, number][] = [];
  const stacks = new Map<string, number>();
  const r = soNum(so, 'sigMarkerR');
  const labelFont = soNum(so, 'sigLabelFont');
  const markerFont = soNum(so, 'sigMarkerFont');
  const liqBadge = so.sigLiqBadge !== false;
  for (const s of list) {
    if (s.end_t !== null && s.end_t !== undefined) continue;
    const op = s.provisional ? soNum(so, 'sigProvAlpha') : 1;
    const x = g.x(s.bar_t);
    if (x === null || !Number.isFinite(x)) continue;
    const color = g.color(s);
    const bear = s.side === 'bear';
    const yHi = g.y(s.price_hi);
    const yLo = g.y(s.price_lo);
    if (!Number.isFinite(yHi) || !Number.isFinite(yLo)) continue;
    if (s.is_level) {
      const left = Math.max(0, x - g.spacing / 2);
      if (left > g.width || yLo < 0 || yHi > g.height) continue;
      const zone = s.kind === 'stacked_imbalance' || s.kind === 'absorption';
      const abs = s.kind === 'absorption';
      let labelY: number;
      if (zone) {
        const top = yHi;
        const hgt = Math.max(2, yLo - yHi);
        ctx.fillStyle = rgba(color, (abs ? soNum(so, 'sigAbsFill') : soNum(so, 'sigStackFill')) * op);
        ctx.fillRect(left, top, g.width - left, hgt);
        if (soNum(so, 'sigBorderW') > 0 || s.confirmed) {
          ctx.strokeStyle = rgba(color, 0.7 * op);
          ctx.lineWidth = s.confirmed ? soNum(so, 'sigConfirmedW') : soNum(so, 'sigBorderW');
          ctx.setLineDash(s.confirmed ? [] : dash(soText(so, 'sigBorderStyle')));
          ctx.strokeRect(left, top, g.width - left, hgt);
          ctx.setLineDash([]);
        }
        labelY = top + hgt / 2;
        if (abs && so.sigTriangles !== false) {
          ctx.fillStyle = rgba(color, op);
          if (bear) triangle(ctx, x, top - 2 * r, top - 3, r);
          else triangle(ctx, x, top + hgt + 2 * r, top + hgt + 3, r);
        }
      } else {
        const ly = s.kind === 'naked_poc' ? (yHi + yLo) / 2 : bear ? yHi : yLo;
        ctx.strokeStyle = rgba(color, 0.85 * op);
        ctx.lineWidth = soNum(so, 'sigLineW');
        ctx.setLineDash(dash(soText(so, 'sigLineStyle')));
        ctx.beginPath();
        ctx.moveTo(left, ly);
        ctx.lineTo(g.width, ly);
        ctx.stroke();
        ctx.setLineDash([]);
        labelY = bear ? ly - 6 : ly + 6;
      }
      if (so.sigLabels !== false) {
        const short = SIGNAL_KINDS[s.kind]?.short || 'nPOC';
        let text = short;
        if (zone && (s.tests ?? 0) >= 1) text += ` ×${s.tests}`;
        if (liqBadge && g.liq(s)) text += ' liq';
        ctx.font = `${labelFont}px ${MONO}`;
        ctx.fillStyle = rgba(color, op);
        ctx.textBaseline = 'middle';
        const put = (tx: number, align: CanvasTextAlign) => {
          let at = tx;
          if (abs) {
            const tr = 3;
            const w = align === 'right' ? ctx.measureText(text).width : 0;
            const cx = align === 'right' ? tx - w - 4 - tr : tx + tr;
            if (bear) triangle(ctx, cx, labelY - tr, labelY + tr, tr);
            else triangle(ctx, cx, labelY + tr, labelY - tr, tr);
            if (align === 'left') at = tx + 6 + 4;
          }
          ctx.textAlign = align;
          ctx.fillText(text, at, labelY);
        };
        put(left + 3, 'left');
        if (zone) put(g.width - 4, 'right');
      }
      continue;
    }
    if (x < -g.spacing || x > g.width + g.spacing) continue;
    const stackKey = `${s.bar_t}|${bear ? 'bear' : 'bull'}`;
    const k = stacks.get(stackKey) ?? 0;
    stacks.set(stackKey, k + 1);
    const my = (bear ? yHi : yLo) + markerOffset(k, bear, so);
    placed.push([s.id, x, my]);
    ctx.beginPath();
    ctx.arc(x, my, r, 0, Math.PI * 2);
    ctx.fillStyle = rgba(g.bg, 0.85 * op);
    ctx.fill();
    ctx.strokeStyle = rgba(color, op);
    ctx.lineWidth = s.strong ? soNum(so, 'sigStrongRing') : soNum(so, 'sigMarkerRing');
    ctx.stroke();
    const letter =
      s.kind === 'delta_divergence' ? soText(so, 'sigLetterDiv') : s.kind === 'exhaustion' ? soText(so, 'sigLetterExh') : soText(so, 'sigLetterTrap');
    ctx.fillStyle = rgba(color, op);
    ctx.font = `700 ${markerFont}px ${MONO}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(letter, x, my);
    if (liqBadge && g.liq(s)) {
      ctx.font = `${Math.max(7, markerFont - 1)}px ${MONO}`;
      ctx.fillText('liq', x, bear ? my - r - 5 : my + r + 5);
    }
  }
  return placed;
}
