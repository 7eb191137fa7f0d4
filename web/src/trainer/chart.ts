// The replay chart: candles (and volume) over the charting library, price lines the trader can drag,
// fill markers, and the time axis in real or blind form.
import {
  CandlestickSeries,
  HistogramSeries,
  LineStyle,
  createChart,
  createSeriesMarkers,
  type IChartApi,
  type IPriceLine,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  type SeriesMarker,
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import { withAlpha } from '../kit';
import { cssColor } from '../state';
import { chartPrecision, dateText, tickText, type BlindDisplay } from './format';

export interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume?: number;
}

export interface Level {
  id: string;
  price: number;
  color: string;
  title: string;
  dashed?: boolean;
  draggable?: boolean;
}

export interface Mark {
  time: number;
  position: 'aboveBar' | 'belowBar';
  color: string;
  shape: 'arrowUp' | 'arrowDown';
  text: string;
}

export interface ChartCallbacks {
  lineDragged?: (id: string, price: number) => void;
  lineDropped?: (id: string, price: number) => void;
  nearLeftEdge?: () => void;
}

const GRAB_PX = 7;
const GRAB_TOUCH_PX = 18;
const LEFT_EDGE_BARS = 15;

interface LineEntry {
  level: Level;
  line: IPriceLine;
}

export class ReplayChart {
  lastClose: number | null = null;
  lastTime: number | null = null;
  barCount = 0;
  readonly lines = new Map<string, LineEntry>();

  private readonly chart: IChartApi;
  private readonly candles: ISeriesApi<'Candlestick'>;
  private volume: ISeriesApi<'Histogram'> | undefined;
  private markers: ISeriesMarkersPluginApi<Time> | undefined;
  private bars: Bar[] = [];
  private blind: BlindDisplay = { on: false, base: 0 };
  private dragging: string | null = null;

