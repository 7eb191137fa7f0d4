// The price alerts on one chart view: fetched for the view's symbol, drawn by the drawing layer
// after the drawings, deleted with the "×" of their label and moved by dragging their line with the
// mouse or one finger. A drag saves a re-armed copy at the new price; presses that a drawing covers,
// and every press while a drawing tool is chosen, stay with the drawing layer.
import { cssColor } from '../../state';
import type { Bar } from '../core/bars';
import {
  MOUSE_TOLERANCE,
  TOUCH_TOLERANCE,
  alertPrice,
  draggedCopy,
  dragPrice,
  drawAlerts,
  hitAlert,
  readAlerts,
  type AlertDrag,
  type AlertHit,
  type ChartAlert,
  type Rect,
} from './lines';
import { tools } from '../draw/tools';
import type { TextBox } from '../footprint/placement';
import { ensureSo } from '../studies/options';

export interface AlertsApi {
  alertsList(): Promise<unknown>;
  alertSave(alert: never): Promise<unknown>;
  alertDelete(id: string): Promise<unknown>;
}

export interface AlertLayerHost {
  readonly ws: { symbol: string; alertsChart?: unknown; studyHidden?: unknown; so?: unknown; [key: string]: unknown };
  readonly mainEl: HTMLElement;
  readonly plotEl: HTMLElement;
  readonly destroyed: boolean;
  readonly precision: number;
  readonly lastPrice?: number | undefined;
  readonly candles: readonly Bar[];
  readonly legend: { el: HTMLElement };
  readonly drawLayer: { creating: unknown; hitTest(x: number, y: number): unknown; schedule(): void };
  // The texts the order-flow overlay wrote in its last pass.
  readonly overlay?: { readonly placement: { hits(box: TextBox): boolean } };
  priceToY(price: number): number | null;
  yToPrice(y: number): number | null;
  plotSize(): { width: number; height: number };
}

interface Drag extends AlertDrag {
  pointerId: number;
  touch: boolean;
}

const CURSOR_CSS = `
.cv-main[data-al-cursor="pointer"] canvas { cursor: pointer !important; }
.cv-main[data-al-cursor="ns-resize"] canvas { cursor: ns-resize !important; }
`;

function ensureCursorStyles(): void {
  if (document.getElementById('al-cursor-css')) return;
  const s = document.createElement('style');
  s.id = 'al-cursor-css';
  s.textContent = CURSOR_CSS;
  document.head.appendChild(s);
}

// The legend's rows as boxes over the plot: the price row and each row below it, each as wide as
// its own content, so that a label can stand beside a short row. Rows scrolled out of the row list
// (the phone keeps it short) cover nothing.
export function legendRows(legend: HTMLElement, plot: HTMLElement): Rect[] {
  const origin = plot.getBoundingClientRect();
  const list = legend.querySelector(':scope > .cv-inds')?.getBoundingClientRect();
  const out: Rect[] = [];
  for (const row of legend.querySelectorAll(':scope > .cv-price, :scope > .cv-inds > *')) {
    const r = row.getBoundingClientRect();
    const top = list && row.parentElement !== legend ? Math.max(r.top, list.top) : r.top;
    const bottom = list && row.parentElement !== legend ? Math.min(r.bottom, list.bottom) : r.bottom;
    if (r.width > 0 && bottom > top) out.push({ x: r.left - origin.left, y: top - origin.top, w: r.width, h: bottom - top });
  }
  return out;
}

export class ChartAlerts {
  alerts: ChartAlert[] = [];
  hits: AlertHit[] = [];
  drag: Drag | null = null;
  private seq = 0;
  private readonly unlisten: (() => void)[] = [];
  private dead = false;

  constructor(
    private readonly host: AlertLayerHost,
    public api: AlertsApi,
  ) {
    ensureCursorStyles();
    const on = <K extends keyof WindowEventMap>(target: HTMLElement | Window, name: K, fn: (e: WindowEventMap[K]) => void, opts: AddEventListenerOptions = { capture: true }) => {
      target.addEventListener(name, fn as EventListener, opts);
      this.unlisten.push(() => target.removeEventListener(name, fn as EventListener, opts));
    };
    on(host.mainEl, 'pointerdown', (e) => this.onDown(e));
    on(window, 'pointermove', (e) => this.onMove(e));
    on(window, 'pointerup', (e) => this.onEnd(e));
    on(window, 'pointercancel', (e) => this.onEnd(e));
    // While a finger drags a line the chart must not scroll under it.
    for (const name of ['touchstart', 'touchmove', 'touchend'] as const)
      on(host.mainEl, name, (e) => {
        if (this.drag?.touch) {
          e.stopPropagation();
          if (e.cancelable) e.preventDefault();
        }
      }, { capture: true, passive: false });
  }

  shown(): boolean {
    const ws = this.host.ws;
    const hidden = typeof ws.studyHidden === 'object' && ws.studyHidden !== null && (ws.studyHidden as Record<string, unknown>).alerts === true;
    return ws.alertsChart !== false && !hidden;
  }

