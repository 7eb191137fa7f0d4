// The value arrays of the price indicators drawn on the main chart (moving averages, Bollinger
// bands, session and anchored VWAP with their deviation bands) and of the volume averages, with the
// colour, width and style of each line. Pure: the chart view puts the lines into series.
import type { Indicator } from '../../state/document';
import { bollinger, movingAverage, sourceSeries, vwap, type OhlcvBar, type Series } from './indicators';
import { numParam, textParam, wholeParam } from './types';

export interface LineSpec {
  values: Series;
  color: string;
  width: number;
  // 0 solid, 1 dashed, 2 dotted.
  style: number;
  // Only VWAP lines show their last value on the price scale.
  lastValue: boolean;
}

export interface OverlayInput {
  bars: readonly (OhlcvBar & { time: number })[];
  sessionOffsetMs: number;
  // The fractional bar index of a time (ms).
  logicalOf: (ms: number) => number;
}

const HOUR_MS = 3_600_000;
const SESSION_MS: Record<string, number> = { '1h': HOUR_MS, '4h': 4 * HOUR_MS, '12h': 12 * HOUR_MS, day: 24 * HOUR_MS };
// Monday 5 January 1970 00:00 UTC.
const WEEK_ANCHOR_MS = 345_600_000;
const WEEK_MS = 604_800_000;
const ANCHOR_FALLBACK_BARS = 100;
const VWAP_BAND4 = '#f6465d';

// The session a bar belongs to; w is the bar open less the session offset (ms).
export function sessionKey(period: string, w: number): number {
  if (period === 'month') {
    const d = new Date(w);
    return d.getUTCFullYear() * 12 + d.getUTCMonth();
  }
  if (period === 'year') return new Date(w).getUTCFullYear();
  if (period === 'week') return Math.floor((w - WEEK_ANCHOR_MS) / WEEK_MS);
  return Math.floor(w / (SESSION_MS[period] ?? SESSION_MS.day!));
}

// Band pairs either side of the VWAP: floor(sigma), at most three.
export function vwapBandPairs(sigma: number): number {
  return Math.max(0, Math.min(3, Math.floor(sigma)));
}

// Where an anchored VWAP starts: the bar of its anchor time, or the last 100 bars without one.
export function anchorStart(anchorTime: number, n: number, logicalOf: (ms: number) => number): number {
  if (!anchorTime) return Math.max(0, n - ANCHOR_FALLBACK_BARS);
  const i = Math.floor(logicalOf(anchorTime));
  return Number.isFinite(i) ? Math.max(0, i) : 0;
}

export function isAnchored(ind: Pick<Indicator, 'type' | 'p'>): boolean {
  return ind.type === 'vwap' && ind.p?.mode === 'anchored';
}

export function vwapSeries(ind: Indicator, input: OverlayInput): { vwap: Series; sd: Series } {
  const bars = input.bars;
  if (isAnchored(ind)) return vwap(bars, anchorStart(numParam(ind, 'anchorTime', 0), bars.length, input.logicalOf), () => false);
  const period = textParam(ind, 'period', 'day');
  const keys = bars.map((b) => sessionKey(period, b.time * 1000 - input.sessionOffsetMs));
  return vwap(bars, 0, (i) => i > 0 && keys[i] !== keys[i - 1]);
}

function width(ind: Indicator): number {
  return typeof ind.width === 'number' && ind.width > 0 ? ind.width : 1;
}

function lineStyle(ind: Indicator): number {
  return ind.style === 1 || ind.style === 2 ? ind.style : 0;
}

// The lines of one overlay indicator over the whole bar array; other types give none.
export function computeOverlay(ind: Indicator, input: OverlayInput): LineSpec[] {
  const bars = input.bars;
  const src = () => sourceSeries(bars, textParam(ind, 'source', 'close'));
  const main = (values: Series, lastValue = false): LineSpec => ({ values, color: ind.color, width: width(ind), style: lineStyle(ind), lastValue });
  switch (ind.type) {
    case 'sma':
    case 'ema':
    case 'wma':
      return [main(movingAverage(ind.type, src(), wholeParam(ind, 'period', 20)))];
    case 'bb': {
      const mult = numParam(ind, 'mult', 2);
      const b = bollinger(src(), wholeParam(ind, 'period', 20), mult, textParam(ind, 'ma', 'sma'));
      const band = (values: Series): LineSpec => ({ values, color: ind.color2, width: Math.max(1, width(ind)), style: 1, lastValue: false });
      return [main(b.mid), band(b.up), band(b.lo)];
    }
    case 'vwap': {
      const { vwap: w, sd } = vwapSeries(ind, input);
      const lines = [main(w, true)];
      const pairs = vwapBandPairs(numParam(ind, 'sigma', 2));
      const colors = [ind.color2, ind.color3, typeof ind.color4 === 'string' && ind.color4 ? ind.color4 : VWAP_BAND4];
      for (let d = 1; d <= pairs; d++) {
        const color = colors[d - 1] as string;
        for (const sign of [1, -1]) {
          const values = w.map((x, i) => x + sign * d * (sd[i] as number));
          lines.push({ values, color, width: 1, style: lineStyle(ind), lastValue: true });
        }
      }
      return lines;
    }
    default:
      return [];
  }
}

// A Volume MA over the bar volumes.
export function volumeAverage(ind: Indicator, bars: readonly OhlcvBar[]): Series {
  return movingAverage(textParam(ind, 'ma', 'sma'), bars.map((b) => b.volume), wholeParam(ind, 'period', 20));
}
