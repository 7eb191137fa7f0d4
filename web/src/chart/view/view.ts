// The chart view: one symbol's main chart in the shown chart tab, and its life cycle. It owns the
// bar array and the state every chart layer reads, builds the charting library's chart with its
// layers and runs the frame loop; the layers reach it through the small host interfaces they name.
// Its roles live beside it: the coordinates (coords.ts), its own series (main_series.ts), the candle
// loads and paging (history.ts), the order-flow loads of the visible range (flow_loads.ts), the live
// events (live.ts), the range and footprint detail (detail.ts), the panes and in-chart CVD lines
// (pane_stack.ts), the crosshair and the "+" alert button (crosshair.ts), and the legends, countdown
// and scale buttons (readouts.ts).
import { CandlestickSeries, createChart, type LogicalRange, type MouseEventParams, type Time } from 'lightweight-charts';
import { el } from '../../kit';
import { hooks } from '../../frame/hooks';
import { saveState, type Indicator, type Pane as PaneRecord, type TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { groupTicksOf } from '../core/grouping';
import { Timers } from '../core/later';
import type { Span } from './loaders';
import { removeLine, type CvdHost, type LineChange } from '../series/cvd_lines';
import type { Slot } from '../series/pane_data';
import { ChartCoords } from './coords';
import { ChartOverlay } from '../footprint/overlay';
import type { SubPane } from '../panes/pane';
import { followsScope } from '../panes/kinds';
import type { PaneApi, PaneHost } from '../panes/types';
import { IndicatorLayer, type LayerHost } from '../indicators/layer';
import type { LineSpec } from '../indicators/lines';
import type { LegendHost, ChartLegend } from './legend';
import type { IndView } from '../indicators/ops';
import type { ActiveStudy, StudyView } from '../indicators/catalogue';
import type { PickHost } from '../indicators/anchor_pick';
import { ensureChartStyles } from './style';
import { DrawLayer } from '../draw/layer';
import { tools } from '../draw/tools';
import type { StudiesEngine } from '../studies/engine';
import type { SignalLayer } from '../studies/signals';
import type { SessionCache } from '../sessions/sessions';
import type { LiqHeatRun } from '../studies/liq_heat_run';
import type { ChartAlerts } from '../alerts/layer';
import { chartOptions, paneChartOptions, DEFAULT_RIGHT_OFFSET, DEFAULT_SPACING } from './chart_options';
import { Crosshair } from './crosshair';
import { MainSeries } from './main_series';
import { Readouts } from './readouts';
import { loadBufferInfo, loadInitial, loadOlder, refreshTickCandles } from './history';
import { FlowLoads } from './flow_loads';
import { LiveFeed } from './live';
import { RangeWatch } from './detail';
import { PaneStack } from './pane_stack';
import { finite, type ChartApi, type ChartStyle, type ChartViewOptions, type FlowPayload, type FpBar, type SymbolMeta } from './types';

export type { ChartApi, ChartViewOptions, FlowPayload, FpBar, SymbolMeta } from './types';

const IDLE_MS = 400;
const SCALE_CHECK_FRAMES = 30;

export class ChartView extends ChartCoords implements PaneHost, LayerHost, LegendHost, IndView, StudyView, PickHost {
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
  // Set by the host: the automatic row size changed (the backend view follows it).
  onAutoGroup: (() => void) | undefined;
  // Told after each tick load step (the drawings' range profiles read the same buffer).
  onTicksLoaded: (() => void) | undefined;
  // The studies engine and the footprint signal layer, attached by the frame.
  studies: { engine: StudiesEngine; signals: SignalLayer; sessions: SessionCache; liqHeat: LiqHeatRun; alerts: ChartAlerts } | undefined;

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
  autoG = 1;
  // How many bars the last detail check measured (the benchmark reads it).
  lodSamples = 0;

  readonly subMinute: boolean;
  readonly precision: number;
  readonly tick: number;
  readonly symbol: string;

  readonly panes: SubPane[] = [];
  // The values of the in-chart CVD lines by line id (the legend reads the last one).
  readonly mainCvdValues = new Map<string, Slot[]>();
  // Why the in-chart CVD lines could not load ('' when they did).
  mainCvdError = '';
  // The studies' legend values by study key.
  readonly studyValues = new Map<string, string>();

  // The parts the view is built from; the modules of its roles reach them.
  readonly root: HTMLElement;
  readonly mainEl: HTMLElement;
  readonly plotEl: HTMLElement;
  readonly crosshair: Crosshair;
  readonly readouts: Readouts;
  readonly overlay: ChartOverlay;
  readonly indLayer: IndicatorLayer;
  readonly drawLayer: DrawLayer;
  readonly timers = new Timers(() => !this.destroyed);
  private readonly o: ChartViewOptions;
  private readonly msgEl: HTMLElement;
  private readonly flowLoads: FlowLoads;
  private readonly liveFeed: LiveFeed;
  private readonly rangeWatch: RangeWatch;
  private readonly stack: PaneStack;
  private readonly series: MainSeries;
  private readonly disposers = new Set<() => void>();
  private readonly observer: ResizeObserver;
  private lastPress = 0;
  private frameCount = 0;
  private frame = 0;
  private readonly onRangeChange = () => this.rangeWatch.changed();
  private readonly onCrosshair = (p: MouseEventParams<Time>) => this.crosshair.moved(p);

  constructor(host: HTMLElement, ws: TabRecord, meta: SymbolMeta, options: ChartViewOptions) {
    ensureChartStyles();
    const subMinute = ws.tfMin < 1;
    const precision = Math.max(0, finite(meta.price_precision) ? Math.round(meta.price_precision) : 2);
    const tick = finite(meta.tick_size) && meta.tick_size > 0 ? meta.tick_size : 10 ** -precision;
    const plotEl = el('div', { id: 'mainchart', class: 'cv-plot' });
    const msgEl = el('div', { class: 'cv-msg' });
    const mainEl = el('div', { class: 'cv-main' }, plotEl, msgEl);
    const root = el('div', { class: 'cv' }, mainEl);
    host.replaceChildren(root);
    const chart = createChart(plotEl, chartOptions(options.chartStyle().gridLines, options.tz(), subMinute));
    const candleSeries = chart.addSeries(CandlestickSeries, {
      priceFormat: { type: 'price', precision, minMove: tick },
      // The countdown box shows the last close instead.
      lastValueVisible: false,
    });
    super(chart, candleSeries, Math.round(ws.tfMin * 60_000), () => options.chartStyle().fpFont);
    this.host = host;
    this.ws = ws;
    this.meta = meta;
    this.o = options;
    this.symbol = ws.symbol;
    this.subMinute = subMinute;
    this.precision = precision;
    this.tick = tick;
    this.plotEl = plotEl;
    this.msgEl = msgEl;
    this.mainEl = mainEl;
    this.root = root;
    this.flowLoads = new FlowLoads(this);
    this.liveFeed = new LiveFeed(this);
    this.rangeWatch = new RangeWatch(this);
    this.stack = new PaneStack(this);
    this.series = new MainSeries(chart, candleSeries, options.chartStyle);
    this.crosshair = new Crosshair(this, options.openAlertFor);
    mainEl.insertBefore(this.crosshair.plus, msgEl);
    root.append(this.crosshair.xLine);
    this.indLayer = new IndicatorLayer(this, this.chart);
    this.readouts = new Readouts(this, this.mainEl, this.chart);
    this.applyCandleStyle();
    this.overlay = new ChartOverlay(this.mainEl, this);
    this.drawLayer = new DrawLayer(this);
    for (const name of ['wheel', 'pointerdown']) this.root.addEventListener(name, () => (this.lastPress = Date.now()), { passive: true, capture: true });
    for (const cfg of ws.panes ?? []) if (cfg.kind !== 'volume') this.addPaneInst(cfg);
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(this.onRangeChange);
    this.chart.subscribeCrosshairMove(this.onCrosshair);
    this.observer = new ResizeObserver(() => this.resizeAll());
    this.observer.observe(host);
    this.resizeAll();
    this.refreshLegend();
    const loop = () => {
      if (this.destroyed) return;
      this.rangeWatch.probeScale();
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

  get api(): ChartApi {
    return this.o.api;
  }

  get legend(): ChartLegend {
    return this.readouts.legend;
  }

  get paneEnd(): HTMLElement {
    return this.crosshair.xLine;
  }

  style(): ChartStyle {
    return this.o.chartStyle();
  }

  // ---- life cycle ----

  resizeAll(): void {
    if (this.destroyed) return;
    const w = Math.floor(this.mainEl.clientWidth || this.host.clientWidth);
    const h = Math.floor(this.mainEl.clientHeight);
    if (w > 0 && h > 0) this.chart.resize(w, h);
    for (const pane of this.panes) pane.resize(w);
    this.overlay.resize();
    this.readouts.placeButtons();
    this.equalizeScales();
  }

  // Runs fn when the view is destroyed; answers the function that forgets it.
  onDestroy(fn: () => void): () => void {
    this.disposers.add(fn);
    return () => this.disposers.delete(fn);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    for (const fn of [...this.disposers]) fn();
    this.disposers.clear();
    cancelAnimationFrame(this.frame);
    this.rangeWatch.destroy();
    this.crosshair.destroy();
    this.timers.clear();
    this.observer.disconnect();
    this.stack.destroy();
    this.chart.timeScale().unsubscribeVisibleLogicalRangeChange(this.onRangeChange);
    this.chart.unsubscribeCrosshairMove(this.onCrosshair);
    this.overlay.destroy();
    this.drawLayer.destroy();
    this.indLayer.destroy();
    this.readouts.destroy();
    this.chart.remove();
    this.host.replaceChildren();
  }

  // A reply that arrives after the view was destroyed (or for another symbol) is dropped.
  gone(): boolean {
    return this.destroyed || this.ws.symbol !== this.symbol;
  }

  now(): number {
    return this.o.now?.() ?? Date.now();
  }

  tz(): string {
    return this.o.tz();
  }

  save(): void {
    saveState();
  }

  setMsg(text: string, failed = false): void {
    this.msgEl.textContent = text;
    this.msgEl.hidden = !text;
    this.msgEl.classList.toggle('down', failed);
  }

  clearMsg(): void {
    if (this.msgEl.textContent) this.setMsg('');
  }

  // ---- loads and live events ----

  loadInitial(): Promise<boolean> {
    return loadInitial(this);
  }

  loadBufferInfo(): Promise<void> {
    return loadBufferInfo(this);
  }

  loadOlder(): Promise<void> {
    return loadOlder(this);
  }

  refreshTickCandles(): Promise<void> {
    return refreshTickCandles(this);
  }

  // Forgets the footprint bars and their cover (row size, mask or stored data changed).
  dropFootprint(): void {
    this.flowLoads.dropFootprint();
  }

  fetchFootprint(force = false): Promise<void> {
    return this.flowLoads.fetchFootprint(force);
  }

  checkHistory(): Promise<void> {
    return this.flowLoads.checkHistory();
  }

  fetchBubbles(force = false): Promise<void> {
    return this.flowLoads.fetchBubbles(force);
  }

  resetBubbles(): void {
    this.flowLoads.resetBubbles();
  }

  ensureTicks(from: number, to: number): Promise<void> {
    return this.flowLoads.ensureTicks(from, to);
  }

  onFlow(p: FlowPayload): void {
    this.liveFeed.apply(p);
  }

  // ---- series, modes and styles ----

  setSeriesData(): void {
    this.series.setData(this.candles);
  }

  drawLastBar(last: Bar): void {
    this.series.drawLast(last);
  }

  setMarkers(list: unknown[]): void {
    if (!this.destroyed) this.series.setMarkers(list);
  }

  applyMode(): void {
    const mode = this.ws.mode;
    const previous = this.series.applyMode(mode, this.candles, this.isCandleHidden());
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
    this.series.applyCandleStyle(hidden);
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

  private chartOptions() {
    return chartOptions(this.o.chartStyle().gridLines, this.o.tz(), this.subMinute);
  }

  paneChartOptions(): Record<string, unknown> {
    return paneChartOptions(this.chartOptions());
  }

  // ---- range and footprint detail ----

  afterRange(): void {
    this.rangeWatch.afterRange();
  }

  updateAutoGroup(): boolean {
    return this.rangeWatch.updateAutoGroup();
  }

  refreshLod(): void {
    this.rangeWatch.refreshLod();
  }

  fitFootprint(): void {
    this.rangeWatch.fitFootprint();
  }

  // Runs fn once nothing pressed or scrolled the chart for a moment.
  whenIdle(fn: () => void): void {
    if (this.destroyed) return;
    const wait = this.lastPress + IDLE_MS - Date.now();
    if (wait <= 0) fn();
    else this.timers.later(wait, () => this.whenIdle(fn));
  }

  // ---- crosshair ----

  crossed(over: boolean, index: number | undefined, time: number | undefined): void {
    if (!over) for (const pane of this.panes) pane.clearCross();
    else if (time !== undefined) for (const pane of this.panes) pane.cross(time);
    this.readouts.cross();
    this.onCrossBar?.(index !== undefined ? this.candles[index] : undefined);
  }

  showXLine(x: number | null): void {
    this.crosshair.showXLine(x);
  }

  // The bottom of the legends over the plot, in plot pixels.
  legendBottom(): number {
    const el = this.readouts.legend.el;
    return el.offsetTop + el.offsetHeight;
  }

  drawingBusy(): boolean {
    return tools.tool !== null || this.drawLayer.creating !== null;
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
  drawIndicatorLines(): void {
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

  indicatorValue(id: string, index: number): number | undefined {
    return this.indLayer.valueAt(id, index);
  }

  rebuildIndPane(indId: string): void {
    for (const pane of this.panes) if (pane.cfg.kind === 'ind' && pane.cfg.indId === indId) void pane.build();
  }

  // The tab's venue scope changed: the panes drawn from it follow.
  scopeChanged(): void {
    for (const pane of this.panes) if (followsScope(pane.cfg)) void pane.build();
  }

  rebuildPaneOfKind(kind: string): void {
    for (const pane of this.panes) if (pane.cfg.kind === kind) void pane.build();
  }

  redrawOverlay(): void {
    this.overlay.schedule();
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
    this.readouts.renderIndicators();
  }

  refreshLegend(): void {
    this.readouts.refresh();
  }

  linesChanged(): void {
    this.refreshLegend();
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

  axisPrice(price: number): string {
    return this.readouts.axisPrice(price);
  }

  updateCountdown(): void {
    this.readouts.updateCountdown();
  }

  // ---- sub-chart panes and in-chart CVD lines ----

  get paneApi(): PaneApi {
    return this.stack.paneApi();
  }

  cvdApi(from: number, to: number, mode: string, param: number, usd: boolean, mask: number): Promise<unknown> {
    return this.stack.cvdApi(from, to, mode, param, usd, mask);
  }

  addPaneInst(cfg: PaneRecord): SubPane | undefined {
    return this.stack.add(cfg);
  }

  removePane(id: string): void {
    this.stack.remove(id);
  }

  movePane(id: string, dir: number): void {
    this.stack.move(id, dir);
  }

  buildPanes(): void {
    this.stack.buildAll();
  }

  buildMainCvd(): Promise<void> {
    return this.stack.buildMainCvd();
  }

  mainCvdTraded(): void {
    this.stack.mainCvdTraded();
  }

  updateAxes(): void {
    this.stack.updateAxes();
  }

  equalizeScales(): void {
    this.stack.equalizeScales();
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

  cvdHosts(): CvdHost[] {
    return this.stack.cvdHosts();
  }

  lineChanged(change: LineChange | null): void {
    this.stack.lineChanged(change);
  }

  setLineMask(lineId: string, mask: number): string | null {
    return this.stack.setLineMask(lineId, mask);
  }

  // The watchlist's stale test of this symbol (false until the dock widgets exist).
  isStale(): boolean {
    const test = hooks.isSymbolStale;
    return test ? test(this.symbol) === true : false;
  }
}