  private lastPrice(): number | undefined {
    const h = this.host;
    const p = h.lastPrice ?? h.candles[h.candles.length - 1]?.close;
    return p !== undefined && Number.isFinite(p) ? p : undefined;
  }

  private redraw(): void {
    if (!this.host.destroyed) this.host.drawLayer.schedule();
  }

  // The alerts of the view's symbol; a reply for another symbol, or older than a newer fetch, is dropped.
  async fetch(): Promise<void> {
    const seq = ++this.seq;
    const symbol = this.host.ws.symbol;
    try {
      const reply = await this.api.alertsList();
      if (this.dead || seq !== this.seq || symbol !== this.host.ws.symbol) return;
      const list = readAlerts(reply, symbol);
      // The line being dragged keeps its place until released.
      this.alerts = list;
      this.redraw();
    } catch {
      // the lines drawn stay
    }
  }

  draw(ctx: CanvasRenderingContext2D, width: number, height: number): void {
    if (!this.shown()) {
      this.hits = [];
      return;
    }
    const h = this.host;
    const so = ensureSo(h.ws);
    const geo = {
      width,
      height,
      scaleWidth: Math.max(0, h.plotEl.clientWidth - width),
      precision: h.precision,
      lastPrice: this.lastPrice(),
      y: (p: number) => h.priceToY(p),
      covered: legendRows(h.legend.el, h.plotEl),
      textCovered: (box: Rect) => h.overlay?.placement.hits({ ...box, text: '', layer: 'alerts' }) === true,
    };
    const theme = { alert: cssColor('alert'), dim: cssColor('dim'), bg: cssColor('bg') };
    this.hits = drawAlerts(ctx, geo, this.alerts, so, theme, this.drag);
  }

  private local(e: { clientX: number; clientY: number }): { x: number; y: number } {
    const r = this.host.plotEl.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  // The press is for the drawing layer, or outside what the alerts may take.
  private notOurs(e: PointerEvent): boolean {
    if (this.host.destroyed || this.dead || !this.shown() || e.button !== 0 || !e.isPrimary || e.defaultPrevented) return true;
    if (tools.tool || this.host.drawLayer.creating) return true;
    const t = e.target instanceof Element ? e.target : null;
    if (t && (this.host.legend.el.contains(t) || t.closest('.dw-tb'))) return true;
    return e.pointerType === 'touch' && !!t?.closest('.cv-plus, .cv-pick');
  }

  private onDown(e: PointerEvent): void {
    if (this.notOurs(e)) return;
    const touch = e.pointerType === 'touch';
    const { x, y } = this.local(e);
    const hit = hitAlert(this.hits, x, y, touch ? TOUCH_TOLERANCE : MOUSE_TOLERANCE, this.host.plotSize());
    if (!hit || this.host.drawLayer.hitTest(x, y)) return;
    e.preventDefault();
    e.stopPropagation();
    const alert = this.alerts.find((a) => a.id === hit.id);
    if (!alert) return;
    if (hit.kind === 'del') {
      this.api.alertDelete(alert.id).then(
        () => this.fetch(),
        () => {},
      );
      return;
    }
    const price = alertPrice(alert);
    if (price === undefined) return;
    this.drag = { id: alert.id, price, pointerId: e.pointerId, touch };
    this.redraw();
  }

  private onMove(e: PointerEvent): void {
    const d = this.drag;
    if (d) {
      if (e.pointerId !== d.pointerId) return;
      const p = dragPrice(this.host.yToPrice(this.local(e).y), this.host.precision);
      if (p !== undefined && p !== d.price) {
        d.price = p;
        this.redraw();
      }
      return;
    }
    this.hover(e);
  }

  private hover(e: PointerEvent): void {
    const el = this.host.mainEl;
    if (this.host.destroyed || e.pointerType === 'touch') return;
    let cursor = '';
    const inside = e.target instanceof Node && el.contains(e.target);
    if (inside && this.shown() && !tools.tool) {
      const { x, y } = this.local(e);
      const hit = hitAlert(this.hits, x, y, MOUSE_TOLERANCE, this.host.plotSize());
      if (hit && !this.host.drawLayer.hitTest(x, y)) cursor = hit.kind === 'del' ? 'pointer' : 'ns-resize';
    }
    if ((el.dataset['alCursor'] ?? '') !== cursor) el.dataset['alCursor'] = cursor;
  }

  private onEnd(e: PointerEvent): void {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointerId) return;
    this.drag = null;
    const alert = this.alerts.find((a) => a.id === d.id);
    const copy = alert ? draggedCopy(alert, d.price, this.lastPrice(), this.host.precision) : null;
    if (!copy) {
      this.redraw();
      return;
    }
    this.alerts = this.alerts.map((a) => (a.id === copy.id ? copy : a));
    this.redraw();
    this.api.alertSave(copy as never).then(
      () => this.fetch(),
      // The line stays at the new price until the next fetch puts it back.
      () => {},
    );
  }

  destroy(): void {
    this.dead = true;
    this.drag = null;
    for (const fn of this.unlisten) fn();
    delete this.host.mainEl.dataset['alCursor'];
  }
}
