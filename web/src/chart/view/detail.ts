// What follows the main chart's visible range and price scale: an older page when the view nears
// the first bar, the panes' ranges, the saved view (after a pause), the footprint's level of detail,
// the automatic row size, and the loads of the range once it settled. A change of the price scale
// alone (a drag on the axis) is caught by probing two coordinates every frame.
import type { IChartApi, ISeriesApi } from 'lightweight-charts';
import { saveState, type TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { footprintDetail, footprintSpacing, lodStride, timeAtLogical } from '../core/geometry';
import { nextAutoGroup } from '../core/grouping';
import type { Timers } from '../core/later';
import { finite } from './types';

// An older page is asked for when fewer bars than this are left of the view.
const OLDER_EDGE = 40;
const AFTER_RANGE_MS = 120;
const VIEW_SAVE_MS = 1200;

// What the range watch reads and sets of the chart view.
export interface RangeView {
  readonly ws: TabRecord;
  readonly host: HTMLElement;
  readonly chart: IChartApi;
  readonly candleSeries: ISeriesApi<'Candlestick'>;
  readonly timers: Timers;
  readonly destroyed: boolean;
  readonly ready: boolean;
  readonly loadingOlder: boolean;
  readonly candles: Bar[];
  readonly tfMs: number;
  readonly tick: number;
  readonly lastPrice: number | undefined;
  readonly panes: readonly { applyRange(r: { from: number; to: number }): void }[];
  readonly indLayer: { placeHandle(): void };
  readonly overlay: { schedule(): void };
  readonly onRange: (() => void) | undefined;
  readonly onSettle: (() => void) | undefined;
  readonly onAutoGroup: (() => void) | undefined;
  autoG: number;
  fpWide: boolean;
  fpCover: unknown;
  lodSamples: number;
  loadOlder(): Promise<void>;
  times(): readonly number[];
  barSpacing(): number;
  plotWidth(): number;
  applyCandleStyle(): void;
  fetchFootprint(): Promise<void>;
  fetchBubbles(): Promise<void>;
}


export class RangeWatch {
  private afterRangeTimer: ReturnType<typeof setTimeout> | undefined;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private lastProbe = NaN;

  constructor(private readonly v: RangeView) {}

  changed(): void {
    const v = this.v;
    if (v.destroyed) return;
    const range = v.chart.timeScale().getVisibleLogicalRange();
    if (!range) return;
    if (range.from < OLDER_EDGE && !v.loadingOlder) void v.loadOlder();
    for (const pane of v.panes) pane.applyRange(range);
    v.indLayer.placeHandle();
    this.refreshLod();
    if (v.ready && v.candles.length) {
      const times = v.times();
      v.ws.view = { from: Math.round(timeAtLogical(times, range.from, v.tfMs)), to: Math.round(timeAtLogical(times, range.to, v.tfMs)) };
      if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
      this.saveTimer = setTimeout(() => saveState(), VIEW_SAVE_MS);
    }
    if (this.afterRangeTimer !== undefined) clearTimeout(this.afterRangeTimer);
    this.afterRangeTimer = setTimeout(() => this.afterRange(), AFTER_RANGE_MS);
    v.overlay.schedule();
    v.onRange?.();
  }

  // What waits for the range to settle: the row size, then the loads of the visible range.
  afterRange(): void {
    const v = this.v;
    this.afterRangeTimer = undefined;
    if (v.destroyed) return;
    if (this.updateAutoGroup()) {
      v.fpCover = undefined;
      v.onAutoGroup?.();
    }
    void v.fetchFootprint();
    void v.fetchBubbles();
    v.onSettle?.();
    v.overlay.schedule();
  }

  // Recomputes the automatic row size; true when it changed.
  updateAutoGroup(): boolean {
    const v = this.v;
    if ((finite(v.ws.groupMult) ? v.ws.groupMult : 0) > 0 || !v.candles.length) return false;
    const p = v.lastPrice ?? (v.candles[v.candles.length - 1] as Bar).close;
    const y1 = v.candleSeries.priceToCoordinate(p);
    const y2 = v.candleSeries.priceToCoordinate(p + 100 * v.tick);
    if (y1 === null || y2 === null) return false;
    const next = nextAutoGroup(Math.abs(y1 - y2) / 100, v.autoG);
    if (next === v.autoG) return false;
    v.autoG = next;
    return true;
  }

  // Footprint detail on or off for the current zoom.
  refreshLod(): void {
    const v = this.v;
    const range = v.chart.timeScale().getVisibleLogicalRange();
    const heights: number[] = [];
    if (range && v.ws.mode === 'footprint') {
      const from = Math.max(0, Math.ceil(range.from));
      const to = Math.min(v.candles.length - 1, Math.floor(range.to));
      const stride = lodStride(to - from + 1);
      for (let i = from; i <= to; i += stride) {
        const b = v.candles[i] as Bar;
        const hi = v.candleSeries.priceToCoordinate(b.high);
        const lo = v.candleSeries.priceToCoordinate(b.low);
        if (hi !== null && lo !== null) heights.push(Math.abs(lo - hi));
      }
    }
    v.lodSamples = heights.length;
    const wide = footprintDetail(v.ws.mode, v.candles.length > 0, v.barSpacing(), heights);
    if (wide === v.fpWide) return;
    v.fpWide = wide;
    v.applyCandleStyle();
    v.overlay.schedule();
    if (wide) void v.fetchFootprint();
  }

  // A change of the price scale shows as a change of two probe coordinates.
  probeScale(): void {
    const v = this.v;
    const p = v.lastPrice;
    if (p === undefined) return;
    const a = v.candleSeries.priceToCoordinate(p);
    const b = v.candleSeries.priceToCoordinate(p * 1.01);
    if (a === null || b === null) return;
    const probe = a + b;
    if (probe === this.lastProbe) return;
    const first = Number.isNaN(this.lastProbe);
    this.lastProbe = probe;
    if (first) return;
    this.refreshLod();
    if (this.afterRangeTimer === undefined) this.afterRangeTimer = setTimeout(() => this.afterRange(), AFTER_RANGE_MS);
  }

  // The last bars at a spacing wide enough for footprint cells.
  fitFootprint(): void {
    const v = this.v;
    const ts = v.chart.timeScale();
    const plotW = v.plotWidth();
    const spacing = footprintSpacing(plotW, v.host.clientWidth);
    const n = v.candles.length;
    ts.applyOptions({ barSpacing: spacing, rightOffset: 3 });
    if (plotW > 0) ts.setVisibleLogicalRange({ from: n - 1 + 3 - plotW / spacing, to: n - 1 + 3 });
    else ts.scrollToRealTime();
    this.updateAutoGroup();
    this.refreshLod();
    for (const ms of [150, 500, 1200]) v.timers.later(ms, () => this.refreshLod());
  }

  destroy(): void {
    for (const t of [this.afterRangeTimer, this.saveTimer]) if (t !== undefined) clearTimeout(t);
  }
}
