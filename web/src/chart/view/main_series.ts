// The main chart's own series: the candles in the chosen body colours (hidden in the line and TPO
// modes and under detailed footprint cells), the line of the line and TPO modes, and the markers set
// on the candles (the delta pane's divergences).
import {
  LineSeries,
  createSeriesMarkers,
  type CandlestickData,
  type IChartApi,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  type LineData,
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import { cssColor } from '../../state';
import type { Bar } from '../core/bars';
import type { ChartStyle } from './types';

function candleData(b: Bar): CandlestickData<Time> {
  return { time: b.time as UTCTimestamp, open: b.open, high: b.high, low: b.low, close: b.close };
}

function lineData(b: Bar): LineData<Time> {
  return { time: b.time as UTCTimestamp, value: b.close };
}

export class MainSeries {
  private line: ISeriesApi<'Line'> | undefined;
  private markers: ISeriesMarkersPluginApi<Time> | undefined;
  private appliedMode = '';

  constructor(
    private readonly chart: IChartApi,
    private readonly candles: ISeriesApi<'Candlestick'>,
    private readonly style: () => ChartStyle,
  ) {}

  setData(bars: readonly Bar[]): void {
    this.candles.setData(bars.map(candleData));
    this.line?.setData(bars.map(lineData));
  }

  drawLast(last: Bar): void {
    try {
      this.candles.update(candleData(last));
      this.line?.update(lineData(last));
    } catch {
      // A series removed under us: nothing to draw into.
    }
  }

  setMarkers(list: unknown[]): void {
    if (!this.markers) {
      if (!list.length) return;
      this.markers = createSeriesMarkers(this.candles, []);
    }
    this.markers.setMarkers(list as never);
  }

  // Shows the series of a chart type; answers the type shown before ('' the first time).
  applyMode(mode: string, bars: readonly Bar[], candlesHidden: boolean): string {
    const previous = this.appliedMode;
    this.appliedMode = mode;
    this.applyCandleStyle(candlesHidden);
    const wantLine = mode === 'line' || mode === 'tpo';
    if (wantLine && !this.line) {
      this.line = this.chart.addSeries(LineSeries, {
        color: cssColor('accent'),
        lineWidth: mode === 'line' ? 2 : 1,
        priceLineVisible: false,
        lastValueVisible: false,
        autoscaleInfoProvider: () => null,
        crosshairMarkerVisible: false,
      });
      this.line.setData(bars.map(lineData));
    } else if (wantLine && this.line) {
      this.line.applyOptions({ color: cssColor('accent'), lineWidth: mode === 'line' ? 2 : 1 });
    } else if (!wantLine && this.line) {
      this.chart.removeSeries(this.line);
      this.line = undefined;
    }
    return previous;
  }

  applyCandleStyle(hidden: boolean): void {
    if (hidden) {
      const none = 'rgba(0,0,0,0)';
      this.candles.applyOptions({ upColor: none, downColor: none, borderUpColor: none, borderDownColor: none, wickUpColor: none, wickDownColor: none });
      return;
    }
    const style = this.style();
    const up = cssColor('up');
    const down = cssColor('down');
    const body = (v: unknown, fallback: string) => (typeof v === 'string' && v ? v : fallback);
    this.candles.applyOptions({
      upColor: body(style.upBody, up),
      downColor: body(style.downBody, down),
      borderUpColor: up,
      borderDownColor: down,
      wickVisible: style.wick !== false,
      wickUpColor: up,
      wickDownColor: down,
    });
  }
}
