// What a chart view is made from and what it is fed: the symbol's metadata, the backend calls it
// makes, its options, and the footprint bars and "flow" events that reach it.
import type { BackendApi } from '../../backend';
import type { FlowPx } from '../core/bars';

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
  Partial<Pick<BackendApi, 'cvd' | 'oiSeries' | 'fundingCurve' | 'positioningSeries' | 'profile' | 'sessionProfiles' | 'tpo'>>;

export type ChartStyle = { upBody?: unknown; downBody?: unknown; wick?: unknown; gridLines?: unknown; fpFont?: unknown };

export interface ChartViewOptions {
  api: ChartApi;
  // The alert editor at a price ("+" button).
  openAlertFor?: ((price: number) => void) | undefined;
  tz: () => string;
  chartStyle: () => ChartStyle;
  now?: () => number;
}

export function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}
