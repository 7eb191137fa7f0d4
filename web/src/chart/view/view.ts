// The chart view: one symbol's main chart in the shown chart tab. It owns the bar array every chart
// layer reads, loads candles and older pages, applies the live "flow" events, keeps the footprint
// bars of its view, decides the footprint level of detail and the automatic row size, and draws the
// crosshair line and the "+" alert button over the charting library's canvas.
import {
  CandlestickSeries,
  CrosshairMode,
  LineSeries,
  PriceScaleMode,
  TrackingModeExitMode,
  createChart,
  createSeriesMarkers,
  type CandlestickData,
  type IChartApi,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  type LineData,
  type LogicalRange,
  type Logical,
  type MouseEventParams,
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import type { BackendApi } from '../../backend';
import { el, fmtNum, icon, tfLabel, throttle, withAlpha } from '../../kit';
import { hooks } from '../../frame/hooks';
import { cssColor, saveState, type Indicator, type Pane as PaneRecord, type TabRecord } from '../../state';
import { applyPx, barStart, olderThan, toBars, type Bar, type FlowPx } from '../core/bars';
import { footprintDetail, footprintSpacing, lodStride, logicalOf, openingRange, timeAtLogical, FP_MIN_SPACING_PX } from '../core/geometry';
import { groupTicksOf, nextAutoGroup } from '../core/grouping';
import { covers, fpKeyOf, historyGoesOn, missingHistory, repeatSteps, widen, type Span } from './loaders';
import { buildCvdLines } from '../series/cvd_builder';
import { cvdHosts as listCvdHosts, maskError, type CvdHost, type LineChange } from '../series/cvd_lines';
import { cvdLineLabel, type CvdLine, type Slot } from '../series/pane_data';
import { ChartOverlay } from '../footprint/overlay';
import { paneNumber, SubPane, type PaneApi, type PaneHost } from '../panes/pane';
import { paneTitle } from '../panes/kinds';
import { Settle, Timers } from '../core/later';
import { ScaleButtons } from '../core/scale_buttons';
import { Countdown } from './countdown';
import { IndicatorLayer, type LayerHost } from '../indicators/layer';
import type { LineSpec } from '../indicators/lines';
import { ChartLegend, type LegendHost } from './legend';
import { AxisLabels, axisLabel } from '../core/legend_text';
import type { IndView } from '../indicators/ops';
import type { ActiveStudy, StudyView } from '../indicators/catalogue';
import type { PickHost } from '../indicators/anchor_pick';
import { removeLine } from '../series/cvd_lines';
import { ensureChartStyles } from './style';
import { DrawLayer } from '../draw/layer';
import { timeLabel, tickLabel } from '../core/time_text';
import type { StudiesEngine } from '../studies/engine';
import type { SignalLayer } from '../studies/signals';
import type { SessionCache } from '../sessions/sessions';
import type { LiqHeatRun } from '../studies/liq_heat_run';
import type { ChartAlerts } from '../alerts/layer';

// What `add_symbol` answers for the symbol.
export interface SymbolMeta {
  symbol?: string;
  tick_size?: number;
  price_precision?: number;
  [key: string]: unknown;
}

// One footprint bar as the commands and the "flow" event give it.
export interface FpBar {
  t: number;
  cells: unknown;
  poc?: number;
  delta?: number;
  vol?: number;
}

export interface FlowPayload {
  symbol?: unknown;
  px?: FlowPx | null;
  tf_min?: unknown;
  group?: unknown;
  mask?: unknown;
  bars?: unknown;
  trades?: unknown;
  n?: unknown;
}

export type ChartApi = Pick<BackendApi, 'candles' | 'tickCandles' | 'bufferInfo' | 'footprint' | 'loadHistory' | 'bigTrades'> &
  Partial<Pick<BackendApi, 'cvd' | 'oiSeries' | 'fundingCurve' | 'positioningSeries'>>;

export interface ChartViewOptions {
  api: ChartApi;
  // The alert editor at a price ("+" button).
  openAlertFor?: ((price: number) => void) | undefined;
  tz: () => string;
  chartStyle: () => { upBody?: unknown; downBody?: unknown; wick?: unknown; gridLines?: unknown; fpFont?: unknown };
  now?: () => number;
}

const SUB_MINUTE_WINDOW_MS = 259_200_000;
const SUB_MINUTE_BARS = 400;
const OLDER_EDGE = 40;
const AFTER_RANGE_MS = 120;
const VIEW_SAVE_MS = 1200;
const READY_MS = 300;
const MAX_BUBBLES = 8000;
const PLUS_INSET_PX = 34;
const PLUS_HIDE_MS = 220;
const DEFAULT_SPACING = 8;
const DEFAULT_RIGHT_OFFSET = 10;
const LIVE_LEGEND_MS = 500;
const IDLE_MS = 400;
const MAIN_CVD_REBUILD_MS = 1200;
// While live events keep coming the in-chart CVD lines still rebuild this often.
const MAIN_CVD_REBUILD_MAX_MS = 3000;
const SCALE_CHECK_FRAMES = 30;
const CROSS_LEGEND_MS = 40;
const IND_REFRESH_MS = 1000;

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

export class ChartView implements PaneHost, LayerHost, LegendHost, IndView, StudyView, PickHost {
  readonly host: HTMLElement;
  readonly ws: TabRecord;
  readonly meta: SymbolMeta;
  sessionOffsetMs = 0;
  onPrice: ((price: number) => void) | undefined;
  onRange: (() => void) | undefined;
  // Told when a live bar rolls over (the footprint signal layer listens here).
  onBarRoll: (() => void) | undefined;
  // Told when the visible range settled, and of the crosshair's bar (the studies listen here).
  onSettle: (() => void) | undefined;
  onCrossBar: ((bar: Bar | undefined) => void) | undefined;
  // The studies engine and the footprint signal layer, attached by the frame.
  studies: { engine: StudiesEngine; signals: SignalLayer; sessions: SessionCache; liqHeat: LiqHeatRun; alerts: ChartAlerts } | undefined;

  candles: Bar[] = [];
  source = '';
  reachedStart = false;
  loadingOlder = false;
  partialCandles = false;
  bufferStart = 0;
  liveStart = 0;
  lastPrice: number | undefined;
  ready = false;
  destroyed = false;

  fp = new Map<number, FpBar>();
  fpWide = false;
  fpKey = '';
  fpCover: Span | undefined;
  fpBusy = false;
  fpPending = false;
  fpErr = '';
  histBusy = false;
  histMsg = '';
  histTried: Span | undefined;
  bubbles: unknown[][] = [];
  bubbleCover: Span | undefined;
  private readonly tickTried = new Set<string>();
  private readonly tickLoads = new Map<string, Promise<void>>();
  readonly overlay: ChartOverlay;
  autoG = 1;
  // How many bars the last detail check measured (the benchmark reads it).
  lodSamples = 0;

  readonly tfMs: number;
  readonly subMinute: boolean;
  readonly precision: number;
  readonly tick: number;

  readonly panes: SubPane[] = [];
  private readonly o: ChartViewOptions;
  readonly symbol: string;
  readonly mainEl: HTMLElement;
  private readonly scaleButtons: ScaleButtons;
  private markers: ISeriesMarkersPluginApi<Time> | undefined;
  private lastPress = 0;
  private frameCount = 0;
  private scaleWidth = 0;
  private mainCvdGen = 0;
  private readonly mainCvdRebuild = new Settle(MAIN_CVD_REBUILD_MS, MAIN_CVD_REBUILD_MAX_MS, () => void this.buildMainCvd());
  private readonly mainCvdSeries = new Map<string, ISeriesApi<'Line'>>();
  private readonly chart: IChartApi;
  private readonly candleSeries: ISeriesApi<'Candlestick'>;
  private lineSeries: ISeriesApi<'Line'> | undefined;
  private readonly root: HTMLElement;
  readonly plotEl: HTMLElement;
  private readonly msgEl: HTMLElement;
  readonly legend: ChartLegend;
  readonly indLayer: IndicatorLayer;
  readonly drawLayer: DrawLayer;
  private readonly countdown: Countdown;
  private readonly axisLabels: AxisLabels;
  // The values of the in-chart CVD lines by line id (the legend reads the last one).
  readonly mainCvdValues = new Map<string, Slot[]>();
  // The studies' legend values by study key.
  readonly studyValues = new Map<string, string>();
  private readonly disposers = new Set<() => void>();
  private crossIndex: number | undefined;
  private crossY: number | null = null;
  private lastIndRefresh = 0;
  private readonly xLine: HTMLElement;
  private readonly plus: HTMLButtonElement;
  private readonly observer: ResizeObserver;
  private frame = 0;
  private lastProbe = NaN;
  private afterRangeTimer: ReturnType<typeof setTimeout> | undefined;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private plusTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly timers = new Timers(() => !this.destroyed);
  private plusPrice: number | undefined;
  private overPlus = false;
  private appliedMode = '';
  private timesOf: Bar[] | undefined;
  private timesCache: number[] = [];
  private crosshairOver = false;
  private readonly liveLegend = throttle(() => {
    if (!this.crosshairOver && !this.destroyed) this.legend.update();
  }, LIVE_LEGEND_MS);
  private readonly crossLegend = throttle(() => {
    if (!this.destroyed) this.legend.update(this.crossIndex);
  }, CROSS_LEGEND_MS);
  private readonly onRangeChange = () => this.rangeChanged();
  private readonly onCrosshair = (p: MouseEventParams<Time>) => this.crosshairMoved(p);

  constructor(host: HTMLElement, ws: TabRecord, meta: SymbolMeta, options: ChartViewOptions) {
    ensureChartStyles();
    this.host = host;
    this.ws = ws;
    this.meta = meta;
    this.o = options;
    this.symbol = ws.symbol;
    this.tfMs = Math.round(ws.tfMin * 60_000);
    this.subMinute = ws.tfMin < 1;
    this.precision = Math.max(0, finite(meta.price_precision) ? Math.round(meta.price_precision) : 2);
    this.tick = finite(meta.tick_size) && meta.tick_size > 0 ? meta.tick_size : 10 ** -this.precision;

    this.plotEl = el('div', { id: 'mainchart', class: 'cv-plot' });
    this.msgEl = el('div', { class: 'cv-msg' });
    this.legend = new ChartLegend(this);
    this.xLine = el('div', { class: 'cv-xline', hidden: true });
    this.plus = el(
      'button',
      {
        class: 'cv-plus',
        type: 'button',
        hidden: true,
        title: 'Create an alert at this price (right-click also works)',
        onClick: () => {
          if (this.plusPrice !== undefined) this.o.openAlertFor?.(this.plusPrice);
        },
        onPointerenter: () => (this.overPlus = true),
        onPointerleave: () => {
          this.overPlus = false;
          this.hidePlusSoon();
        },
      },
      icon('plus', 14),
    );
    this.mainEl = el('div', { class: 'cv-main' }, this.plotEl, this.legend.el, this.plus, this.msgEl);
    this.root = el('div', { class: 'cv' }, this.mainEl, this.xLine);
    host.replaceChildren(this.root);

    this.chart = createChart(this.plotEl, this.chartOptions());
    this.candleSeries = this.chart.addSeries(CandlestickSeries, {
      priceFormat: { type: 'price', precision: this.precision, minMove: this.tick },
      // The countdown box shows the last close instead.
      lastValueVisible: false,
    });
    this.axisLabels = new AxisLabels(() => this.precision);
    this.chart.applyOptions({ localization: { tickmarksPriceFormatter: (prices: number[]) => this.axisLabels.format(prices) } });
    this.indLayer = new IndicatorLayer(this, this.chart);
    this.countdown = new Countdown(this.mainEl);
    this.applyCandleStyle();
    this.overlay = new ChartOverlay(this.mainEl, this);
    this.drawLayer = new DrawLayer(this);
    this.scaleButtons = new ScaleButtons(this.mainEl, () => (this.destroyed ? undefined : this.chart), true);
    for (const name of ['wheel', 'pointerdown']) this.root.addEventListener(name, () => (this.lastPress = Date.now()), { passive: true, capture: true });
    for (const cfg of ws.panes ?? []) if (cfg.kind !== 'volume') this.addPaneInst(cfg);
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(this.onRangeChange);
    this.chart.subscribeCrosshairMove(this.onCrosshair);
    this.plotEl.addEventListener('contextmenu', (e) => {
      if (!this.o.openAlertFor) return;
      const y = e.clientY - this.plotEl.getBoundingClientRect().top;
      const price = this.candleSeries.coordinateToPrice(y);
      if (price === null) return;
      e.preventDefault();
      this.o.openAlertFor(Number(price.toFixed(this.precision)));
    });
    this.plotEl.addEventListener('pointerleave', () => {
      this.xLine.hidden = true;
      this.hidePlusSoon();
    });
    this.observer = new ResizeObserver(() => this.resizeAll());
    this.observer.observe(host);
    this.resizeAll();
    this.refreshLegend();
    const loop = () => {
      if (this.destroyed) return;
      this.probeScale();
      this.updateCountdown();
      this.indLayer.placeHandle();
      if (++this.frameCount % SCALE_CHECK_FRAMES === 0) this.equalizeScales();
      this.frame = requestAnimationFrame(loop);
    };
    this.frame = requestAnimationFrame(loop);
  }

  get groupTicks(): number {
    return groupTicksOf(this.ws.groupMult, this.autoG);
  }

  get step(): number {
    return this.tick * this.groupTicks;
  }

  // ---- loading ----

  // True once an answer arrived (also an empty one); false when the load failed or was dropped.
  async loadInitial(): Promise<boolean> {
    this.setMsg('Loading candles…');
    try {
      let bars: Bar[];
      if (this.subMinute) {
        const end = this.now() + this.tfMs;
        const reply = (await this.o.api.tickCandles(this.symbol, this.tfMs, end - Math.min(SUB_MINUTE_WINDOW_MS, SUB_MINUTE_BARS * this.tfMs), end)) as {
          candles?: unknown;
          source?: unknown;
        };
        if (this.gone()) return false;
        bars = toBars(reply?.candles);
        this.source = `${typeof reply?.source === 'string' ? reply.source : ''} ticks`.trim();
        this.reachedStart = true;
      } else {
        const reply = (await this.o.api.candles(this.symbol, this.ws.tfMin)) as {
          candles?: unknown;
          source?: unknown;
          reached_start?: unknown;
          partial?: unknown;
        };
        if (this.gone()) return false;
        bars = toBars(reply?.candles);
        this.source = typeof reply?.source === 'string' ? reply.source : '';
        this.reachedStart = reply?.reached_start === true;
        this.partialCandles = reply?.partial === true;
      }
      this.candles = bars;
      this.setSeriesData();
      this.setMsg(bars.length ? '' : this.subMinute ? 'Waiting for ticks…' : 'No candles');
      this.applyMode();
      if (this.ws.mode === 'footprint' && bars.length) {
        this.fitFootprint();
        for (const ms of [250, 700]) this.timers.later(ms, () => {
          if (this.barSpacing() < FP_MIN_SPACING_PX) this.fitFootprint();
        });
      } else {
        const r = openingRange(this.times(), this.tfMs, this.ws.view);
        this.chart.timeScale().setVisibleLogicalRange(r);
      }
      this.lastPrice = bars[bars.length - 1]?.close;
      if (this.lastPrice !== undefined) this.onPrice?.(this.lastPrice);
      await this.loadBufferInfo();
      if (this.gone()) return false;
      this.drawIndicatorLines();
      this.buildPanes();
      this.afterRange();
      this.timers.later(READY_MS, () => (this.ready = true));
      return true;
    } catch (e) {
      if (!this.gone()) this.setMsg(`Failed to load candles: ${errText(e)}`, true);
      return false;
    }
  }

  private async loadBufferInfo(): Promise<void> {
    try {
      const info = (await this.o.api.bufferInfo(this.symbol)) as { buffer_start?: unknown; live_start?: unknown };
      if (this.gone()) return;
      if (finite(info?.buffer_start)) this.bufferStart = info.buffer_start;
      if (finite(info?.live_start)) this.liveStart = info.live_start;
    } catch {
      // Older data simply shows as candles until the next answer.
    }
  }

  // One older page of candles in front; the visible range moves with it so the view stays put.
  async loadOlder(): Promise<void> {
    if (this.subMinute || this.reachedStart || this.loadingOlder || !this.candles.length) return;
    this.loadingOlder = true;
    const first = this.candles[0] as Bar;
    try {
      const reply = (await this.o.api.candles(this.symbol, this.ws.tfMin, first.time * 1000)) as {
        candles?: unknown;
        reached_start?: unknown;
      };
      if (this.gone() || this.candles[0] !== first) return;
      this.reachedStart = reply?.reached_start === true;
      const older = olderThan(this.candles, toBars(reply?.candles));
      if (!older.length) return;
      const range = this.chart.timeScale().getVisibleLogicalRange();
      this.candles = older.concat(this.candles);
      this.setSeriesData();
      if (range) this.chart.timeScale().setVisibleLogicalRange({ from: range.from + older.length, to: range.to + older.length });
      delete this.ws.view;
      this.drawIndicatorLines();
      this.buildPanes();
      this.afterRange();
    } catch (e) {
      console.warn('older candles failed', errText(e));
    } finally {
      this.loadingOlder = false;
    }
  }

  // Reads the sub-minute window again (after stored trades were replayed).
  async refreshTickCandles(): Promise<void> {
    if (!this.subMinute) return;
    const end = this.now() + this.tfMs;
    try {
      const reply = (await this.o.api.tickCandles(this.symbol, this.tfMs, end - Math.min(SUB_MINUTE_WINDOW_MS, SUB_MINUTE_BARS * this.tfMs), end)) as {
        candles?: unknown;
      };
      if (this.gone()) return;
      const bars = toBars(reply?.candles);
      if (!bars.length) return;
      const range = this.chart.timeScale().getVisibleLogicalRange();
      const shift = bars.length - this.candles.length;
      this.candles = bars;
      this.setSeriesData();
      this.setMsg('');
      if (range) this.chart.timeScale().setVisibleLogicalRange({ from: range.from + shift, to: range.to + shift });
      this.drawIndicatorLines();
      this.buildPanes();
    } catch (e) {
      console.warn('tick candles failed', errText(e));
    }
  }

  // ---- live ----

  onFlow(p: FlowPayload): void {
    if (this.destroyed || p?.symbol !== this.symbol) return;
    if (p.px && this.candles.length) {
      const what = applyPx(this.candles, p.px, this.now(), this.tfMs);
      if (what) {
        const last = this.candles[this.candles.length - 1] as Bar;
        try {
          this.candleSeries.update(this.candleData(last));
          this.lineSeries?.update(this.lineData(last));
        } catch {
          // A series removed under us: nothing to draw into.
        }
        if (what === 'rolled') {
          this.onBarRoll?.();
          // A new bar: every pane takes it into its time axis.
          this.buildPanes();
        }
        this.indLayer.updateVolumeLast();
        this.lastPrice = last.close;
        this.onPrice?.(last.close);
        if (this.msgEl.textContent) this.setMsg('');
        this.liveLegend();
        const now = Date.now();
        if (what === 'rolled' || now - this.lastIndRefresh >= IND_REFRESH_MS) {
          this.lastIndRefresh = now;
          this.refreshIndicatorsLast();
        }
      }
    }
    if (p.tf_min === this.ws.tfMin && p.group === this.groupTicks && p.mask === this.ws.mask && Array.isArray(p.bars)) {
      for (const b of p.bars as FpBar[]) if (b && finite(b.t)) this.fp.set(b.t, b);
    }
    if (this.ws.bubbles && Array.isArray(p.trades)) {
      const min = finite(this.ws.bubbleMin) ? this.ws.bubbleMin : 0;
      for (const t of p.trades as unknown[][]) {
        if (!Array.isArray(t)) continue;
        const src = t[4];
        const usd = t[5];
        if (finite(usd) && usd >= min && finite(src) && (this.ws.mask >>> src) & 1) this.bubbles.push(t);
      }
      if (this.bubbles.length > MAX_BUBBLES) this.bubbles.splice(0, this.bubbles.length - MAX_BUBBLES);
    }
    this.overlay.schedule();
    for (const pane of [...this.panes]) pane.live(p);
    if (finite(p.n) && p.n !== 0 && Array.isArray(this.ws.mainCvds) && this.ws.mainCvds.length) {
      this.mainCvdRebuild.poke();
    }
  }

  // ---- modes and styles ----

  applyMode(): void {
    const mode = this.ws.mode;
    const previous = this.appliedMode;
    this.appliedMode = mode;
    const hidden = mode === 'line' || mode === 'tpo' || (mode === 'footprint' && this.fpWide);
    this.applyCandleStyle(hidden);
    const wantLine = mode === 'line' || mode === 'tpo';
    if (wantLine && !this.lineSeries) {
      this.lineSeries = this.chart.addSeries(LineSeries, {
        color: cssColor('accent'),
        lineWidth: mode === 'line' ? 2 : 1,
        priceLineVisible: false,
        lastValueVisible: false,
        autoscaleInfoProvider: () => null,
        crosshairMarkerVisible: false,
      });
      this.lineSeries.setData(this.candles.map((b) => this.lineData(b)));
    } else if (wantLine && this.lineSeries) {
      this.lineSeries.applyOptions({ color: cssColor('accent'), lineWidth: mode === 'line' ? 2 : 1 });
    } else if (!wantLine && this.lineSeries) {
      this.chart.removeSeries(this.lineSeries);
      this.lineSeries = undefined;
    }
    if (!previous || previous === mode) return;
    const ts = this.chart.timeScale();
    if (previous === 'footprint' || ts.options().barSpacing > 40) {
      ts.applyOptions({ barSpacing: DEFAULT_SPACING, rightOffset: DEFAULT_RIGHT_OFFSET });
    }
    if (mode === 'footprint' && this.candles.length) this.fitFootprint();
    this.overlay.schedule();
    void this.fetchFootprint();
  }

  applyCandleStyle(hidden = this.isCandleHidden()): void {
    if (hidden) {
      const none = 'rgba(0,0,0,0)';
      this.candleSeries.applyOptions({ upColor: none, downColor: none, borderUpColor: none, borderDownColor: none, wickUpColor: none, wickDownColor: none });
      return;
    }
    const style = this.o.chartStyle();
    const up = cssColor('up');
    const down = cssColor('down');
    const body = (v: unknown, fallback: string) => (typeof v === 'string' && v ? v : fallback);
    const wick = style.wick !== false;
    this.candleSeries.applyOptions({
      upColor: body(style.upBody, up),
      downColor: body(style.downBody, down),
      borderUpColor: up,
      borderDownColor: down,
      wickVisible: wick,
      wickUpColor: up,
      wickDownColor: down,
    });
  }

  applyTheme(): void {
    this.chart.applyOptions(this.chartOptions());
    for (const pane of this.panes) pane.chart.applyOptions(this.paneChartOptions());
    this.applyMode();
    this.updateAxes();
    this.drawIndicatorLines();
    this.buildPanes();
  }

  private isCandleHidden(): boolean {
    const mode = this.ws.mode;
    return mode === 'line' || mode === 'tpo' || (mode === 'footprint' && this.fpWide);
  }

  // ---- ranges, detail and grouping ----

  private rangeChanged(): void {
    if (this.destroyed) return;
    const range = this.chart.timeScale().getVisibleLogicalRange();
    if (!range) return;
    if (range.from < OLDER_EDGE && !this.loadingOlder) void this.loadOlder();
    for (const pane of this.panes) pane.applyRange(range);
    this.indLayer.placeHandle();
    this.refreshLod();
    if (this.ready && this.candles.length) {
      const times = this.times();
      this.ws.view = { from: Math.round(timeAtLogical(times, range.from, this.tfMs)), to: Math.round(timeAtLogical(times, range.to, this.tfMs)) };
      if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
      this.saveTimer = setTimeout(() => saveState(), VIEW_SAVE_MS);
    }
    if (this.afterRangeTimer !== undefined) clearTimeout(this.afterRangeTimer);
    this.afterRangeTimer = setTimeout(() => this.afterRange(), AFTER_RANGE_MS);
    this.overlay.schedule();
    this.onRange?.();
  }

  // What waits for the range to settle: the row size, then the loads of the visible range.
  afterRange(): void {
    this.afterRangeTimer = undefined;
    if (this.destroyed) return;
    if (this.updateAutoGroup()) {
      this.fpCover = undefined;
      this.onAutoGroup?.();
    }
    void this.fetchFootprint();
    void this.fetchBubbles();
    this.onSettle?.();
    this.overlay.schedule();
  }

  // Set by the host: the automatic row size changed (the backend view follows it).
  onAutoGroup: (() => void) | undefined;

  // Recomputes the automatic row size; true when it changed.
  updateAutoGroup(): boolean {
    if ((finite(this.ws.groupMult) ? this.ws.groupMult : 0) > 0 || !this.candles.length) return false;
    const p = this.lastPrice ?? (this.candles[this.candles.length - 1] as Bar).close;
    const y1 = this.candleSeries.priceToCoordinate(p);
    const y2 = this.candleSeries.priceToCoordinate(p + 100 * this.tick);
    if (y1 === null || y2 === null) return false;
    const px = Math.abs(y1 - y2) / 100;
    const next = nextAutoGroup(px, this.autoG);
    if (next === this.autoG) return false;
    this.autoG = next;
    return true;
  }

  // Footprint detail on or off for the current zoom.
  refreshLod(): void {
    const range = this.chart.timeScale().getVisibleLogicalRange();
    const heights: number[] = [];
    if (range && this.ws.mode === 'footprint') {
      const from = Math.max(0, Math.ceil(range.from));
      const to = Math.min(this.candles.length - 1, Math.floor(range.to));
      const stride = lodStride(to - from + 1);
      for (let i = from; i <= to; i += stride) {
        const b = this.candles[i] as Bar;
        const hi = this.candleSeries.priceToCoordinate(b.high);
        const lo = this.candleSeries.priceToCoordinate(b.low);
        if (hi !== null && lo !== null) heights.push(Math.abs(lo - hi));
      }
    }
    this.lodSamples = heights.length;
    const wide = footprintDetail(this.ws.mode, this.candles.length > 0, this.barSpacing(), heights);
    if (wide === this.fpWide) return;
    this.fpWide = wide;
    this.applyCandleStyle();
    this.overlay.schedule();
    if (wide) void this.fetchFootprint();
  }

  // A change of the price scale shows as a change of two probe coordinates.
  private probeScale(): void {
    const p = this.lastPrice;
    if (p === undefined) return;
    const a = this.candleSeries.priceToCoordinate(p);
    const b = this.candleSeries.priceToCoordinate(p * 1.01);
    if (a === null || b === null) return;
    const probe = a + b;
    if (probe === this.lastProbe) return;
    const first = Number.isNaN(this.lastProbe);
    this.lastProbe = probe;
    if (first) return;
    this.refreshLod();
    if (this.afterRangeTimer === undefined) this.afterRangeTimer = setTimeout(() => this.afterRange(), AFTER_RANGE_MS);
  }

  fitFootprint(): void {
    const ts = this.chart.timeScale();
    const plotW = this.plotWidth();
    const spacing = footprintSpacing(plotW, this.host.clientWidth);
    const n = this.candles.length;
    ts.applyOptions({ barSpacing: spacing, rightOffset: 3 });
    if (plotW > 0) ts.setVisibleLogicalRange({ from: n - 1 + 3 - plotW / spacing, to: n - 1 + 3 });
    else ts.scrollToRealTime();
    this.updateAutoGroup();
    this.refreshLod();
    for (const ms of [150, 500, 1200]) this.timers.later(ms, () => this.refreshLod());
  }

  // ---- coordinate helpers for the layers ----

  barStart(ms: number): number {
    return barStart(ms, this.tfMs);
  }

  // Bar open times in seconds, kept until the bar array changes.
  times(): readonly number[] {
    if (this.timesOf !== this.candles || this.timesCache.length !== this.candles.length) {
      this.timesOf = this.candles;
      this.timesCache = this.candles.map((b) => b.time);
    }
    return this.timesCache;
  }

  logicalOf(ms: number): number {
    return logicalOf(this.times(), ms, this.tfMs);
  }

  timeAtLogical(index: number): number {
    return timeAtLogical(this.times(), index, this.tfMs);
  }

  // The plot's width; the time scale reports none while its axis is hidden (panes below show it).
  plotWidth(): number {
    return this.chart.timeScale().width() || this.chart.paneSize(0).width;
  }

  barSpacing(): number {
    const range = this.chart.timeScale().getVisibleLogicalRange();
    const w = this.plotWidth();
    if (!range || !(range.to > range.from) || !(w > 0)) return DEFAULT_SPACING;
    return w / (range.to - range.from);
  }

  timeToX(ms: number): number | null {
    const range = this.chart.timeScale().getVisibleLogicalRange();
    if (!range) return null;
    const mid = Math.round((range.from + range.to) / 2);
    const x = this.chart.timeScale().logicalToCoordinate(mid as Logical);
    if (x === null) return null;
    return x + (this.logicalOf(ms) - mid) * this.barSpacing();
  }

  indexToX(index: number): number | null {
    return this.chart.timeScale().logicalToCoordinate(index as Logical);
  }

  fpFont(): number {
    const f = this.o.chartStyle().fpFont;
    return typeof f === 'number' && f > 0 ? f : 12;
  }

  xToTime(x: number): number | null {
    const logical = this.chart.timeScale().coordinateToLogical(x);
    return logical === null ? null : this.timeAtLogical(logical);
  }

  priceToY(price: number): number | null {
    return this.candleSeries.priceToCoordinate(price);
  }

  logScale(): boolean {
    return this.chart.priceScale('right').options().mode === PriceScaleMode.Logarithmic;
  }

  yToPrice(y: number): number | null {
    return this.candleSeries.coordinateToPrice(y);
  }

  plotSize(): { width: number; height: number } {
    const size = this.chart.paneSize(0);
    return { width: size.width, height: size.height };
  }

  visibleBars(): Bar[] {
    const range = this.chart.timeScale().getVisibleLogicalRange();
    if (!range) return [];
    return this.candles.slice(Math.max(0, Math.floor(range.from)), Math.max(0, Math.ceil(range.to) + 1));
  }

  visibleRange(): { from: number; to: number } | null {
    const range = this.chart.timeScale().getVisibleLogicalRange();
    return range ? { from: range.from, to: range.to } : null;
  }

  setVisibleRange(from: number, to: number): void {
    this.chart.timeScale().setVisibleLogicalRange({ from, to });
  }

  // ---- indicator lines, volume, legends and the countdown ----

  // Every overlay indicator line, then the indicator legend, the volume and the in-chart CVD lines.
  rebuildIndicators(): void {
    if (this.destroyed) return;
    this.drawIndicatorLines();
    if (Array.isArray(this.ws.mainCvds) && this.ws.mainCvds.length) void this.buildMainCvd();
  }

  // The lines, the legend and the volume; loads that also build the panes leave the in-chart CVD
  // lines to buildPanes.
  private drawIndicatorLines(): void {
    this.indLayer.rebuild();
    this.renderIndLegend();
    this.buildVolume();
  }

  computeOverlay(ind: Indicator): LineSpec[] {
    return this.indLayer.computeOverlay(ind);
  }

  refreshIndicatorsLast(): void {
    this.indLayer.refreshLast();
  }

  buildVolume(): void {
    this.indLayer.buildVolume();
  }

  hitIndicator(x: number, y: number): string | null {
    return this.indLayer.hitIndicator(x, y);
  }

  selectIndicator(id: string | null): void {
    this.indLayer.select(id);
  }

  rebuildIndPane(indId: string): void {
    for (const pane of this.panes) if (pane.cfg.kind === 'ind' && pane.cfg.indId === indId) void pane.build();
  }

  rebuildPaneOfKind(kind: string): void {
    for (const pane of this.panes) if (pane.cfg.kind === kind) void pane.build();
  }

  redrawOverlay(): void {
    this.overlay.schedule();
  }

  indicatorValue(id: string, index: number): number | undefined {
    return this.indLayer.valueAt(id, index);
  }

  activeOverlays(): ActiveStudy[] {
    const list = hooks.activeOverlays?.(this);
    return Array.isArray(list) ? (list as ActiveStudy[]) : [];
  }

  // The catalogue's switches of the footprint signals and the liquidations.
  signalsChanged(): void {
    this.studies?.signals.onSettingsChanged();
  }

  // The alert lines: redrawn with the drawings, fetched again after a change made elsewhere.
  redrawDrawings(): void {
    if (!this.destroyed) this.drawLayer.schedule();
  }

  fetchAlerts(): void {
    if (!this.destroyed) void this.studies?.alerts.fetch();
  }

  refetchLiqs(): void {
    void this.studies?.engine.fetchLiqs();
  }

  // A study's legend value.
  setStudyVal(key: string, text: string): void {
    if (this.studyValues.get(key) === text) return;
    this.studyValues.set(key, text);
    this.renderIndLegend();
  }

  renderIndLegend(): void {
    if (!this.destroyed) this.legend.renderIndicators();
  }

  refreshLegend(): void {
    if (!this.destroyed) this.legend.update(this.crossIndex);
  }

  // The legend's buttons: what changed, and what to redraw.
  indicatorsChanged(): void {
    this.rebuildIndicators();
    for (const pane of this.panes) if (pane.cfg.kind === 'ind') void pane.build();
    this.overlay.schedule();
  }

  volumeChanged(): void {
    this.buildVolume();
    this.renderIndLegend();
  }

  removeCvdLine(id: string): void {
    this.lineChanged(removeLine(this.ws, this.cvdHosts(), id));
    this.renderIndLegend();
  }

  cvdLineChanged(_id: string): void {
    void this.buildMainCvd();
  }

  tz(): string {
    return this.o.tz();
  }

  save(): void {
    saveState();
  }

  linesChanged(): void {
    this.refreshLegend();
  }

  // Runs fn when the view is destroyed; answers the function that forgets it.
  onDestroy(fn: () => void): () => void {
    this.disposers.add(fn);
    return () => this.disposers.delete(fn);
  }

  // An axis label of a price with the remembered label spacing.
  axisPrice(price: number): string {
    return axisLabel(price, this.precision, this.axisLabels.spacing);
  }

  // The box at the last close: its price and the time to the bar's end.
  updateCountdown(): void {
    const last = this.candles[this.candles.length - 1];
    const size = this.plotSize();
    const now = this.now();
    const style = this.o.chartStyle();
    const up = last ? last.close >= last.open : true;
    const body = up ? style.upBody : style.downBody;
    const color = typeof body === 'string' && body ? body : cssColor(up ? 'up' : 'down');
    this.countdown.update({
      close: last?.close,
      barOpenMs: this.barStart(now),
      tfMs: this.tfMs,
      now,
      y: last ? this.candleSeries.priceToCoordinate(last.close) : null,
      plotWidth: size.width,
      plotHeight: size.height,
      scaleWidth: this.chart.priceScale('right').width(),
      crosshairY: this.crosshairOver ? this.crossY : null,
      color,
      precision: this.precision,
    });
  }

  // ---- sub-chart panes ----

  get paneApi(): PaneApi {
    const api = this.o.api;
    const missing = () => Promise.reject(new Error('not available'));
    return {
      oiSeries: (symbol, from, clean) => (api.oiSeries ? api.oiSeries(symbol, from, clean) : missing()),
      fundingCurve: (symbol) => (api.fundingCurve ? api.fundingCurve(symbol) : missing()),
      positioningSeries: (symbol, tfMin, from) => (api.positioningSeries ? api.positioningSeries(symbol, tfMin, from) : missing()),
    };
  }

  cvdApi(from: number, to: number, mode: string, param: number, usd: boolean, mask: number): Promise<unknown> {
    const cvd = this.o.api.cvd;
    if (!cvd) return Promise.reject(new Error('not available'));
    return cvd(this.symbol, this.ws.tfMin, from, to, mode, param, usd, mask);
  }

  // Appends a pane (with its splitter) after the last one; built at once when bars exist.
  addPaneInst(cfg: PaneRecord): SubPane | undefined {
    if (this.destroyed || cfg.kind === 'volume') return undefined;
    const pane = new SubPane(this, cfg);
    this.panes.push(pane);
    this.root.insertBefore(pane.splitter, this.xLine);
    this.root.insertBefore(pane.el, this.xLine);
    this.updateAxes();
    this.timers.later(0, () => this.resizeAll());
    if (this.candles.length) void pane.build();
    return pane;
  }

  removePane(id: string): void {
    const i = this.panes.findIndex((p) => p.cfg.id === id);
    const pane = this.panes[i];
    if (pane) {
      const hadDelta = pane.cfg.kind === 'delta';
      pane.destroy();
      this.panes.splice(i, 1);
      if (hadDelta) this.setMarkers([]);
    }
    const rec = (this.ws.panes ?? []).find((p) => p.id === id);
    this.ws.panes = (this.ws.panes ?? []).filter((p) => p.id !== id);
    if (rec?.kind === 'ind' && rec.indId !== undefined) this.ws.indicators = (this.ws.indicators ?? []).filter((ind) => ind.id !== rec.indId);
    saveState();
    if (rec?.kind === 'volume') this.buildVolume();
    this.renderIndLegend();
    this.updateAxes();
    this.resizeAll();
  }

  movePane(id: string, dir: number): void {
    const i = this.panes.findIndex((p) => p.cfg.id === id);
    const j = i + (dir < 0 ? -1 : 1);
    if (i < 0 || j < 0 || j >= this.panes.length) return;
    const a = this.panes[i] as SubPane;
    this.panes[i] = this.panes[j] as SubPane;
    this.panes[j] = a;
    for (const pane of this.panes) {
      this.root.insertBefore(pane.splitter, this.xLine);
      this.root.insertBefore(pane.el, this.xLine);
    }
    const volume = (this.ws.panes ?? []).filter((p) => p.kind === 'volume');
    this.ws.panes = [...volume, ...this.panes.map((p) => p.cfg)];
    saveState();
    this.updateAxes();
    this.resizeAll();
  }

  // Every pane, and the CVD lines of the main chart.
  buildPanes(): void {
    for (const pane of this.panes) void pane.build();
    void this.buildMainCvd();
  }

  // The tab's in-chart CVD lines: on the price scale, or each on a hidden scale of its own.
  async buildMainCvd(): Promise<void> {
    if (this.destroyed) return;
    const gen = ++this.mainCvdGen;
    const lines = (Array.isArray(this.ws.mainCvds) ? (this.ws.mainCvds as CvdLine[]) : []).filter((l) => maskError(l.mask) === null);
    let values: Map<string, Slot[]> | null = new Map();
    if (lines.length && this.candles.length) values = await buildCvdLines(this, lines, () => !this.destroyed && gen === this.mainCvdGen);
    if (this.destroyed || gen !== this.mainCvdGen || !values) return;
    const keep = new Set<string>();
    this.mainCvdValues.clear();
    for (const line of lines) {
      const v = values.get(line.id);
      if (!v) continue;
      keep.add(line.id);
      this.mainCvdValues.set(line.id, v);
      const role = line.role === 'spot' || line.role === 'perp' || line.role === 'all' ? `cvd-${line.role}` : 'accent';
      const scale = line.ownScale ? `cvdm_${line.id}` : 'right';
      const options = {
        color: line.color || cssColor(role),
        lineWidth: (typeof line.width === 'number' ? line.width : 2) as 1,
        priceScaleId: scale,
        title: cvdLineLabel(line).toUpperCase(),
        visible: line.visible !== false,
        lastValueVisible: line.marker !== false,
        priceLineVisible: false,
        priceFormat: { type: 'custom' as const, formatter: (x: number) => fmtNum(x), minMove: 0.0001 },
      };
      let series = this.mainCvdSeries.get(line.id);
      if (series) series.applyOptions(options);
      else this.mainCvdSeries.set(line.id, (series = this.chart.addSeries(LineSeries, options)));
      if (line.ownScale) this.chart.priceScale(scale).applyOptions({ scaleMargins: { top: 0.5, bottom: 0.2 }, visible: false });
      series.setData(this.candles.map((b, i) => (v[i] === undefined ? { time: b.time as UTCTimestamp } : { time: b.time as UTCTimestamp, value: v[i] as number })));
    }
    for (const [id, series] of this.mainCvdSeries) {
      if (keep.has(id)) continue;
      this.chart.removeSeries(series);
      this.mainCvdSeries.delete(id);
    }
    this.renderIndLegend();
  }

  paneResized(): void {
    this.resizeAll();
  }

  // A pane under the pointer moved its range: the main chart follows (and passes it on).
  paneRangeChanged(range: LogicalRange): void {
    const mine = this.chart.timeScale().getVisibleLogicalRange();
    if (mine && Math.abs(mine.from - range.from) < 1e-6 && Math.abs(mine.to - range.to) < 1e-6) return;
    this.chart.timeScale().setVisibleLogicalRange(range);
  }

  // The lowest chart shows the time axis; every other one hides it.
  updateAxes(): void {
    const last = this.panes[this.panes.length - 1];
    this.chart.applyOptions({ timeScale: { visible: !last } });
    for (const pane of this.panes) pane.setAxis(pane === last);
  }

  // One right price-scale width for the main chart and every pane: the largest.
  equalizeScales(): void {
    if (this.destroyed) return;
    const charts = [this.chart, ...this.panes.map((p) => p.chart)];
    const widths = charts.map((c) => c.priceScale('right').width());
    const max = Math.max(0, ...widths);
    // A pane added later starts narrower than the others: it is widened too.
    if (!(max > 0) || (max === this.scaleWidth && widths.every((w) => w === max))) return;
    this.scaleWidth = max;
    for (const c of charts) c.priceScale('right').applyOptions({ minimumWidth: max });
  }

  setMarkers(list: unknown[]): void {
    if (this.destroyed) return;
    if (!this.markers) {
      if (!list.length) return;
      this.markers = createSeriesMarkers(this.candleSeries, []);
    }
    this.markers.setMarkers(list as never);
  }

  // Runs fn once nothing pressed or scrolled the chart for a moment.
  whenIdle(fn: () => void): void {
    if (this.destroyed) return;
    const wait = this.lastPress + IDLE_MS - Date.now();
    if (wait <= 0) fn();
    else this.timers.later(wait, () => this.whenIdle(fn));
  }

  showXLine(x: number | null): void {
    if (x === null) {
      this.xLine.hidden = true;
      return;
    }
    this.xLine.hidden = false;
    this.xLine.style.left = `${Math.round(x)}px`;
  }

  paneChartOptions(): Record<string, unknown> {
    const o = this.chartOptions() as Record<string, unknown> & { timeScale: Record<string, unknown>; layout: Record<string, unknown> };
    return {
      ...o,
      layout: { ...o.layout, attributionLogo: false },
      timeScale: { ...o.timeScale, visible: false },
      localization: { ...(o.localization as object), priceFormatter: paneNumber },
    };
  }

  cvdHosts(): CvdHost[] {
    return listCvdHosts(this.ws, (p) => paneTitle(p, this.ws).replace(' (USD)', '').replace('%/8h', '').trim(), `${this.symbol} · ${tfLabel(this.ws.tfMin)}`);
  }

  // After a CVD line moved or went: rebuild the hosts it touched, drop a CVD pane left empty, add a
  // new one.
  lineChanged(change: LineChange | null): void {
    if (!change) return;
    saveState();
    if (change.emptiedPane) this.removePane(change.emptiedPane);
    if (change.newPane) this.addPaneInst(change.newPane);
    for (const id of change.touched) {
      if (id === 'main') void this.buildMainCvd();
      else void this.panes.find((p) => p.cfg.id === id)?.build();
    }
  }

  // A new venue mask for a CVD line (the CVD-line settings): a mask without any venue is refused with
  // the reason, and the line keeps the one it had.
  setLineMask(lineId: string, mask: number): string | null {
    const error = maskError(mask);
    if (error) return error;
    const hosts = this.cvdHosts();
    const found = hosts.map((h) => ({ h, line: h.lines.find((l) => l.id === lineId) })).find((x) => x.line);
    if (!found?.line) return null;
    found.line.mask = mask >>> 0;
    this.lineChanged({ touched: [found.h.id] });
    return null;
  }

  // The watchlist's stale test of this symbol (false until the dock widgets exist).
  isStale(): boolean {
    const test = hooks.isSymbolStale;
    return test ? test(this.symbol) === true : false;
  }

  resizeAll(): void {
    if (this.destroyed) return;
    const w = Math.floor(this.mainEl.clientWidth || this.host.clientWidth);
    const h = Math.floor(this.mainEl.clientHeight);
    if (w > 0 && h > 0) this.chart.resize(w, h);
    for (const pane of this.panes) pane.resize(w);
    this.overlay.resize();
    this.scaleButtons.place();
    this.equalizeScales();
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    for (const fn of [...this.disposers]) fn();
    this.disposers.clear();
    cancelAnimationFrame(this.frame);
    for (const t of [this.afterRangeTimer, this.saveTimer, this.plusTimer]) if (t !== undefined) clearTimeout(t);
    this.mainCvdRebuild.cancel();
    this.timers.clear();
    this.observer.disconnect();
    for (const pane of this.panes.splice(0)) pane.destroy();
    this.scaleButtons.destroy();
    this.chart.timeScale().unsubscribeVisibleLogicalRangeChange(this.onRangeChange);
    this.chart.unsubscribeCrosshairMove(this.onCrosshair);
    this.overlay.destroy();
    this.drawLayer.destroy();
    this.indLayer.destroy();
    this.countdown.destroy();
    this.chart.remove();
    this.host.replaceChildren();
  }

  // ---- footprint, history and bubble loading ----

  // The open of the first visible bar to the close of the last one.
  private visibleSpan(): Span | null {
    const bars = this.visibleBars();
    const first = bars[0];
    const last = bars[bars.length - 1];
    return first && last ? [first.time * 1000, last.time * 1000 + this.tfMs] : null;
  }

  private currentFpKey(): string {
    return fpKeyOf(this.symbol, this.ws.tfMin, this.groupTicks, this.ws.mask);
  }

  // Forgets the footprint bars and their cover (row size, mask or stored data changed).
  dropFootprint(): void {
    this.fp.clear();
    this.fpCover = undefined;
    this.fpKey = '';
  }

  async fetchFootprint(force = false): Promise<void> {
    if (this.destroyed || this.ws.mode !== 'footprint' || !this.fpWide) return;
    if (this.fpBusy) {
      this.fpPending = true;
      return;
    }
    const span = this.visibleSpan();
    if (!span) return;
    const key = this.currentFpKey();
    if (key !== this.fpKey || force) {
      this.fp.clear();
      this.fpCover = undefined;
      this.fpKey = key;
    }
    if (covers(this.fpCover, span)) return;
    const ask = widen(span, 0.5);
    this.fpBusy = true;
    this.overlay.schedule();
    try {
      const reply = (await this.o.api.footprint(this.symbol, this.ws.tfMin, ask[0], ask[1], this.groupTicks, this.ws.mask)) as {
        bars?: unknown;
        buffer_start?: unknown;
      };
      if (this.gone()) return;
      if (this.currentFpKey() !== key || this.fpKey !== key) {
        // A reply for an older key never reaches the bars; the fetch runs again for the new one.
        this.fpPending = true;
      } else {
        if (finite(reply?.buffer_start)) this.bufferStart = reply.buffer_start;
        if (Array.isArray(reply?.bars)) for (const b of reply.bars as FpBar[]) if (b && finite(b.t)) this.fp.set(b.t, b);
        this.fpCover = ask;
        this.fpErr = '';
        void this.checkHistory();
      }
    } catch (e) {
      if (this.gone()) return;
      this.fpErr = errText(e);
      console.warn('footprint failed', this.fpErr);
    } finally {
      this.fpBusy = false;
      if (!this.destroyed) this.overlay.schedule();
    }
    if (this.fpPending && !this.gone()) {
      this.fpPending = false;
      void this.fetchFootprint();
    }
  }

  private missingSpan(): Span | null {
    const opens = this.visibleBars().map((b) => b.time * 1000);
    return missingHistory(opens, this.tfMs, this.now(), (t) => {
      const cells = this.fp.get(t)?.cells;
      return Array.isArray(cells) && cells.length > 0;
    });
  }

  // Recent bars without order-flow data get it: older trades are loaded into the backend's buffer.
  async checkHistory(): Promise<void> {
    if (this.destroyed || this.histBusy || this.ws.mode !== 'footprint' || !this.fpWide) return;
    const first = this.missingSpan();
    if (!first || covers(this.histTried, first)) return;
    this.histBusy = true;
    this.histMsg = 'Loading tick history (Binance perp)…';
    this.overlay.schedule();
    try {
      await repeatSteps(
        async () => {
          const span = this.missingSpan();
          if (!span) return false;
          const reply = await this.o.api.loadHistory(this.symbol, span[0], span[1]);
          if (this.gone()) return false;
          this.fpCover = undefined;
          await this.fetchFootprint(true);
          // A stalled slice ends this fill without marking the span tried: a later range change asks again.
          if (reply?.stalled === true) return false;
          if (!historyGoesOn(reply)) {
            this.histTried = first;
            return false;
          }
          return true;
        },
        { max: 120, pauseMs: 250, alive: () => !this.gone() },
      );
      if (!this.gone()) await this.loadBufferInfo();
    } catch (e) {
      if (!this.gone()) this.fpErr = `history: ${errText(e)}`;
    } finally {
      this.histBusy = false;
      this.histMsg = '';
      if (!this.destroyed) this.overlay.schedule();
    }
  }

  async fetchBubbles(force = false): Promise<void> {
    if (this.destroyed || this.ws.bubbles !== true) return;
    const span = this.visibleSpan();
    if (!span) return;
    if (!force && covers(this.bubbleCover, span)) return;
    const [a, b] = span;
    const tried = `${this.symbol}|${a}`;
    if (!force && b - a <= 10_800_000 && !this.tickTried.has(tried)) {
      this.tickTried.add(tried);
      void this.ensureTicks(a, b).then(() => {
        if (!this.gone()) void this.fetchBubbles(true);
      });
    }
    const quarter = (b - a) / 4;
    const from = Math.floor(Math.max(a - quarter, this.now() - 345_600_000));
    const to = Math.ceil(b + quarter);
    const min = finite(this.ws.bubbleMin) ? this.ws.bubbleMin : 250_000;
    try {
      const reply = await this.o.api.bigTrades(this.symbol, from, to, min, this.ws.mask, 6000);
      if (this.gone()) return;
      this.bubbles = Array.isArray(reply) ? (reply as unknown[][]) : [];
      this.bubbleCover = [from, to];
      this.overlay.schedule();
    } catch (e) {
      if (!this.gone()) console.warn('big trades failed', errText(e));
    }
  }

  resetBubbles(): void {
    this.bubbles = [];
    this.bubbleCover = undefined;
    void this.fetchBubbles(true);
  }

  // Loads the trades of a short span into the backend's buffer; one running load per span.
  ensureTicks(from: number, to: number): Promise<void> {
    const key = `${this.symbol}|${Math.floor(from / 60_000)}|${Math.floor(to / 60_000)}`;
    const running = this.tickLoads.get(key);
    if (running) return running;
    const load = (async () => {
      try {
        await repeatSteps(
          async () => {
            const reply = await this.o.api.loadHistory(this.symbol, from, to);
            this.onTicksLoaded?.();
            return historyGoesOn(reply);
          },
          { max: 150, pauseMs: 200, alive: () => !this.gone() },
        );
      } catch (e) {
        if (!this.gone()) console.warn('tick history failed', errText(e));
      }
    })();
    this.tickLoads.set(key, load);
    return load;
  }

  // Told after each tick load step (the drawings' range profiles read the same buffer).
  onTicksLoaded: (() => void) | undefined;

  // ---- internals ----

  // A reply that arrives after the view was destroyed (or for another symbol) is dropped.
  private gone(): boolean {
    return this.destroyed || this.ws.symbol !== this.symbol;
  }

  now(): number {
    return this.o.now?.() ?? Date.now();
  }

  private setMsg(text: string, failed = false): void {
    this.msgEl.textContent = text;
    this.msgEl.hidden = !text;
    this.msgEl.classList.toggle('down', failed);
  }

  private candleData(b: Bar): CandlestickData<Time> {
    return { time: b.time as UTCTimestamp, open: b.open, high: b.high, low: b.low, close: b.close };
  }

  private lineData(b: Bar): LineData<Time> {
    return { time: b.time as UTCTimestamp, value: b.close };
  }

  private setSeriesData(): void {
    this.candleSeries.setData(this.candles.map((b) => this.candleData(b)));
    this.lineSeries?.setData(this.candles.map((b) => this.lineData(b)));
  }

  private crosshairMoved(p: MouseEventParams<Time>): void {
    const point = p.point;
    const plotW = this.plotWidth();
    this.crosshairOver = !!point && point.x >= 0 && point.x <= plotW && point.y >= 0;
    if (!point || point.x < 0 || point.x > plotW || point.y < 0) {
      this.xLine.hidden = true;
      this.hidePlusSoon();
      this.crossIndex = undefined;
      this.crossY = null;
      this.crossLegend();
      this.onCrossBar?.(undefined);
      for (const pane of this.panes) pane.clearCross();
      return;
    }
    if (p.time !== undefined) for (const pane of this.panes) pane.cross(Number(p.time));
    this.xLine.hidden = false;
    this.xLine.style.left = `${Math.round(point.x)}px`;
    this.crossY = point.y;
    const price = this.candleSeries.coordinateToPrice(point.y);
    if (price !== null && this.o.openAlertFor) {
      this.plusPrice = Number(price.toFixed(this.precision));
      if (this.plusTimer !== undefined) clearTimeout(this.plusTimer);
      this.plusTimer = undefined;
      this.plus.hidden = false;
      this.plus.style.left = `${Math.round(plotW - PLUS_INSET_PX)}px`;
      this.plus.style.top = `${Math.round(point.y)}px`;
    }
    this.crossIndex = p.logical !== undefined ? Math.round(p.logical) : undefined;
    this.crossLegend();
    this.onCrossBar?.(this.crossIndex !== undefined ? this.candles[this.crossIndex] : undefined);
  }

  private hidePlusSoon(): void {
    if (document.body.classList.contains('mobile')) {
      this.plus.hidden = true;
      return;
    }
    if (this.plusTimer !== undefined) return;
    this.plusTimer = setTimeout(() => {
      this.plusTimer = undefined;
      if (!this.overPlus) this.plus.hidden = true;
    }, PLUS_HIDE_MS);
  }

  private chartOptions() {
    const style = this.o.chartStyle();
    const line = cssColor('line');
    const grid = style.gridLines === false ? 'rgba(0,0,0,0)' : withAlpha(line, 0.33);
    const tz = this.o.tz();
    const sub = this.subMinute;
    return {
      layout: { background: { color: cssColor('bg') }, textColor: cssColor('text'), fontSize: 11, attributionLogo: false },
      grid: { vertLines: { color: grid }, horzLines: { color: grid } },
      rightPriceScale: { scaleMargins: { top: 0.08, bottom: 0.08 }, minimumWidth: 0, borderColor: line },
      timeScale: {
        timeVisible: true,
        secondsVisible: sub,
        rightOffset: DEFAULT_RIGHT_OFFSET,
        barSpacing: DEFAULT_SPACING,
        minBarSpacing: 0.5,
        borderColor: line,
        tickMarkFormatter: (t: Time, kind: number) => tickLabel(Number(t) * 1000, kind, tz, sub),
      },
      localization: { timeFormatter: (t: Time) => timeLabel(Number(t) * 1000, tz, sub) },
      crosshair: { mode: CrosshairMode.Normal, vertLine: { visible: false, labelVisible: true } },
      handleScale: { axisPressedMouseMove: true },
      trackingMode: { exitMode: TrackingModeExitMode.OnNextTap },
      autoSize: false,
    };
  }
}
