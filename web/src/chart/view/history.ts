// Loading and paging a chart view's candles: the first load (a sub-minute chart reads its window from
// the trade buffer, every other one the candle store), one older page in front when the view nears
// the first bar, the sub-minute window read again after stored trades were replayed, and the trade
// buffer's bounds. A reply that arrives after the view went is dropped.
import type { IChartApi } from 'lightweight-charts';
import type { TabRecord } from '../../state';
import { olderThan, toBars, type Bar } from '../core/bars';
import { openingRange, FP_MIN_SPACING_PX } from '../core/geometry';
import type { Timers } from '../core/later';
import { errText, finite, type ChartApi } from './types';

const SUB_MINUTE_WINDOW_MS = 259_200_000;
const SUB_MINUTE_BARS = 400;
const READY_MS = 300;

// What the loads read and write of the chart view.
export interface HistoryView {
  readonly api: ChartApi;
  readonly symbol: string;
  readonly ws: TabRecord;
  readonly tfMs: number;
  readonly subMinute: boolean;
  readonly chart: IChartApi;
  readonly timers: Timers;
  candles: Bar[];
  source: string;
  reachedStart: boolean;
  partialCandles: boolean;
  loadingOlder: boolean;
  bufferStart: number;
  liveStart: number;
  lastPrice: number | undefined;
  ready: boolean;
  readonly onPrice: ((price: number) => void) | undefined;
  now(): number;
  gone(): boolean;
  setMsg(text: string, failed?: boolean): void;
  setSeriesData(): void;
  applyMode(): void;
  fitFootprint(): void;
  barSpacing(): number;
  times(): readonly number[];
  drawIndicatorLines(): void;
  buildPanes(): void;
  afterRange(): void;
}

function subMinuteWindow(v: HistoryView): [number, number] {
  const end = v.now() + v.tfMs;
  return [end - Math.min(SUB_MINUTE_WINDOW_MS, SUB_MINUTE_BARS * v.tfMs), end];
}

// True once an answer arrived (also an empty one); false when the load failed or was dropped.
export async function loadInitial(v: HistoryView): Promise<boolean> {
  v.setMsg('Loading candles…');
  try {
    let bars: Bar[];
    if (v.subMinute) {
      const [from, to] = subMinuteWindow(v);
      const reply = (await v.api.tickCandles(v.symbol, v.tfMs, from, to)) as { candles?: unknown; source?: unknown };
      if (v.gone()) return false;
      bars = toBars(reply?.candles);
      v.source = `${typeof reply?.source === 'string' ? reply.source : ''} ticks`.trim();
      v.reachedStart = true;
    } else {
      const reply = (await v.api.candles(v.symbol, v.ws.tfMin)) as {
        candles?: unknown;
        source?: unknown;
        reached_start?: unknown;
        partial?: unknown;
      };
      if (v.gone()) return false;
      bars = toBars(reply?.candles);
      v.source = typeof reply?.source === 'string' ? reply.source : '';
      v.reachedStart = reply?.reached_start === true;
      v.partialCandles = reply?.partial === true;
    }
    v.candles = bars;
    v.setSeriesData();
    v.setMsg(bars.length ? '' : v.subMinute ? 'Waiting for ticks…' : 'No candles');
    v.applyMode();
    if (v.ws.mode === 'footprint' && bars.length) {
      v.fitFootprint();
      for (const ms of [250, 700]) v.timers.later(ms, () => {
        if (v.barSpacing() < FP_MIN_SPACING_PX) v.fitFootprint();
      });
    } else {
      v.chart.timeScale().setVisibleLogicalRange(openingRange(v.times(), v.tfMs, v.ws.view));
    }
    v.lastPrice = bars[bars.length - 1]?.close;
    if (v.lastPrice !== undefined) v.onPrice?.(v.lastPrice);
    await loadBufferInfo(v);
    if (v.gone()) return false;
    v.drawIndicatorLines();
    v.buildPanes();
    v.afterRange();
    v.timers.later(READY_MS, () => (v.ready = true));
    return true;
  } catch (e) {
    if (!v.gone()) v.setMsg(`Failed to load candles: ${errText(e)}`, true);
    return false;
  }
}

export async function loadBufferInfo(v: HistoryView): Promise<void> {
  try {
    const info = (await v.api.bufferInfo(v.symbol)) as { buffer_start?: unknown; live_start?: unknown };
    if (v.gone()) return;
    if (finite(info?.buffer_start)) v.bufferStart = info.buffer_start;
    if (finite(info?.live_start)) v.liveStart = info.live_start;
  } catch {
    // Older data simply shows as candles until the next answer.
  }
}

// One older page of candles in front; the visible range moves with it so the view stays put.
export async function loadOlder(v: HistoryView): Promise<void> {
  if (v.subMinute || v.reachedStart || v.loadingOlder || !v.candles.length) return;
  v.loadingOlder = true;
  const first = v.candles[0] as Bar;
  try {
    const reply = (await v.api.candles(v.symbol, v.ws.tfMin, first.time * 1000)) as { candles?: unknown; reached_start?: unknown };
    if (v.gone() || v.candles[0] !== first) return;
    v.reachedStart = reply?.reached_start === true;
    const older = olderThan(v.candles, toBars(reply?.candles));
    if (!older.length) return;
    const range = v.chart.timeScale().getVisibleLogicalRange();
    v.candles = older.concat(v.candles);
    v.setSeriesData();
    if (range) v.chart.timeScale().setVisibleLogicalRange({ from: range.from + older.length, to: range.to + older.length });
    delete v.ws.view;
    v.drawIndicatorLines();
    v.buildPanes();
    v.afterRange();
  } catch (e) {
    console.warn('older candles failed', errText(e));
  } finally {
    v.loadingOlder = false;
  }
}

// Reads the sub-minute window again (after stored trades were replayed).
export async function refreshTickCandles(v: HistoryView): Promise<void> {
  if (!v.subMinute) return;
  const [from, to] = subMinuteWindow(v);
  try {
    const reply = (await v.api.tickCandles(v.symbol, v.tfMs, from, to)) as { candles?: unknown };
    if (v.gone()) return;
    const bars = toBars(reply?.candles);
    if (!bars.length) return;
    const range = v.chart.timeScale().getVisibleLogicalRange();
    const shift = bars.length - v.candles.length;
    v.candles = bars;
    v.setSeriesData();
    v.setMsg('');
    if (range) v.chart.timeScale().setVisibleLogicalRange({ from: range.from + shift, to: range.to + shift });
    v.drawIndicatorLines();
    v.buildPanes();
  } catch (e) {
    console.warn('tick candles failed', errText(e));
  }
}
