// The liquidation heat map of one chart view: the computation the studies engine schedules (at most
// every 20 s, nothing fetched while its key is unchanged), its legend value and its drawing.
import type { Bar } from '../core/bars';
import { oiPoints } from '../series/pane_data';
import { NO_OI_HISTORY, liqHeatKey, liqHeatNote, liqLevels, liveLevelsText, type LiqLevel } from './liq_heat';
import { drawLiqHeat } from './liq_heat_draw';
import { ensureSo, soNum } from './options';

export interface LiqHeatHost {
  readonly ws: { symbol: string; tfMin: number; so?: unknown; [key: string]: unknown };
  readonly candles: readonly Bar[];
  readonly tfMs: number;
  now(): number;
  plotSize(): { width: number; height: number };
  timeToX(ms: number): number | null;
  priceToY(price: number): number | null;
}

export interface LiqHeatApi {
  oiSeries(symbol: string, from: number, clean?: boolean): Promise<unknown>;
}

const DAY_MS = 86_400_000;
const OI_LEAD_MS = 3_600_000;

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class LiqHeatRun {
  key = '';
  message = '';
  levels: LiqLevel[] = [];
  fetches = 0;

  constructor(
    private readonly host: LiqHeatHost,
    public api: LiqHeatApi,
    private readonly setVal: (text: string) => void,
  ) {}

  forget(): void {
    this.key = '';
  }

  async compute(): Promise<LiqLevel[]> {
    const h = this.host;
    const so = ensureSo(h.ws);
    const first = h.candles[0];
    if (!first) return this.levels;
    const symbol = h.ws.symbol;
    const key = liqHeatKey(symbol, h.ws.tfMin, h.candles.length, so);
    if (key === this.key) return this.levels;
    this.key = key;
    const candles = h.candles.slice();
    try {
      this.fetches++;
      const from = Math.max(first.time * 1000 - OI_LEAD_MS, h.now() - soNum(so, 'lhDays') * DAY_MS);
      const reply = await this.api.oiSeries(symbol, from, true);
      if (symbol !== h.ws.symbol) return this.levels;
      const points = (oiPoints(reply, 'usd').get('binance') ?? []).map((p) => ({ ts: p.ts, v: p.v }));
      if (points.length < 3) {
        this.message = NO_OI_HISTORY;
        this.levels = [];
      } else {
        this.message = '';
        this.levels = liqLevels(candles, h.tfMs, points, so);
      }
    } catch (e) {
      this.message = errText(e);
      this.levels = [];
    }
    this.setVal(this.message || liveLevelsText(this.levels));
    return this.levels;
  }

  // Draws the grid; answers the note for the overlay.
  draw(ctx: CanvasRenderingContext2D): string {
    const h = this.host;
    const size = h.plotSize();
    if (!this.message && this.levels.length) {
      drawLiqHeat(ctx, this.levels, { width: size.width, height: size.height, x: (ms) => h.timeToX(ms), y: (p) => h.priceToY(p) }, ensureSo(h.ws));
    }
    return liqHeatNote(this.message);
  }
}
