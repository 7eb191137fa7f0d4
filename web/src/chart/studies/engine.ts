// The studies engine of one chart view: polls the order book, the liquidations and the bar
// statistics on a one-second tick while their studies are on and shown, keeps what they answered,
// sets the studies' legend values, and draws the order-book, liquidation and note layers in the
// overlay's pass. Every fetch error is swallowed (the last data stays drawn); only the book keeps
// its error text for the heat map's note.
import { cssColor } from '../../state';
import type { Bar } from '../core/bars';
import {
  SAMPLE_KEEP_MS,
  bookBucket,
  bookLegend,
  drawBookProfile,
  drawDepth,
  readLive,
  readSamples,
  type BookSample,
  type LiveBook,
  type StudyGeo,
} from './book';
import { barStatsText, drawLiqs, fillLiqFeed, liqLegend, readBarStats, readLiqs, type BarStat, type LiqRow } from './flow';
import { priceMapper } from '../core/price_map';
import { drawHeatMap } from './heat_draw';
import { noteRows } from './note_rows';
import type { PictureLayer } from '../core/picture_layer';
import { ensureSo, soNum, type StudyOptions } from './options';

export interface StudiesApi {
  bookPoll(symbol: string, bucketTicks: number, rangePct: number, since: number, liveLevels: number): Promise<unknown>;
  liquidations(symbol: string, from: number): Promise<unknown>;
  barStats(symbol: string, tfMin: number, from: number, to: number, mask: number): Promise<unknown>;
}

// What the engine reads of its chart view.
export interface StudiesHost {
  readonly ws: { symbol: string; tfMin: number; mask: number; studyHidden?: unknown; so?: unknown; [key: string]: unknown };
  readonly candles: readonly Bar[];
  readonly destroyed: boolean;
  readonly tick: number;
  readonly precision: number;
  readonly tfMs: number;
  readonly mainEl: HTMLElement;
  plotSize(): { width: number; height: number };
  timeToX(ms: number): number | null;
  priceToY(price: number): number | null;
  // True while the main price scale is logarithmic.
  logScale(): boolean;
  barStart(ms: number): number;
  setStudyVal(key: string, text: string): void;
  redrawOverlay(): void;
  now(): number;
  // The display zone of every time shown.
  tz(): string;
}

const TICK_MS = 1000;
const LIVE_LEVELS = 600;
const BAR_STATS_BACK_MS = 345_600_000;
const LIQ_HEAT_GAP_MS = 20_000;
const NOTE_FONT = '10.5px sans-serif';
// The notes' text from the plot's left edge, and the least room kept at its right.
const NOTE_INSET = 10;
const BOOK_KEYS = ['obheat', 'obdepth', 'obprof'] as const;

const FEED_CSS = `
.st-feed { position: absolute; right: 70px; top: 34px; z-index: 3; max-width: 300px; padding: 6px 8px; font: 11px var(--mono, monospace); background: color-mix(in srgb, var(--bg) 85%, transparent); border: 1px solid var(--line); border-radius: 4px; pointer-events: none; display: flex; flex-direction: column; gap: 1px; }
.st-feed-head { color: var(--text); font-weight: 600; margin-bottom: 2px; }
.st-feed-none { color: var(--dim); }
body.mobile .st-feed { right: 92px; top: 78px; max-width: 70%; font-size: 10px; }
`;

function ensureFeedStyles(): void {
  if (document.getElementById('st-feed-css')) return;
  const s = document.createElement('style');
  s.id = 'st-feed-css';
  s.textContent = FEED_CSS;
  document.head.appendChild(s);
}

// The automatic bucket stays while the mid moves less than this share of it: a mid that hovers at
// a rounding edge would otherwise change the bucket, and forget the samples, every second.
const AUTO_BUCKET_SLACK = 0.2;

