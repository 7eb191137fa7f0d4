// The main chart's coordinates, for every layer drawn over it: bar open times to bar indexes and
// x, prices to y and back, the plot's size and bar spacing, and the visible bars. The chart view
// is built on it.
import { PriceScaleMode, type IChartApi, type ISeriesApi, type Logical } from 'lightweight-charts';
import { barStart, type Bar } from '../core/bars';
import { logicalOf, timeAtLogical } from '../core/geometry';
import { DEFAULT_SPACING } from './chart_options';

export class ChartCoords {
  candles: Bar[] = [];
  private timesOf: Bar[] | undefined;
  private timesCache: number[] = [];

  constructor(
    readonly chart: IChartApi,
    readonly candleSeries: ISeriesApi<'Candlestick'>,
    readonly tfMs: number,
    private readonly fpFontOf: () => unknown,
  ) {}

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

  plotSize(): { width: number; height: number } {
    const size = this.chart.paneSize(0);
    return { width: size.width, height: size.height };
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

  xToTime(x: number): number | null {
    const logical = this.chart.timeScale().coordinateToLogical(x);
    return logical === null ? null : this.timeAtLogical(logical);
  }

  priceToY(price: number): number | null {
    return this.candleSeries.priceToCoordinate(price);
  }

  yToPrice(y: number): number | null {
    return this.candleSeries.coordinateToPrice(y);
  }

  logScale(): boolean {
    return this.chart.priceScale('right').options().mode === PriceScaleMode.Logarithmic;
  }

  fpFont(): number {
    const f = this.fpFontOf();
    return typeof f === 'number' && f > 0 ? f : 12;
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
}
