// The live "flow" events of a chart view's symbol: the last candle moves or a new bar opens, the
// footprint bars of the view's row size and venue mask are replaced, big trades above the bubble
// size join the bubbles (the newest kept), and the panes and the in-chart CVD lines follow.
import type { TabRecord } from '../../state';
import { applyPx, type Bar } from '../core/bars';
import { finite, type FlowPayload, type FpBar } from './types';

const MAX_BUBBLES = 8000;
const IND_REFRESH_MS = 1000;

// What a live event reaches of the chart view.
export interface LiveView {
  readonly destroyed: boolean;
  readonly symbol: string;
  readonly ws: TabRecord;
  readonly tfMs: number;
  readonly groupTicks: number;
  readonly candles: Bar[];
  readonly fp: Map<number, FpBar>;
  readonly bubbles: unknown[][];
  readonly panes: readonly { live(p: FlowPayload): void }[];
  readonly indLayer: { updateVolumeLast(): void };
  readonly overlay: { schedule(): void };
  readonly readouts: { live(): void };
  readonly onBarRoll: (() => void) | undefined;
  readonly onPrice: ((price: number) => void) | undefined;
  lastPrice: number | undefined;
  now(): number;
  drawLastBar(bar: Bar): void;
  clearMsg(): void;
  buildPanes(): void;
  refreshIndicatorsLast(): void;
  mainCvdTraded(): void;
}

export class LiveFeed {
  private lastIndRefresh = 0;

  constructor(private readonly v: LiveView) {}

  apply(p: FlowPayload): void {
    const v = this.v;
    if (v.destroyed || p?.symbol !== v.symbol) return;
    if (p.px && v.candles.length) this.moveLastBar(p);
    if (p.tf_min === v.ws.tfMin && p.group === v.groupTicks && p.mask === v.ws.mask && Array.isArray(p.bars)) {
      for (const b of p.bars as FpBar[]) if (b && finite(b.t)) v.fp.set(b.t, b);
    }
    if (v.ws.bubbles && Array.isArray(p.trades)) {
      const min = finite(v.ws.bubbleMin) ? v.ws.bubbleMin : 0;
      for (const t of p.trades as unknown[][]) {
        if (!Array.isArray(t)) continue;
        const src = t[4];
        const usd = t[5];
        if (finite(usd) && usd >= min && finite(src) && (v.ws.mask >>> src) & 1) v.bubbles.push(t);
      }
      if (v.bubbles.length > MAX_BUBBLES) v.bubbles.splice(0, v.bubbles.length - MAX_BUBBLES);
    }
    v.overlay.schedule();
    for (const pane of [...v.panes]) pane.live(p);
    if (finite(p.n) && p.n !== 0 && Array.isArray(v.ws.mainCvds) && v.ws.mainCvds.length) v.mainCvdTraded();
  }

  private moveLastBar(p: FlowPayload): void {
    const v = this.v;
    if (!p.px) return;
    const what = applyPx(v.candles, p.px, v.now(), v.tfMs);
    if (!what) return;
    const last = v.candles[v.candles.length - 1] as Bar;
    v.drawLastBar(last);
    if (what === 'rolled') {
      v.onBarRoll?.();
      // A new bar: every pane takes it into its time axis.
      v.buildPanes();
    }
    v.indLayer.updateVolumeLast();
    v.lastPrice = last.close;
    v.onPrice?.(last.close);
    v.clearMsg();
    v.readouts.live();
    const now = Date.now();
    if (what === 'rolled' || now - this.lastIndRefresh >= IND_REFRESH_MS) {
      this.lastIndRefresh = now;
      v.refreshIndicatorsLast();
    }
  }
}