  constructor(
    private readonly host: HTMLElement,
    private readonly callbacks: ChartCallbacks,
  ) {
    this.chart = createChart(host, { autoSize: true, ...this.themeOptions() });
    this.candles = this.chart.addSeries(CandlestickSeries, this.candleColors());
    this.applyTimeFormat(this.blind);
    this.chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
      if (range && this.barCount > 0 && range.from < LEFT_EDGE_BARS) this.callbacks.nearLeftEdge?.();
    });
    host.addEventListener('pointerdown', (e) => this.pointerDown(e), true);
    // The end-to-end tests read the lines and the time labels, which are drawn on a canvas.
    Object.defineProperty(host, 'trainerChart', { value: this });
    host.addEventListener('pointermove', (e) => this.hover(e));
  }

  private themeOptions() {
    const line = cssColor('line');
    return {
      layout: { background: { color: cssColor('bg') }, textColor: cssColor('text'), fontSize: 11, attributionLogo: false },
      grid: { vertLines: { color: withAlpha(line, 0.33) }, horzLines: { color: withAlpha(line, 0.33) } },
      rightPriceScale: { borderColor: line },
      timeScale: { borderColor: line, timeVisible: true, secondsVisible: false, rightOffset: 10 },
    };
  }

  private candleColors() {
    const up = cssColor('up');
    const down = cssColor('down');
    return { upColor: up, downColor: down, wickUpColor: up, wickDownColor: down, borderVisible: false };
  }

  // The theme may have changed while the tab was hidden.
  applyTheme(): void {
    this.chart.applyOptions(this.themeOptions());
    this.candles.applyOptions(this.candleColors());
    if (this.volume) this.volume.setData(this.volumeData(this.bars));
  }

  applyTimeFormat(blind: BlindDisplay): void {
    this.blind = { ...blind };
    const b = this.blind;
    this.chart.applyOptions({
      timeScale: { tickMarkFormatter: (t: Time, kind: number) => tickText(Number(t), kind, b) },
      localization: { timeFormatter: (t: Time) => dateText(Number(t), b) },
    });
  }

  setBars(bars: readonly Bar[], keepView: boolean): void {
    const before = this.chart.timeScale().getVisibleLogicalRange();
    const added = bars.length - this.barCount;
    this.bars = [...bars];
    this.candles.setData(this.bars.map(candle));
    this.volume?.setData(this.volumeData(this.bars));
    this.applyPrecision();
    this.remember();
    if (keepView && before) {
      this.chart.timeScale().setVisibleLogicalRange({ from: before.from + added, to: before.to + added });
    } else {
      this.candles.priceScale().applyOptions({ autoScale: true });
      this.chart.timeScale().scrollToRealTime();
    }
  }

  updateBars(bars: readonly Bar[]): void {
    for (const b of bars) {
      if (this.lastTime !== null && b.time < this.lastTime) continue;
      this.candles.update(candle(b));
      this.volume?.update(this.volumeBar(b));
      const last = this.bars[this.bars.length - 1];
      if (last && last.time === b.time) this.bars[this.bars.length - 1] = b;
      else this.bars.push(b);
    }
    this.remember();
  }

  private remember(): void {
    const last = this.bars[this.bars.length - 1];
    this.lastClose = last ? last.close : null;
    this.lastTime = last ? last.time : null;
    this.barCount = this.bars.length;
  }

  private applyPrecision(): void {
    const precision = chartPrecision(this.bars.map((b) => b.low));
    this.candles.applyOptions({ priceFormat: { type: 'price', precision, minMove: 10 ** -precision } });
  }

  setLevels(levels: readonly Level[]): void {
    const keep = new Set(levels.map((l) => l.id));
    for (const [id, entry] of this.lines) {
      if (!keep.has(id)) {
        this.candles.removePriceLine(entry.line);
        this.lines.delete(id);
      }
    }
    for (const level of levels) {
      const options = {
        price: level.price,
        color: level.color,
        lineWidth: 2 as const,
        lineStyle: level.dashed ? LineStyle.Dashed : LineStyle.Solid,
        axisLabelVisible: true,
        title: level.title,
      };
      const entry = this.lines.get(level.id);
      if (entry) {
        entry.line.applyOptions(options);
        entry.level = level;
      } else {
        this.lines.set(level.id, { level, line: this.candles.createPriceLine(options) });
      }
    }
  }

  // Where a line is drawn, in pixels from the chart's top; null when it is off the scale.
  lineY(id: string): number | null {
    const entry = this.lines.get(id);
    return entry ? this.candles.priceToCoordinate(entry.level.price) : null;
  }

  levelTitles(): string[] {
    return [...this.lines.values()].map((e) => e.level.title);
  }

  timeText(timeS: number): string {
    return dateText(timeS, this.blind);
  }

  firstTime(): number | null {
    return this.bars[0]?.time ?? null;
  }

  clearLevels(): void {
    this.setLevels([]);
  }

  setMarks(marks: readonly Mark[]): void {
    const sorted = [...marks].sort((a, b) => a.time - b.time);
    const list: SeriesMarker<Time>[] = sorted.map((m) => ({ ...m, time: m.time as UTCTimestamp }));
    if (!this.markers) this.markers = createSeriesMarkers(this.candles, list);
    else this.markers.setMarkers(list);
  }

  showVolume(on: boolean): void {
    if (on && !this.volume) {
      this.volume = this.chart.addSeries(HistogramSeries, { priceScaleId: 'vol', priceFormat: { type: 'volume' }, lastValueVisible: false, priceLineVisible: false });
      this.volume.priceScale().applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
      this.volume.setData(this.volumeData(this.bars));
    } else if (!on && this.volume) {
      this.chart.removeSeries(this.volume);
      this.volume = undefined;
    }
  }

  private volumeBar(b: Bar) {
    const color = withAlpha(cssColor(b.close >= b.open ? 'up' : 'down'), 0.3);
    return { time: b.time as UTCTimestamp, value: b.volume ?? 0, color };
  }

  private volumeData(bars: readonly Bar[]) {
    return bars.map((b) => this.volumeBar(b));
  }

  clear(): void {
    this.clearLevels();
    this.setMarks([]);
    this.bars = [];
    this.candles.setData([]);
    this.volume?.setData([]);
    this.remember();
    this.candles.priceScale().applyOptions({ autoScale: true });
  }

  // The draggable line nearest to y (pixels from the chart's top), within the grab distance.
  private lineAt(y: number, touch: boolean): string | null {
    let best: string | null = null;
    let bestDist = touch ? GRAB_TOUCH_PX : GRAB_PX;
    for (const [id, entry] of this.lines) {
      if (!entry.level.draggable) continue;
      const at = this.candles.priceToCoordinate(entry.level.price);
      if (at === null) continue;
      const dist = Math.abs(at - y);
      if (dist <= bestDist) {
        best = id;
        bestDist = dist;
      }
    }
    return best;
  }

  private localY(e: PointerEvent): number {
    return e.clientY - this.host.getBoundingClientRect().top;
  }

  private hover(e: PointerEvent): void {
    if (this.dragging) return;
    this.host.style.cursor = this.lineAt(this.localY(e), false) ? 'ns-resize' : '';
  }

  private pointerDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const id = this.lineAt(this.localY(e), e.pointerType === 'touch');
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    this.dragging = id;
    this.chart.applyOptions({ handleScroll: false, handleScale: false });
    // Only the finger (or mouse) that grabbed the line moves it, and only within the plot: a second
    // finger, or a point over the time axis or off the chart, does not throw the line off-screen.
    const pointer = e.pointerId;
    const priceAt = (ev: PointerEvent): number | null => {
      const plot = Math.max(0, this.host.clientHeight - this.chart.timeScale().height());
      const y = Math.min(plot, Math.max(0, this.localY(ev)));
      const p = this.candles.coordinateToPrice(y);
      return p === null || !Number.isFinite(p) || p <= 0 ? null : p;
    };
    const move = (ev: PointerEvent) => {
      if (ev.pointerId !== pointer) return;
      if (ev.cancelable) ev.preventDefault();
      const price = priceAt(ev);
      const entry = this.lines.get(id);
      if (price === null || !entry) return;
      entry.level = { ...entry.level, price };
      entry.line.applyOptions({ price });
      this.callbacks.lineDragged?.(id, price);
    };
    const up = (ev: PointerEvent) => {
      if (ev.pointerId !== pointer) return;
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', up, true);
      window.removeEventListener('pointercancel', up, true);
      this.dragging = null;
      this.chart.applyOptions({ handleScroll: true, handleScale: true });
      const entry = this.lines.get(id);
      // A cancelled gesture carries no place of its own: the line stays where the finger left it.
      const at = ev.type === 'pointercancel' ? null : priceAt(ev);
      if (entry) this.callbacks.lineDropped?.(id, at ?? entry.level.price);
    };
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', up, true);
    window.addEventListener('pointercancel', up, true);
  }
}

function candle(b: Bar) {
  return { time: b.time as UTCTimestamp, open: b.open, high: b.high, low: b.low, close: b.close };
}
