// The pane's contracts, shared by the pane and what each kind of pane draws: what a pane needs of
// the chart view, the series it keeps for its legend, and what a kind's builder may use of a pane.
import type { IChartApi, ISeriesApi, LogicalRange, SeriesType, UTCTimestamp } from 'lightweight-charts';
import type { Pane as PaneRecord, TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import type { CvdSource } from '../series/cvd_builder';
import type { CvdHost, LineChange } from '../series/cvd_lines';
import type { CvdLine, OhlcSlot, Slot } from '../series/pane_data';

export interface PaneApi {
  oiSeries(symbol: string, from: number, clean?: boolean): Promise<unknown>;
  fundingCurve(symbol: string): Promise<unknown>;
  positioningSeries(symbol: string, tfMin: number, from?: number): Promise<unknown>;
}

// What a pane needs of the chart view.
export interface PaneHost extends CvdSource {
  readonly symbol: string;
  readonly paneApi: PaneApi;
  paneChartOptions(): Record<string, unknown>;
  whenIdle(fn: () => void): void;
  visibleRange(): { from: number; to: number } | null;
  paneRangeChanged(range: LogicalRange): void;
  setMarkers(list: unknown[]): void;
  removePane(id: string): void;
  movePane(id: string, dir: number): void;
  paneResized(): void;
  equalizeScales(): void;
  showXLine(x: number | null): void;
  cvdHosts(): CvdHost[];
  lineChanged(change: LineChange | null): void;
  isStale(): boolean;
}

// One series drawn in a pane, for the legend.
export interface PaneSeries {
  key: string;
  name: string;
  color: string;
  api: ISeriesApi<SeriesType>;
  values: Slot[] | (OhlcSlot | undefined)[];
  fmt: (v: number) => string;
  line?: CvdLine;
  ohlc?: boolean;
}

// What a kind's builder draws into: the pane's chart, its series by key and its title.
export interface DrawnPane {
  readonly cfg: PaneRecord;
  readonly chart: IChartApi;
  readonly host: PaneHost;
  readonly ws: TabRecord;
  readonly o: Record<string, unknown>;
  readonly bars: Bar[];
  readonly series: Map<string, PaneSeries>;
  readonly titleText: string;
  current(gen: number): boolean;
  ensure(key: string, type: 'line' | 'hist' | 'candles', entry: Omit<PaneSeries, 'api' | 'key'>, options: Record<string, unknown>, data: object[]): ISeriesApi<SeriesType>;
  prune(used: Set<string>): void;
  clearAll(): void;
  dashedLevel(api: ISeriesApi<SeriesType>, price: number, color: string): void;
  setTitle(text: string, stale?: boolean): void;
  whitespaceOr<T extends object>(values: readonly (T | undefined)[], make: (v: T, i: number) => object): { time: UTCTimestamp }[];
  lineData(values: readonly Slot[]): { time: UTCTimestamp; value?: number }[];
}
