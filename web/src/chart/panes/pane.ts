// One sub-chart pane below the main chart: its own chart of the charting library sharing the main
// chart's bars and range, the splitter above it, the legend with its buttons and menus, the scale
// buttons, the timers and live updates. What a pane draws is in kinds.ts.
import {
  CandlestickSeries,
  HistogramSeries,
  LineSeries,
  LineStyle,
  createChart,
  type IChartApi,
  type ISeriesApi,
  type LogicalRange,
  type MouseEventParams,
  type SeriesType,
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import { contextMenu, el, icon, type MenuItem } from '../../kit';
import { saveState, type Pane as PaneRecord, type TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { cvdLineMenu } from '../series/cvd_menu';
import { moveLine, newCvdLine, paneCvds, paneOptions, removeLine } from '../series/cvd_lines';
import { hooks } from '../../frame/hooks';
import { buildPane, liveUpdate, loadingTitle, paneTitle } from './kinds';
import type { CvdLine, OhlcSlot, Slot } from '../series/pane_data';
import type { DrawnPane, PaneHost, PaneSeries } from './types';
import { Settle, Timers } from '../core/later';
import { ScaleButtons } from '../core/scale_buttons';

export const MIN_PANE_H = 50;
export const MAX_PANE_SHARE = 0.8;
export const RESET_PANE_H = 130;
const OI_FUNDING_MS = 30_000;
const NETPOS_MS = 60_000;
const LIVE_MIN_MS = 400;
const LIVE_REBUILD_MS = 1500;
// While live events keep coming the pane still rebuilds this often.
const LIVE_REBUILD_MAX_MS = 3000;
const LEGEND_MS = 40;

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

// B, M, K with up to two decimals (trailing zeros dropped), else two decimals; more decimals when a
// caller needs them to tell values apart.
export function paneNumber(v: number, decimals = 2): string {
  const ax = Math.abs(v);
  const short = (x: number, unit: string) => `${Number(x.toFixed(decimals))}${unit}`;
  if (ax >= 1e9) return short(v / 1e9, 'B');
  if (ax >= 1e6) return short(v / 1e6, 'M');
  if (ax >= 1e3) return short(v / 1e3, 'K');
  return v.toFixed(decimals);
}

const MAX_AXIS_DECIMALS = 6;

// A pane axis's labels: as many decimals as its marks need to differ (a narrow range of open
// interest is "20.41K 20.42K", not "20.4K" three times).
export function paneAxisLabels(prices: readonly number[]): string[] {
  const distinct = new Set(prices).size;
  let labels = prices.map((p) => paneNumber(p));
  for (let d = 3; d <= MAX_AXIS_DECIMALS && new Set(labels).size < distinct; d++) labels = prices.map((p) => paneNumber(p, d));
  return labels;
}

export class SubPane implements DrawnPane {
  readonly cfg: PaneRecord;
  readonly el: HTMLElement;
  readonly splitter: HTMLElement;
  readonly chart: IChartApi;
  readonly host: PaneHost;
  gen = 0;
  destroyed = false;
  series = new Map<string, PaneSeries>();
  titleText = '';
  titleStale = false;
  private readonly plotEl: HTMLElement;
  private readonly legendEl: HTMLElement;
  private readonly scaleButtons: ScaleButtons;
  private readonly timers = new Timers(() => !this.destroyed);
  private interval: ReturnType<typeof setInterval> | undefined;
  private legendTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly rebuild = new Settle(LIVE_REBUILD_MS, LIVE_REBUILD_MAX_MS, () => this.host.whenIdle(() => void this.build()));
  private lastLive = 0;
  private crossIndex: number | undefined;
  pointerOver = false;
  private readonly onRange = (r: LogicalRange | null) => {
    if (r && !this.destroyed && this.driving()) this.host.paneRangeChanged(r);
  };
  private readonly onCross = (p: MouseEventParams<Time>) => this.crossMoved(p);

  constructor(host: PaneHost, cfg: PaneRecord) {
    this.host = host;
    this.cfg = cfg;
    this.splitter = el('div', { class: 'pn-split', title: 'Drag to resize' });
    this.plotEl = el('div', { class: 'pn-plot' });
    this.legendEl = el('div', { class: 'pn-legend' });
    this.el = el('div', { class: 'pn', 'data-kind': cfg.kind, 'data-id': cfg.id }, this.plotEl, this.legendEl);
    this.el.style.height = `${cfg.h}px`;
    this.el.addEventListener('pointerenter', () => (this.pointerOver = true));
    this.el.addEventListener('pointerleave', () => {
      this.pointerOver = false;
      this.host.showXLine(null);
    });
    this.el.addEventListener('wheel', () => (this.pointerOver = true), { passive: true });
    this.chart = createChart(this.plotEl, this.host.paneChartOptions());
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(this.onRange);
    this.chart.subscribeCrosshairMove(this.onCross);
    this.scaleButtons = new ScaleButtons(this.el, () => (this.destroyed ? undefined : this.chart), cfg.kind === 'oi' || cfg.kind === 'volume');
    this.splitter.addEventListener('pointerdown', (e) => this.dragSplitter(e));
    const every = cfg.kind === 'oi' || cfg.kind === 'funding' ? OI_FUNDING_MS : cfg.kind === 'netpos' ? NETPOS_MS : 0;
    if (every) this.interval = setInterval(() => this.host.whenIdle(() => void this.build()), every);
    this.setTitle(loadingTitle(cfg, host.ws));
  }

  get ws(): TabRecord {
    return this.host.ws;
  }

  get o(): Record<string, unknown> {
    return paneOptions(this.cfg);
  }

  get bars(): Bar[] {
    return this.host.candles;
  }

  // Only the pane under the pointer moves the main chart; every other range change is an echo.
  private driving(): boolean {
    return this.pointerOver && this.el.matches(':hover');
  }

  // The pane's label in legends and menus.
  label(): string {
    return paneTitle(this.cfg, this.ws).replace(' (USD)', '').replace('%/8h', '').trim();
  }

  // True while a reply of build `gen` may still be drawn.
  current(gen: number): boolean {
    return !this.destroyed && gen === this.gen;
  }

  // ---- building ----

  async build(): Promise<void> {
    if (this.destroyed) return;
    const gen = ++this.gen;
    try {
      await buildPane(this, gen);
    } catch (e) {
      if (this.current(gen)) console.warn('pane build failed', this.cfg.kind, e instanceof Error ? e.message : String(e));
    }
    if (!this.current(gen)) return;
    this.scheduleLegend();
    this.pullRange();
    for (const ms of [60, 500]) this.timers.later(ms, () => this.pullRange());
    this.timers.later(700, () => this.host.equalizeScales());
  }

  // A "flow" event of the chart's symbol.
  live(p: { n?: unknown }): void {
    if (this.destroyed) return;
    const kind = this.cfg.kind;
    if (kind === 'ind') {
      void this.build();
      return;
    }
    if (!finite(p?.n) || p.n === 0) return;
    const hasGuests = Array.isArray(this.o.guests) && (this.o.guests as unknown[]).length > 0;
    const updater = kind === 'cvd' || kind === 'delta' || kind === 'dvol';
    if (!updater && !hasGuests) return;
    if (updater) {
      const now = Date.now();
      if (now - this.lastLive >= LIVE_MIN_MS) {
        this.lastLive = now;
        try {
          liveUpdate(this);
        } catch {
          // a series removed under us
        }
      }
    }
    this.rebuild.poke();
  }

  // ---- series ----

  whitespaceOr<T extends object>(values: readonly (T | undefined)[], make: (v: T, i: number) => object): { time: UTCTimestamp }[] {
    return this.bars.map((b, i) => {
      const v = values[i];
      const time = b.time as UTCTimestamp;
      return v === undefined ? { time } : { time, ...make(v, i) };
    });
  }

  lineData(values: readonly Slot[]): { time: UTCTimestamp; value?: number }[] {
    return this.bars.map((b, i) => {
      const v = values[i];
      return v === undefined ? { time: b.time as UTCTimestamp } : { time: b.time as UTCTimestamp, value: v };
    });
  }

  private isHidden(name: string, line?: CvdLine): boolean {
    if (line && line.visible === false) return true;
    const hidden = typeof this.o.hidden === 'string' ? (this.o.hidden as string).split('|') : [];
    return hidden.includes(name);
  }

  // A series by key: made on first use, re-styled after; shown or hidden per the user's choice.
  ensure(
    key: string,
    type: 'line' | 'hist' | 'candles',
    entry: Omit<PaneSeries, 'api' | 'key'>,
    options: Record<string, unknown>,
    data: object[],
  ): ISeriesApi<SeriesType> {
    let s = this.series.get(key);
    const fmt = entry.fmt;
    const opts = {
      ...options,
      priceFormat: { type: 'custom', formatter: (v: number) => fmt(v), minMove: 0.0001 },
      visible: !this.isHidden(entry.name, entry.line),
    };
    if (s && s.api.seriesType() !== (type === 'line' ? 'Line' : type === 'hist' ? 'Histogram' : 'Candlestick')) {
      this.chart.removeSeries(s.api);
      s = undefined;
    }
    if (!s) {
      const def = type === 'line' ? LineSeries : type === 'hist' ? HistogramSeries : CandlestickSeries;
      const api = this.chart.addSeries(def as typeof LineSeries, opts as never) as ISeriesApi<SeriesType>;
      s = { key, api, ...entry };
      this.series.set(key, s);
    } else {
      s.api.applyOptions(opts as never);
      Object.assign(s, entry);
    }
    s.api.setData(data as never);
    return s.api;
  }

  // Removes every series whose key this build did not use.
  prune(used: Set<string>): void {
    for (const [key, s] of this.series) {
      if (used.has(key)) continue;
      try {
        this.chart.removeSeries(s.api);
      } catch {
        // removed already
      }
      this.series.delete(key);
    }
    this.scheduleLegend();
  }

  clearAll(): void {
    this.prune(new Set());
  }

  dashedLevel(api: ISeriesApi<SeriesType>, price: number, color: string): void {
    api.createPriceLine({ price, color, lineStyle: LineStyle.Dashed, lineWidth: 1, axisLabelVisible: false, title: '' });
  }

  setTitle(text: string, stale = false): void {
    this.titleText = text;
    this.titleStale = stale;
    this.scheduleLegend();
  }

  // ---- legend ----

  scheduleLegend(): void {
    if (this.legendTimer !== undefined) clearTimeout(this.legendTimer);
    this.legendTimer = setTimeout(() => {
      this.legendTimer = undefined;
      if (!this.destroyed) this.renderLegend();
    }, LEGEND_MS);
  }

  private valueText(s: PaneSeries): string {
    const i = this.crossIndex ?? this.bars.length - 1;
    const v = s.values[i];
    if (v === undefined) return '';
    if (s.ohlc) {
      const c = v as OhlcSlot;
      return `O ${s.fmt(c.open)} H ${s.fmt(c.high)} L ${s.fmt(c.low)} C ${s.fmt(c.close)}`;
    }
    return s.fmt(v as number);
  }

  private button(name: string, title: string, fn: (e: MouseEvent) => void, cls = ''): HTMLButtonElement {
    return el(
      'button',
      {
        class: `pn-btn ${cls}`.trim(),
        type: 'button',
        title,
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          fn(e);
        },
      },
      icon(name, 12),
    );
  }

  renderLegend(): void {
    const rows: HTMLElement[] = [];
    const title = el('div', { class: `pn-title${this.titleStale ? ' stale' : ''}` });
    const staleMark = ' · STALE (gap)';
    if (this.titleStale && this.titleText.endsWith(staleMark)) {
      title.append(this.titleText.slice(0, -staleMark.length), el('span', { class: 'down' }, staleMark));
    } else title.textContent = this.titleText;
    rows.push(title);
    const list = [...this.series.values()];
    const several = list.length > 1;
    const folded = this.o.folded === true;
    if (several) {
      const head = el('div', { class: 'pn-row pn-head' }, el('span', { class: 'pn-name' }, this.label()));
      if (this.cfg.kind === 'cvd') head.append(this.button('plus', 'Add another CVD', () => this.addCvd()));
      head.append(
        this.button('settings', 'Settings', () => this.openSettings()),
        this.button('more', 'More', (e) => this.paneMenu(e)),
        this.button('close', 'Remove pane', () => this.host.removePane(this.cfg.id)),
        el(
          'button',
          { class: 'pn-btn pn-fold', type: 'button', onClick: () => this.toggleFold() },
          folded ? `Show names (${list.length})` : 'Hide names',
        ),
      );
      rows.push(head);
    }
    if (!folded || !several) {
      for (const s of list) {
        const hidden = this.isHidden(s.name, s.line);
        const row = el(
          'div',
          { class: `pn-row${hidden ? ' off' : ''}`, 'data-series': s.name },
          el('span', { class: 'pn-sw', style: { background: s.color } }),
          el('span', { class: 'pn-name' }, s.name),
          el('span', { class: 'pn-val' }, this.valueText(s)),
          this.button(hidden ? 'eyeoff' : 'eye', hidden ? 'Show' : 'Hide', () => this.toggleHidden(s)),
          this.button('settings', 'Settings', () => this.openSettings(s.line)),
          this.button('more', 'More', (e) => (s.line ? this.lineMenu(e, s.line, !several) : this.paneMenu(e))),
          this.button('close', s.line ? 'Remove' : 'Remove pane', () => (s.line ? this.removeLine(s.line) : this.host.removePane(this.cfg.id))),
        );
        rows.push(row);
      }
    }
    this.legendEl.replaceChildren(...rows);
  }

  private toggleFold(): void {
    this.o.folded = this.o.folded !== true;
    saveState();
    this.renderLegend();
  }

  private toggleHidden(s: PaneSeries): void {
    const hidden = new Set(typeof this.o.hidden === 'string' && this.o.hidden ? (this.o.hidden as string).split('|') : []);
    if (s.line && s.line.visible === false) {
      s.line.visible = true;
      hidden.delete(s.name);
    } else if (hidden.has(s.name)) hidden.delete(s.name);
    else hidden.add(s.name);
    this.o.hidden = [...hidden].join('|');
    saveState();
    try {
      s.api.applyOptions({ visible: !this.isHidden(s.name, s.line) });
    } catch {
      // removed under us
    }
    this.renderLegend();
  }

  private openSettings(line?: CvdLine): void {
    if (line) hooks.cvdSettings?.(this.host, line.id);
    else hooks.paneSettings?.(this.host, this.cfg);
  }

  private addCvd(): void {
    const line = newCvdLine('custom');
    paneCvds(this.cfg, this.ws).push(line);
    saveState();
    void this.build();
    hooks.cvdSettings?.(this.host, line.id);
  }

  paneMenuItems(): MenuItem[] {
    const id = this.cfg.id;
    return [
      { label: 'Settings…', fn: () => this.openSettings() },
      { label: 'Move up', fn: () => this.host.movePane(id, -1) },
      { label: 'Move down', fn: () => this.host.movePane(id, 1) },
      { label: 'Reset height', fn: () => this.setHeight(RESET_PANE_H, true) },
      { label: 'Remove pane', fn: () => this.host.removePane(id) },
    ];
  }

  private paneMenu(e: MouseEvent): void {
    contextMenu(e.clientX, e.clientY, this.paneMenuItems());
  }

  private lineMenu(e: MouseEvent, line: CvdLine, withPane: boolean): void {
    const items = cvdLineMenu(this.host.cvdHosts(), line, { move: (to) => this.moveLine(line, to), pin: (own) => this.pinLine(line, own) });
    if (withPane) items.push(...this.paneMenuItems());
    contextMenu(e.clientX, e.clientY, items);
  }

  private pinLine(line: CvdLine, own: boolean): void {
    line.ownScale = own;
    saveState();
    void this.build();
  }

  moveLine(line: CvdLine, to: string): void {
    this.host.lineChanged(moveLine(this.ws, this.host.cvdHosts(), line.id, to));
  }

  private removeLine(line: CvdLine): void {
    this.host.lineChanged(removeLine(this.ws, this.host.cvdHosts(), line.id));
  }

  // ---- crosshair and range ----

  private crossMoved(p: MouseEventParams<Time>): void {
    const over = !!p.point && p.point.x >= 0 && p.point.y >= 0;
    this.crossIndex = over && p.logical !== undefined ? Math.round(p.logical) : undefined;
    if (this.pointerOver) this.host.showXLine(over && p.point ? p.point.x : null);
    this.renderLegendSoon();
  }

  private renderLegendSoon(): void {
    if (this.legendTimer === undefined) this.scheduleLegend();
  }

  // The crosshair of the main chart at a bar time (seconds).
  cross(time: number): void {
    if (this.destroyed) return;
    const first = [...this.series.values()][0];
    if (!first) return;
    const i = this.bars.findIndex((b) => b.time === time);
    const v = i >= 0 ? first.values[i] : undefined;
    const price = v === undefined ? NaN : typeof v === 'number' ? v : v.close;
    try {
      if (finite(price)) this.chart.setCrosshairPosition(price, time as UTCTimestamp, first.api);
      else this.chart.clearCrosshairPosition();
    } catch {
      // removed under us
    }
    this.crossIndex = i >= 0 ? i : undefined;
    this.renderLegendSoon();
  }

  clearCross(): void {
    if (this.destroyed) return;
    this.chart.clearCrosshairPosition();
    this.crossIndex = undefined;
    this.renderLegendSoon();
  }

  // The main chart's range, unless it is the one we show already.
  applyRange(r: { from: number; to: number }): void {
    if (this.destroyed) return;
    const mine = this.chart.timeScale().getVisibleLogicalRange();
    if (mine && Math.abs(mine.from - r.from) < 1e-6 && Math.abs(mine.to - r.to) < 1e-6) return;
    try {
      this.chart.timeScale().setVisibleLogicalRange(r);
    } catch {
      // no data yet
    }
  }

  private pullRange(): void {
    const r = this.host.visibleRange();
    if (r) this.applyRange(r);
  }

  // ---- frame ----

  resize(width: number): void {
    if (this.destroyed) return;
    const h = Math.max(1, Math.floor(this.el.clientHeight || this.cfg.h));
    if (width > 0) this.chart.resize(Math.floor(width), h);
    this.scaleButtons.place();
  }

  relayout(): void {
    this.el.style.height = `${this.cfg.h}px`;
  }

  setAxis(visible: boolean): void {
    if (this.destroyed) return;
    this.chart.applyOptions({ timeScale: { visible } });
  }

  setHeight(h: number, save: boolean): void {
    this.cfg.h = Math.round(clampPaneHeight(h, window.innerHeight));
    this.relayout();
    this.host.paneResized();
    if (save) saveState();
  }

  private dragSplitter(e: PointerEvent): void {
    e.preventDefault();
    const startY = e.clientY;
    const startH = this.cfg.h;
    const target = this.splitter;
    target.setPointerCapture?.(e.pointerId);
    target.classList.add('drag');
    const move = (ev: PointerEvent) => this.setHeight(startH + (startY - ev.clientY), false);
    const up = () => {
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', up);
      target.removeEventListener('pointercancel', up);
      target.classList.remove('drag');
      saveState();
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', up);
    target.addEventListener('pointercancel', up);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.gen++;
    if (this.interval !== undefined) clearInterval(this.interval);
    if (this.legendTimer !== undefined) clearTimeout(this.legendTimer);
    this.rebuild.cancel();
    this.timers.clear();
    this.scaleButtons.destroy();
    this.chart.timeScale().unsubscribeVisibleLogicalRangeChange(this.onRange);
    this.chart.unsubscribeCrosshairMove(this.onCross);
    this.series.clear();
    this.chart.remove();
    this.el.remove();
    this.splitter.remove();
  }
}

export function clampPaneHeight(h: number, windowH: number): number {
  return Math.max(MIN_PANE_H, Math.min(h, MAX_PANE_SHARE * windowH));
}
