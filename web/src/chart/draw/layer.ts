// One drawing layer per chart view: a canvas over the chart that takes no pointer events itself.
// It listens on the chart's wrapper in the capture phase and takes only the presses that concern
// drawings: creating, selecting, dragging, the keys, touch taps, undo history and editing.
import { toast } from '../../kit';
import { hooks } from '../../frame/hooks';
import { appState, cssColor, saveState, type TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { anchorAt, hitTest, screenPts, type DrawCoords, type Hit } from './geom';
import { DrawHistory } from './history';
import { drawMeasure, drawOne, tagsOf, type RenderCtx } from './render';
import { openDrawingSettings } from './settings';
import { DrawToolbar } from './toolbar';
import { setTool, toolChanged, tools, type ToolLayer } from './tools';
import { drawable, duplicateOf, newDrawing, pointsNeeded, type DrawRec, type Pt } from './types';
import { timeLabel } from '../core/time_text';

export interface DrawHost {
  readonly ws: TabRecord;
  readonly candles: Bar[];
  readonly mainEl: HTMLElement;
  readonly plotEl: HTMLElement;
  readonly destroyed: boolean;
  readonly tfMs: number;
  readonly tick: number;
  readonly precision: number;
  readonly lastPrice?: number | undefined;
  readonly legend: { el: HTMLElement };
  timeToX(ms: number): number | null;
  priceToY(p: number): number | null;
  xToTime(x: number): number | null;
  yToPrice(y: number): number | null;
  logicalOf(ms: number): number;
  plotSize(): { width: number; height: number };
  tz(): string;
}

// Something else the layer draws after the drawings (the price alerts on the chart).
export type AfterDraw = (ctx: CanvasRenderingContext2D, width: number, height: number) => void;

const CLICK_PX = 6;
const TAP_PX = 10;
const TAP_MS = 400;

interface Drag { id: string; kind: 'pt' | 'body'; index: number; last: Pt; moved: boolean }

export class DrawLayer implements ToolLayer {
  readonly canvas: HTMLCanvasElement;
  selectedId: string | null = null;
  hover: Hit | null = null;
  creating: DrawRec | null = null;
  clickMode = false;
  dragging: Drag | null = null;
  measure: DrawRec | null = null;
  measureLines: string[] | null = null;
  private history: DrawHistory;
  private frame = 0;
  private dead = false;
  private buttonDown = false;
  private tap: { x: number; y: number; t: number; id: string | null } | null = null;
  private touchOwned = false;
  readonly toolbar: DrawToolbar;
  // What this view draws after its drawings (its price alerts).
  readonly after: AfterDraw[] = [];
  private readonly unlisten: (() => void)[] = [];

  constructor(private readonly host: DrawHost) {
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'dw-canvas';
    Object.assign(this.canvas.style, { position: 'absolute', left: '0', top: '0', pointerEvents: 'none', zIndex: '3' });
    host.mainEl.append(this.canvas);
    this.history = new DrawHistory(this.list());
    this.toolbar = new DrawToolbar(this, host.mainEl);
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Window, name: K, fn: (e: HTMLElementEventMap[K]) => void, opts: AddEventListenerOptions = { capture: true }) => {
      target.addEventListener(name, fn as EventListener, opts);
      this.unlisten.push(() => target.removeEventListener(name, fn as EventListener, opts));
    };
    const m = host.mainEl;
    on(m, 'pointerdown', (e) => this.onDown(e));
    on(window, 'pointermove', (e) => this.onMove(e));
    on(window, 'pointerup', (e) => this.onUp(e));
    on(window, 'pointercancel', (e) => this.onCancel(e));
    on(m, 'dblclick', (e) => this.onDouble(e));
    on(m, 'contextmenu', (e) => this.onContext(e));
    for (const name of ['touchstart', 'touchmove', 'touchend'] as const)
      on(m, name, (e) => {
        if (this.touchOwned && !this.onToolbar(e.target)) {
          e.stopPropagation();
          if (e.cancelable) e.preventDefault();
        }
      }, { capture: true, passive: false });
    for (const name of ['mousedown', 'mousemove', 'mouseup'] as const)
      on(m, name, (e) => {
        if ((this.dragging || this.creating) && !this.onToolbar(e.target)) e.stopPropagation();
      });
    on(window, 'keydown', (e) => {
      if (this.onKey(e)) e.preventDefault();
    }, {});
    tools.layer = this;
    hooks.ensureRail?.();
    toolChanged();
    this.watch = requestAnimationFrame(this.watchFrame);
    this.schedule();
  }

  // The chart scrolls, zooms and updates without telling anyone; a few coordinates per frame show
  // when the drawings must follow.
  private watch = 0;
  private lastKey = '';
  private readonly watchFrame = () => {
    if (this.dead || this.host.destroyed) return;
    const h = this.host;
    const last = h.candles[h.candles.length - 1];
    const s = h.plotSize();
    const key = last ? `${h.candles.length}|${last.close}|${h.timeToX(last.time * 1000)}|${h.priceToY(last.close)}|${h.priceToY(last.close * 1.01)}|${s.width}|${s.height}|${h.mainEl.clientWidth}|${h.mainEl.clientHeight}` : `${s.width}|${s.height}`;
    if (key !== this.lastKey) {
      this.lastKey = key;
      this.schedule();
    }
    this.watch = requestAnimationFrame(this.watchFrame);
  };

  list(): unknown[] {
    const ws = this.host.ws;
    if (!Array.isArray(ws.drawings)) ws.drawings = [];
    return ws.drawings;
  }

  find(id: string | null): DrawRec | undefined {
    if (id === null) return undefined;
    return this.list().find((d): d is DrawRec => drawable(d) && d.id === id);
  }

  selected(): DrawRec | undefined {
    return this.find(this.selectedId);
  }

  coords(): DrawCoords {
    const h = this.host;
    const size = h.plotSize();
    return {
      candles: h.candles,
      barMs: h.tfMs,
      tick: h.tick,
      width: size.width,
      height: size.height,
      timeToX: (ms) => h.timeToX(ms),
      priceToY: (p) => h.priceToY(p),
      xToTime: (x) => h.xToTime(x),
      yToPrice: (y) => h.yToPrice(y),
      logicalOf: (ms) => h.logicalOf(ms),
    };
  }

  // ---- history and editing ----

  snapshot(): void {
    this.history.snapshot(this.list());
  }

  changed(snapshot = true): void {
    saveState();
    if (snapshot) this.snapshot();
    this.schedule();
  }

  private restore(state: unknown[] | null): void {
    if (!state) return;
    this.host.ws.drawings = state as DrawRec[];
    this.selectedId = null;
    saveState();
    this.schedule();
  }

  undo(): void {
    this.restore(this.history.undo());
  }

  redo(): void {
    this.restore(this.history.redo());
  }

  remove(id: string): void {
    const list = this.list();
    const i = list.findIndex((d) => (d as DrawRec | null)?.id === id);
    if (i < 0) return;
    list.splice(i, 1);
    if (this.selectedId === id) this.selectedId = null;
    this.changed();
  }

  duplicate(id: string): void {
    const d = this.find(id);
    if (!d) return;
    const copy = duplicateOf(d, 3 * this.host.tfMs);
    this.list().push(copy);
    this.selectedId = copy.id;
    this.changed();
  }

  clearAll(): void {
    this.host.ws.drawings = [];
    this.selectedId = null;
    this.changed();
  }

  allHidden(): boolean {
    const list = this.list().filter(drawable);
    return list.length > 0 && list.every((d) => d.hidden);
  }

  setAllHidden(flag: boolean): void {
    for (const d of this.list()) if (drawable(d)) d.hidden = flag;
    if (flag) this.selectedId = null;
    this.changed(false);
  }

  cancel(): void {
    this.creating = null;
    this.clickMode = false;
    this.schedule();
  }

  plotWidth(): number {
    return this.host.plotSize().width;
  }

  hitTest(x: number, y: number): Hit | null {
    return hitTest(this.coords(), this.list(), this.selectedId, x, y);
  }

  openSettings(d: DrawRec): void {
    if (hooks.drawingStyle) hooks.drawingStyle(d);
    else openDrawingSettings(d, this);
  }

  // ---- pointer handling ----

  private local(e: { clientX: number; clientY: number }): { x: number; y: number } {
    const r = this.host.plotEl.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  private inPlot(x: number, y: number): boolean {
    const s = this.host.plotSize();
    return x >= 0 && y >= 0 && x <= s.width && y <= s.height;
  }

  private onToolbar(target: EventTarget | null): boolean {
    return target instanceof Node && this.toolbar.el.contains(target);
  }

  private onLegend(target: EventTarget | null): boolean {
    return target instanceof Node && this.host.legend.el.contains(target);
  }

  private anchor(x: number, y: number, snap: boolean): Pt {
    return anchorAt(this.coords(), x, y, snap && tools.magnet);
  }

  private consume(e: Event): void {
    e.preventDefault();
    e.stopPropagation();
  }

  private onDown(e: PointerEvent): void {
    if (this.host.destroyed || e.button !== 0 || this.onToolbar(e.target)) return;
    if (this.onLegend(e.target) && !tools.tool && !this.creating) return;
    const { x, y } = this.local(e);
    if (!this.inPlot(x, y)) return;
    const touch = e.pointerType === 'touch';
    if (touch) {
      this.touchOwned = false;
      if (!tools.tool && !this.creating && !this.measure) {
        const hit = this.hitTest(x, y);
        if (!hit || hit.id !== this.selectedId) {
          this.tap = { x, y, t: Date.now(), id: hit?.id ?? null };
          return;
        }
      }
    }
    const took = this.press(e, x, y);
    if (took && touch) this.touchOwned = true;
  }

  // A primary press at (x, y); answers whether the layer took it.
  private press(e: PointerEvent, x: number, y: number): boolean {
    this.buttonDown = true;
    if (this.measure && !this.creating) {
      this.measure = null;
      this.measureLines = null;
      this.consume(e);
      this.schedule();
      return true;
    }
    if (e.shiftKey && !tools.tool && !this.creating) {
      tools.tool = 'measure';
      toolChanged();
    }
    const tool = tools.tool;
    if (tool) {
      this.consume(e);
      const c = this.creating;
      const snap = tool !== 'brush';
      if (c && (this.clickMode || c.type === 'fibext')) {
        const at = this.anchor(x, y, snap);
        if (c.type === 'fibext' && c.pts.length === 2) {
          c.pts[1] = at;
          c.pts.push({ ...at });
        } else {
          c.pts[c.pts.length - 1] = at;
          this.finish();
        }
        this.schedule();
        return true;
      }
      if (!c) {
        const d = newDrawing(tool, this.anchor(x, y, snap));
        if (pointsNeeded(tool) === 1) {
          this.creating = d;
          this.finish();
        } else {
          d.pts.push({ ...d.pts[0]! });
          this.creating = d;
          this.clickMode = false;
          if (tool !== 'measure') this.selectedId = d.id;
        }
        this.schedule();
      }
      return true;
    }
    const hit = this.hitTest(x, y);
    if (hit) {
      this.consume(e);
      this.selectedId = hit.id;
      const d = this.find(hit.id);
      if (d && !d.locked) this.dragging = { id: hit.id, kind: hit.kind, index: hit.index, last: this.anchor(x, y, false), moved: false };
      this.schedule();
      return true;
    }
    if (this.selectedId) {
      this.selectedId = null;
      this.schedule();
    }
    return false;
  }

  private onMove(e: PointerEvent): void {
    if (this.host.destroyed) return;
    const { x, y } = this.local(e);
    if (this.tap && Math.hypot(x - this.tap.x, y - this.tap.y) > TAP_PX) this.tap = null;
    const c = this.creating;
    if (c) {
      if (e.pointerType === 'touch' && !this.touchOwned) return;
      const at = this.anchor(x, y, c.type !== 'brush');
      if (c.type === 'brush') {
        if (this.buttonDown) c.pts.push(at);
      } else c.pts[c.pts.length - 1] = at;
      this.schedule();
      return;
    }
    const g = this.dragging;
    if (g) {
      const d = this.find(g.id);
      if (!d) return;
      if (g.kind === 'pt') {
        if (d.pts[g.index]) d.pts[g.index] = this.anchor(x, y, true);
      } else {
        const at = this.anchor(x, y, false);
        const dt = at.t - g.last.t;
        const dp = at.p - g.last.p;
        d.pts = d.pts.map((q) => ({ t: q.t + dt, p: q.p + dp }));
        g.last = at;
      }
      g.moved = true;
      this.schedule();
      return;
    }
    if (e.target instanceof Node && !this.host.mainEl.contains(e.target)) return;
    if (!this.inPlot(x, y)) return;
    const hit = tools.tool ? null : this.hitTest(x, y);
    const same = hit?.id === this.hover?.id && hit?.kind === this.hover?.kind;
    if (!same) {
      this.hover = hit;
      this.host.mainEl.classList.toggle('dw-tool', !!tools.tool);
      this.host.mainEl.dataset['dwCursor'] = tools.tool ? 'crosshair' : hit?.kind === 'pt' ? 'grab' : hit ? 'pointer' : '';
      this.schedule();
    }
  }

  private onUp(e: PointerEvent): void {
    this.buttonDown = false;
    if (this.host.destroyed) return;
    const { x, y } = this.local(e);
    if (this.tap) {
      const tap = this.tap;
      this.tap = null;
      if (Date.now() - tap.t <= TAP_MS && Math.hypot(x - tap.x, y - tap.y) <= TAP_PX) {
        this.selectedId = tap.id;
        this.schedule();
      }
      return;
    }
    this.touchOwned = false;
    const c = this.creating;
    if (c && !this.clickMode) {
      if (c.type === 'brush') {
        if (c.pts.length > 2) this.finish();
        else this.creating = null;
      } else if (c.type !== 'fibext') {
        const a = screenPts(this.coords(), c);
        const p = a[0], q = a[a.length - 1];
        if (p && q && Math.hypot(p.x - q.x, p.y - q.y) > CLICK_PX) this.finish();
        else this.clickMode = true;
      }
      this.schedule();
    }
    const g = this.dragging;
    if (g) {
      this.dragging = null;
      if (g.moved) this.changed();
      this.schedule();
    }
  }

  private onCancel(e: PointerEvent): void {
    if (e.pointerType === 'touch') {
      this.tap = null;
      this.touchOwned = false;
      if (this.creating) this.cancel();
    }
  }

  private finish(): void {
    const c = this.creating;
    this.creating = null;
    this.clickMode = false;
    if (!c) return;
    if (c.type === 'measure') {
      this.measure = c;
      this.selectedId = null;
    } else {
      this.list().push(c);
      this.selectedId = c.id;
      this.changed();
    }
    tools.tool = null;
    toolChanged();
    this.schedule();
  }

  private onDouble(e: MouseEvent): void {
    if (this.onToolbar(e.target)) return;
    const { x, y } = this.local(e);
    const hit = this.hitTest(x, y);
    const d = hit && this.find(hit.id);
    if (!d) return;
    this.consume(e);
    this.selectedId = d.id;
    this.schedule();
    this.openSettings(d);
  }

  private onContext(e: MouseEvent): void {
    if (this.onToolbar(e.target)) return;
    const { x, y } = this.local(e);
    const hit = this.hitTest(x, y);
    const d = hit && this.find(hit.id);
    if (d) {
      this.consume(e);
      this.selectedId = d.id;
      this.schedule();
      this.openSettings(d);
    } else if (tools.tool || this.creating) this.consume(e);
    // Otherwise the chart's own handler opens the alert editor at the price.
  }

  private onKey(e: KeyboardEvent): boolean {
    if (this.host.destroyed || !this.host.mainEl.isConnected) return false;
    const t = e.target as HTMLElement | null;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return false;
    const mod = e.metaKey || e.ctrlKey;
    if (e.key === 'Escape') {
      const busy = !!(this.measure || this.creating || tools.tool || this.selectedId);
      this.measure = null;
      this.measureLines = null;
      this.creating = null;
      this.clickMode = false;
      this.selectedId = null;
      if (tools.tool) setTool(null);
      this.schedule();
      return busy;
    }
    if (mod && (e.key === 'z' || e.key === 'Z')) {
      if (e.shiftKey) this.redo();
      else this.undo();
      return true;
    }
    const d = this.selected();
    if (!d) return false;
    if (e.key === 'Delete' || e.key === 'Backspace') {
      if (!d.locked) this.remove(d.id);
      return true;
    }
    if (mod && (e.key === 'd' || e.key === 'D')) {
      this.duplicate(d.id);
      return true;
    }
    return false;
  }

  // ---- drawing ----

  schedule(): void {
    if (this.frame || this.dead || this.host.destroyed) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      if (!this.dead && !this.host.destroyed) this.render();
    });
  }

  private render(): void {
    const h = this.host;
    const dpr = window.devicePixelRatio || 1;
    const w = h.mainEl.clientWidth, ht = h.mainEl.clientHeight;
    if (this.canvas.width !== Math.round(w * dpr) || this.canvas.height !== Math.round(ht * dpr)) {
      this.canvas.width = Math.round(w * dpr);
      this.canvas.height = Math.round(ht * dpr);
      this.canvas.style.width = `${w}px`;
      this.canvas.style.height = `${ht}px`;
    }
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, ht);
    this.toolbar.update();
    if (!h.candles.length) return;
    const size = h.plotSize();
    const r: RenderCtx = {
      ...this.coords(),
      ctx,
      theme: { bg: cssColor('bg'), dim: cssColor('dim'), text: cssColor('text'), up: cssColor('up'), down: cssColor('down'), accent: cssColor('accent'), poc: cssColor('poc') },
      decimals: h.precision,
      scaleWidth: Math.max(0, h.plotEl.clientWidth - size.width),
      timeScaleHeight: Math.max(0, h.plotEl.clientHeight - size.height),
      lastClose: h.candles[h.candles.length - 1]?.close,
      timeText: (ms) => timeLabel(ms, h.tz(), false),
    };
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, size.width, size.height);
    ctx.clip();
    for (const d of this.list()) {
      if (!drawable(d) || d.hidden) continue;
      try {
        drawOne(r, d, d.id === this.selectedId);
      } catch (err) {
        console.warn('drawing skipped', err);
      }
    }
    if (this.creating && this.creating.type !== 'measure') drawOne(r, this.creating, true);
    ctx.restore();
    const m = this.creating?.type === 'measure' ? this.creating : this.measure;
    this.measureLines = m ? drawMeasure(r, m) : null;
    for (const fn of this.after) fn(ctx, size.width, size.height);
    tagsOf(r, this.list(), this.selected());
  }

  destroy(): void {
    if (this.dead) return;
    this.dead = true;
    cancelAnimationFrame(this.frame);
    cancelAnimationFrame(this.watch);
    for (const fn of this.unlisten) fn();
    this.toolbar.destroy();
    this.canvas.remove();
    if (tools.layer === this) tools.layer = null;
  }

  get templates(): Record<string, Record<string, unknown>> {
    const s = appState.s as Record<string, unknown>;
    if (!s['templates'] || typeof s['templates'] !== 'object') s['templates'] = {};
    return s['templates'] as Record<string, Record<string, unknown>>;
  }

  toast(text: string): void {
    toast(text);
  }
}