export function stickyBucket(asked: number, obBucket: number, rangeFrac: number, price: number, tick: number): number {
  const next = bookBucket(obBucket, rangeFrac, price, tick);
  if (obBucket > 0 || !(asked > 0)) return next;
  return Math.abs(next - asked) <= asked * AUTO_BUCKET_SLACK ? asked : next;
}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export class StudiesEngine {
  // Order book.
  samples: BookSample[] = [];
  live: LiveBook | undefined;
  askedBucket = 0;
  bucket = 0;
  tickSize = 0;
  synced = false;
  mid = NaN;
  bookErr = '';
  private bookBusy = false;
  // Liquidations and bar statistics.
  liqRows: LiqRow[] = [];
  barStats = new Map<number, BarStat>();
  bufferStart = 0;
  hovered: Bar | undefined;
  // The liquidation heat map's levels and its schedule (its computation plugs in here, and so does
  // forgetting its key when its settings change).
  liqHeatLevels: unknown[] = [];
  computeLiqHeat: (() => Promise<unknown[]>) | undefined;
  forgetLiqHeat: (() => void) | undefined;
  private liqHeatBusy = false;
  private liqHeatStarted = 0;
  // The heat map's own canvas, where the chart gives it one.
  heatLayer: PictureLayer | undefined;
  // The price alerts on the chart plug in here.
  fetchAlerts: (() => void) | undefined;
  alerts: unknown[] = [];

  n = 0;
  symbol = '';
  private notes: string[] = [];
  private readonly values = new Map<string, string>();
  private feed: HTMLElement | undefined;
  private readonly timer: ReturnType<typeof setInterval>;
  private stopped = false;

  constructor(
    private readonly host: StudiesHost,
    private readonly api: StudiesApi,
  ) {
    this.symbol = host.ws.symbol;
    this.timer = setInterval(() => this.tick(), TICK_MS);
  }

  get so(): StudyOptions {
    return ensureSo(this.host.ws);
  }

  // A study is running when its flag is on and it is not hidden in the legend.
  shown(flag: string, key: string): boolean {
    const ws = this.host.ws;
    const hidden = typeof ws.studyHidden === 'object' && ws.studyHidden !== null && (ws.studyHidden as Record<string, unknown>)[key] === true;
    return ws[flag] === true && !hidden;
  }

  valText(key: string): string {
    return this.values.get(key) ?? '';
  }

  setVal(key: string, text: string): void {
    this.values.set(key, text);
    this.host.setStudyVal(key, text);
  }

  tick(): void {
    const h = this.host;
    if (this.stopped || h.destroyed || !h.candles.length) return;
    if (h.ws.symbol !== this.symbol) {
      this.reset();
      this.symbol = h.ws.symbol;
    }
    const n = ++this.n;
    if (this.shown('obHeat', 'obheat') || this.shown('obDepth', 'obdepth') || this.shown('obProf', 'obprof')) void this.pollBook();
    if (h.ws.alertsChart !== false && n % 3 === 1) this.fetchAlerts?.();
    if (this.shown('liqs', 'liqs') && n % 5 === 1) void this.fetchLiqs();
    if (this.shown('barStats', 'barstats') && n % 3 === 1) void this.fetchBarStats();
    if (this.shown('liqHeat', 'liqheat')) this.maybeLiqHeat(n);
    this.syncFeed();
  }

  // ---- order book ----

  async pollBook(): Promise<void> {
    if (this.bookBusy) return;
    const h = this.host;
    const so = this.so;
    const last = h.candles[h.candles.length - 1];
    const price = this.mid > 0 ? this.mid : (last?.close ?? NaN);
    const r = soNum(so, 'obRange') / 100;
    const tick = this.tickSize > 0 ? this.tickSize : h.tick;
    const bucket = stickyBucket(this.askedBucket, soNum(so, 'obBucket'), r, price, tick);
    if (bucket !== this.askedBucket) {
      this.samples = [];
      this.askedBucket = bucket;
    }
    const symbol = this.symbol;
    const since = this.samples.length ? (this.samples[this.samples.length - 1] as BookSample).t : 0;
    this.bookBusy = true;
    try {
      const reply = (await this.api.bookPoll(symbol, bucket, r, since, LIVE_LEVELS)) as Record<string, unknown> | null;
      // A reply for another symbol or an older bucket touches nothing.
      if (this.stopped || h.destroyed || symbol !== this.symbol || h.ws.symbol !== symbol || bucket !== this.askedBucket || !reply) return;
      if (fin(reply.tick) && reply.tick > 0) this.tickSize = reply.tick;
      if (fin(reply.bucket) && reply.bucket >= 1) this.bucket = reply.bucket;
      this.synced = reply.synced === true;
      if (fin(reply.mid) && reply.mid > 0) this.mid = reply.mid;
      const fresh = readSamples(reply.snaps).filter((s) => s.t > since);
      this.samples.push(...fresh);
      const cut = h.now() - SAMPLE_KEEP_MS;
      let drop = 0;
      while (drop < this.samples.length && (this.samples[drop] as BookSample).t < cut) drop++;
      if (drop) this.samples.splice(0, drop);
      if (reply.live !== undefined) this.live = readLive(reply.live);
      this.bookErr = '';
      const text = bookLegend(this.synced, this.live, this.mid, this.bucketSize());
      for (const key of BOOK_KEYS) this.setVal(key, text);
      h.redrawOverlay();
    } catch (e) {
      if (symbol === this.symbol) this.bookErr = errText(e);
    } finally {
      this.bookBusy = false;
    }
  }

  bucketSize(): number {
    const a = this.tickSize * this.bucket;
    return Number.isFinite(a) && a > 0 ? a : 0;
  }

  bookChanged(): void {
    this.samples = [];
    this.askedBucket = 0;
    this.host.redrawOverlay();
  }

  // ---- liquidations ----

  async fetchLiqs(): Promise<void> {
    const h = this.host;
    const symbol = this.symbol;
    try {
      const reply = await this.api.liquidations(symbol, h.now() - soNum(this.so, 'liqHours') * 3_600_000);
      if (this.stopped || h.destroyed || symbol !== this.symbol) return;
      this.liqRows = readLiqs(reply);
      this.setVal('liqs', liqLegend(this.liqRows, soNum(this.so, 'liqMin')));
      this.syncFeed();
      h.redrawOverlay();
    } catch {
      // the rows drawn stay
    }
  }

  // The feed box follows the option and the study.
  private syncFeed(): void {
    const want = this.shown('liqs', 'liqs') && this.so.liqFeed === true && !this.stopped;
    if (!want) {
      this.feed?.remove();
      this.feed = undefined;
      return;
    }
    if (!this.feed) {
      ensureFeedStyles();
      this.feed = document.createElement('div');
      this.feed.className = 'st-feed';
      this.host.mainEl.appendChild(this.feed);
    }
    fillLiqFeed(this.feed, this.liqRows, this.so, this.host.precision, this.host.tz());
  }

  // ---- bar statistics ----

  async fetchBarStats(): Promise<void> {
    const h = this.host;
    const symbol = this.symbol;
    const first = h.candles[0];
    if (!first) return;
    const now = h.now();
    try {
      const reply = await this.api.barStats(
        symbol,
        Math.max(1, Math.round(h.ws.tfMin)),
        Math.max(first.time * 1000, now - BAR_STATS_BACK_MS),
        now + h.tfMs,
        h.ws.mask >>> 0,
      );
      if (this.stopped || h.destroyed || symbol !== this.symbol) return;
      const got = readBarStats(reply);
      this.barStats = got.bars;
      this.bufferStart = got.bufferStart;
      this.refreshBarStats();
    } catch {
      // the last statistics stay
    }
  }

  onCross(bar: Bar | undefined): void {
    if (bar === this.hovered) return;
    this.hovered = bar;
    if (this.host.ws.barStats === true) this.refreshBarStats();
  }

  refreshBarStats(): void {
    const h = this.host;
    const bar = this.hovered ?? h.candles[h.candles.length - 1];
    if (!bar) return;
    this.setVal('barstats', barStatsText(bar, this.barStats.get(bar.time * 1000), this.bufferStart, h.tfMs, this.so, h.precision));
  }

  // ---- liquidation heat map schedule ----

  private maybeLiqHeat(n: number): void {
    const compute = this.computeLiqHeat;
    if (!compute || this.liqHeatBusy) return;
    if (!(n % 30 === 2 || !this.liqHeatLevels.length)) return;
    const now = Date.now();
    if (now - this.liqHeatStarted <= LIQ_HEAT_GAP_MS) return;
    this.liqHeatBusy = true;
    this.liqHeatStarted = now;
    const symbol = this.symbol;
    compute()
      .then((levels) => {
        if (symbol === this.symbol && !this.stopped) {
          this.liqHeatLevels = levels;
          this.host.redrawOverlay();
        }
      })
      .catch(() => {})
      .finally(() => (this.liqHeatBusy = false));
  }

  // The heat map's settings changed: the next computation runs in full, on the next tick (the
  // levels drawn stay until it answers).
  liqHeatChanged(): void {
    this.forgetLiqHeat?.();
    this.liqHeatStarted = 0;
    this.liqHeatLevels = [];
    this.host.redrawOverlay();
  }

  reset(): void {
    this.samples = [];
    this.live = undefined;
    this.synced = false;
    this.askedBucket = 0;
    this.bucket = 0;
    this.tickSize = 0;
    this.mid = NaN;
    this.bookErr = '';
    this.liqRows = [];
    this.barStats = new Map();
    this.bufferStart = 0;
    this.liqHeatLevels = [];
    this.hovered = undefined;
    this.alerts = [];
    this.values.clear();
  }

  destroy(): void {
    this.stopped = true;
    clearInterval(this.timer);
    this.feed?.remove();
    this.feed = undefined;
    this.heatLayer?.destroy();
  }

  // ---- drawing (the overlay's pass, clipped to the plot) ----

  private geo(): StudyGeo | null {
    const h = this.host;
    const last = h.candles[h.candles.length - 1];
    if (!last) return null;
    const y = priceMapper((price) => h.priceToY(price), last.close, h.tick, h.logScale());
    if (!y) return null;
    const size = h.plotSize();
    return { width: size.width, height: size.height, x: (ms) => h.timeToX(ms), y, precision: h.precision };
  }

  note(text: string): void {
    if (text && !this.notes.includes(text)) this.notes.push(text);
  }

  drawObHeat(ctx: CanvasRenderingContext2D): number {
    this.lastFills = 0;
    this.lastLayered = false;
    if (!this.shown('obHeat', 'obheat')) return 0;
    const a = this.bucketSize();
    const geo = this.geo();
    if (!this.samples.length || !a || !geo) {
      this.note(
        this.synced
          ? 'Order book heatmap: collecting…'
          : `Order book heatmap: connecting to Binance perp depth…${this.bookErr ? ` ${this.bookErr}` : ''}`,
      );
      return 0;
    }
    // The sessions are drawn under the heat map in the same pass: then it goes into the overlay
    // over them, not into its layer under them.
    const r = drawHeatMap(ctx, geo, this.samples, a, this.so, this.host.now(), this.heatLayer, !this.shown('sessions', 'sessions'));
    this.note(r.note || 'Order book heatmap: collecting…');
    this.lastFills = r.fills;
    this.lastLayered = r.layered === true;
    return r.fills;
  }

  drawObProf(ctx: CanvasRenderingContext2D): void {
    if (!this.shown('obProf', 'obprof')) return;
    const a = this.bucketSize();
    const geo = this.geo();
    if (!this.live || !a || !(this.mid > 0) || !geo) {
      this.note('OB profile: connecting…');
      return;
    }
    this.note(drawBookProfile(ctx, geo, this.live, a, this.mid, this.so));
  }

  drawObDepth(ctx: CanvasRenderingContext2D): void {
    if (!this.shown('obDepth', 'obdepth')) return;
    const a = this.bucketSize();
    const geo = this.geo();
    if (!this.live || !a || !(this.mid > 0) || !geo) {
      this.note('OB depth: connecting…');
      return;
    }
    const colors = { up: cssColor('up'), down: cssColor('down'), bg: cssColor('bg'), text: cssColor('text') };
    this.note(drawDepth(ctx, geo, this.live, a, this.mid, this.so, colors, this.shown('obProf', 'obprof')));
  }

  drawLiqs(ctx: CanvasRenderingContext2D): void {
    if (!this.shown('liqs', 'liqs')) return;
    const geo = this.geo();
    if (!geo) return;
    this.note(drawLiqs(ctx, geo, this.liqRows, this.so, (ms) => this.host.barStart(ms)));
  }

  // The notes at the bottom left, then the list starts again for the next pass.
  drawNotes(ctx: CanvasRenderingContext2D): void {
    const notes = this.notes;
    this.notes = [];
    this.lastNotes = notes;
    if (!notes.length) return;
    const { width, height } = this.host.plotSize();
    ctx.font = NOTE_FONT;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    const bg = cssColor('bg');
    const rows = noteRows(notes, width - 2 * NOTE_INSET, (t) => ctx.measureText(t).width);
    this.lastNoteRows = [];
    for (const { text, row } of rows) {
      const y = height - 46 - 15 * row;
      const w = ctx.measureText(text).width;
      ctx.globalAlpha = 0.7;
      ctx.fillStyle = bg;
      ctx.fillRect(NOTE_INSET - 4, y - 11, w + 8, 14);
      ctx.globalAlpha = 1;
      ctx.fillStyle = cssColor('dim');
      ctx.fillText(text, NOTE_INSET, y);
      this.lastNoteRows.push({ text, left: NOTE_INSET, right: NOTE_INSET + w, y });
    }
  }

  // The notes and the heat map's fills of the last pass (tests read them).
  lastNotes: string[] = [];
  // Where the last pass put each line of them, in plot pixels.
  lastNoteRows: { text: string; left: number; right: number; y: number }[] = [];
  lastFills = 0;
  // Whether the last pass put the heat map on its layer rather than into the overlay.
  lastLayered = false;
}
