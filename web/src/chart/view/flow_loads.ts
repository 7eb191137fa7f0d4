// The order-flow loads of a chart view's visible range: the footprint bars (one request at a time,
// a reply for an older row size or mask dropped and asked again), the tick history loaded into the
// backend's buffer for recent bars that have no order-flow data yet, and the big-trade bubbles
// (with a short span's trades loaded first). The bars and covers stay on the view: the overlay
// draws from them.
import type { TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { covers, fpKeyOf, historyGoesOn, missingHistory, repeatSteps, widen, type Span } from './loaders';
import { errText, finite, type ChartApi, type FpBar } from './types';

const BUBBLE_TICKS_MS = 10_800_000;
const BUBBLE_BACK_MS = 345_600_000;

// What the loads read and write of the chart view.
export interface FlowLoadView {
  readonly api: ChartApi;
  readonly symbol: string;
  readonly ws: TabRecord;
  readonly tfMs: number;
  readonly groupTicks: number;
  readonly destroyed: boolean;
  readonly fp: Map<number, FpBar>;
  readonly fpWide: boolean;
  fpKey: string;
  fpCover: Span | undefined;
  fpBusy: boolean;
  fpPending: boolean;
  fpErr: string;
  histBusy: boolean;
  histMsg: string;
  histTried: Span | undefined;
  bubbles: unknown[][];
  bubbleCover: Span | undefined;
  bufferStart: number;
  readonly overlay: { schedule(): void };
  readonly onTicksLoaded: (() => void) | undefined;
  visibleBars(): Bar[];
  now(): number;
  gone(): boolean;
  loadBufferInfo(): Promise<void>;
}

export class FlowLoads {
  private readonly tickTried = new Set<string>();
  private readonly tickLoads = new Map<string, Promise<void>>();

  constructor(private readonly v: FlowLoadView) {}

  // The open of the first visible bar to the close of the last one.
  private visibleSpan(): Span | null {
    const bars = this.v.visibleBars();
    const first = bars[0];
    const last = bars[bars.length - 1];
    return first && last ? [first.time * 1000, last.time * 1000 + this.v.tfMs] : null;
  }

  private currentFpKey(): string {
    const v = this.v;
    return fpKeyOf(v.symbol, v.ws.tfMin, v.groupTicks, v.ws.mask);
  }

  // Forgets the footprint bars and their cover (row size, mask or stored data changed).
  dropFootprint(): void {
    this.v.fp.clear();
    this.v.fpCover = undefined;
    this.v.fpKey = '';
  }

  async fetchFootprint(force = false): Promise<void> {
    const v = this.v;
    if (v.destroyed || v.ws.mode !== 'footprint' || !v.fpWide) return;
    if (v.fpBusy) {
      v.fpPending = true;
      return;
    }
    const span = this.visibleSpan();
    if (!span) return;
    const key = this.currentFpKey();
    if (key !== v.fpKey || force) {
      v.fp.clear();
      v.fpCover = undefined;
      v.fpKey = key;
    }
    if (covers(v.fpCover, span)) return;
    const ask = widen(span, 0.5);
    v.fpBusy = true;
    v.overlay.schedule();
    try {
      const reply = (await v.api.footprint(v.symbol, v.ws.tfMin, ask[0], ask[1], v.groupTicks, v.ws.mask)) as {
        bars?: unknown;
        buffer_start?: unknown;
      };
      if (v.gone()) return;
      if (this.currentFpKey() !== key || v.fpKey !== key) {
        // A reply for an older key never reaches the bars; the fetch runs again for the new one.
        v.fpPending = true;
      } else {
        if (finite(reply?.buffer_start)) v.bufferStart = reply.buffer_start;
        if (Array.isArray(reply?.bars)) for (const b of reply.bars as FpBar[]) if (b && finite(b.t)) v.fp.set(b.t, b);
        v.fpCover = ask;
        v.fpErr = '';
        void this.checkHistory();
      }
    } catch (e) {
      if (v.gone()) return;
      v.fpErr = errText(e);
      console.warn('footprint failed', v.fpErr);
    } finally {
      v.fpBusy = false;
      if (!v.destroyed) v.overlay.schedule();
    }
    if (v.fpPending && !v.gone()) {
      v.fpPending = false;
      void this.fetchFootprint();
    }
  }

  private missingSpan(): Span | null {
    const v = this.v;
    const opens = v.visibleBars().map((b) => b.time * 1000);
    return missingHistory(opens, v.tfMs, v.now(), (t) => {
      const cells = v.fp.get(t)?.cells;
      return Array.isArray(cells) && cells.length > 0;
    });
  }

  // Recent bars without order-flow data get it: older trades are loaded into the backend's buffer.
  async checkHistory(): Promise<void> {
    const v = this.v;
    if (v.destroyed || v.histBusy || v.ws.mode !== 'footprint' || !v.fpWide) return;
    const first = this.missingSpan();
    if (!first || covers(v.histTried, first)) return;
    v.histBusy = true;
    v.histMsg = 'Loading tick history (Binance perp)…';
    v.overlay.schedule();
    try {
      await repeatSteps(
        async () => {
          const span = this.missingSpan();
          if (!span) return false;
          const reply = await v.api.loadHistory(v.symbol, span[0], span[1]);
          if (v.gone()) return false;
          v.fpCover = undefined;
          await this.fetchFootprint(true);
          // A stalled slice ends this fill without marking the span tried: a later range change asks again.
          if (reply?.stalled === true) return false;
          if (!historyGoesOn(reply)) {
            v.histTried = first;
            return false;
          }
          return true;
        },
        { max: 120, pauseMs: 250, alive: () => !v.gone() },
      );
      if (!v.gone()) await v.loadBufferInfo();
    } catch (e) {
      if (!v.gone()) v.fpErr = `history: ${errText(e)}`;
    } finally {
      v.histBusy = false;
      v.histMsg = '';
      if (!v.destroyed) v.overlay.schedule();
    }
  }

  async fetchBubbles(force = false): Promise<void> {
    const v = this.v;
    if (v.destroyed || v.ws.bubbles !== true) return;
    const span = this.visibleSpan();
    if (!span) return;
    if (!force && covers(v.bubbleCover, span)) return;
    const [a, b] = span;
    const tried = `${v.symbol}|${a}`;
    if (!force && b - a <= BUBBLE_TICKS_MS && !this.tickTried.has(tried)) {
      this.tickTried.add(tried);
      void this.ensureTicks(a, b).then(() => {
        if (!v.gone()) void this.fetchBubbles(true);
      });
    }
    const quarter = (b - a) / 4;
    const from = Math.floor(Math.max(a - quarter, v.now() - BUBBLE_BACK_MS));
    const to = Math.ceil(b + quarter);
    const min = finite(v.ws.bubbleMin) ? v.ws.bubbleMin : 250_000;
    try {
      const reply = await v.api.bigTrades(v.symbol, from, to, min, v.ws.mask, 6000);
      if (v.gone()) return;
      v.bubbles = Array.isArray(reply) ? (reply as unknown[][]) : [];
      v.bubbleCover = [from, to];
      v.overlay.schedule();
    } catch (e) {
      if (!v.gone()) console.warn('big trades failed', errText(e));
    }
  }

  resetBubbles(): void {
    this.v.bubbles = [];
    this.v.bubbleCover = undefined;
    void this.fetchBubbles(true);
  }

  // Loads the trades of a short span into the backend's buffer; one running load per span.
  ensureTicks(from: number, to: number): Promise<void> {
    const v = this.v;
    const key = `${v.symbol}|${Math.floor(from / 60_000)}|${Math.floor(to / 60_000)}`;
    const running = this.tickLoads.get(key);
    if (running) return running;
    const load = (async () => {
      try {
        await repeatSteps(
          async () => {
            const reply = await v.api.loadHistory(v.symbol, from, to);
            v.onTicksLoaded?.();
            return historyGoesOn(reply);
          },
          { max: 150, pauseMs: 200, alive: () => !v.gone() },
        );
      } catch (e) {
        if (!v.gone()) console.warn('tick history failed', errText(e));
      }
    })();
    this.tickLoads.set(key, load);
    return load;
  }
}
