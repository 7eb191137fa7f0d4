// What the main chart draws on its price scale besides the candles: the overlay indicator lines,
// the volume histogram with its averages at the bottom, the selection of an indicator with its
// floating toolbar, and the draggable anchor handle of a selected anchored VWAP.
import {
  HistogramSeries,
  LineSeries,
  LineStyle,
  type IChartApi,
  type ISeriesApi,
  type UTCTimestamp,
} from 'lightweight-charts';
import { colorSwatch, el, icon, withAlpha } from '../../kit';
import { hooks } from '../../frame/hooks';
import { cssColor, type Indicator, type Pane, type TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { paneOptions } from '../series/cvd_lines';
import { computeOverlay, isAnchored, volumeAverage, type LineSpec } from './lines';
import { OVERLAY_TYPES } from './types';

export const HIT_PX = 12;
export const VOLUME_SCALE = 'vol';
const SELECT_EXTRA_PX = 2;
const DRAG_TITLE = 'Drag to move the VWAP anchor';

export interface LayerHost {
  readonly ws: TabRecord;
  readonly candles: Bar[];
  readonly mainEl: HTMLElement;
  readonly plotEl: HTMLElement;
  sessionOffsetMs: number;
  readonly destroyed: boolean;
  logicalOf(ms: number): number;
  barStart(ms: number): number;
  xToTime(x: number): number | null;
  priceToY(price: number): number | null;
  indexToX(index: number): number | null;
  plotSize(): { width: number; height: number };
  save(): void;
  // Told after the lines changed (the legend reads their values).
  linesChanged(): void;
}

interface Drawn {
  type: string;
  specs: LineSpec[];
  series: ISeriesApi<'Line'>[];
}

function lwStyle(style: number): LineStyle {
  return style === 1 ? LineStyle.Dashed : style === 2 ? LineStyle.Dotted : LineStyle.Solid;
}

function point(b: Bar, v: number | undefined): { time: UTCTimestamp; value?: number } {
  return v === undefined || !Number.isFinite(v) ? { time: b.time as UTCTimestamp } : { time: b.time as UTCTimestamp, value: v };
}

export function volumePane(ws: TabRecord): Pane | undefined {
  return (ws.panes ?? []).find((p) => p.kind === 'volume');
}

export function volumeShown(ws: TabRecord): boolean {
  const rec = volumePane(ws);
  return !!rec && paneOptions(rec).hidden !== '1';
}

export class IndicatorLayer {
  readonly drawn = new Map<string, Drawn>();
  selected: string | null = null;
  volume: ISeriesApi<'Histogram'> | undefined;
  readonly volma = new Map<string, { series: ISeriesApi<'Line'>; values: number[] }>();
  private toolbar: HTMLElement | undefined;
  private handle: HTMLElement | undefined;
  private dragFrame = 0;
  private hoverFrame = 0;
  private lastHover: { x: number; y: number } | null = null;

  constructor(
    private readonly host: LayerHost,
    private readonly chart: IChartApi,
  ) {
    const plot = host.plotEl;
    plot.addEventListener('pointerdown', (e) => this.pressed(e));
    plot.addEventListener('dblclick', (e) => {
      const id = this.hitAt(e);
      const ind = id ? this.indicator(id) : undefined;
      if (ind) hooks.indSettings?.(this.host, ind);
    });
    plot.addEventListener('pointermove', (e) => {
      const box = plot.getBoundingClientRect();
      this.lastHover = { x: e.clientX - box.left, y: e.clientY - box.top };
      if (this.hoverFrame) return;
      this.hoverFrame = requestAnimationFrame(() => {
        this.hoverFrame = 0;
        const h = this.lastHover;
        this.host.mainEl.classList.toggle('hover-ind', !!h && this.hitIndicator(h.x, h.y) !== null);
      });
    });
    plot.addEventListener('pointerleave', () => this.host.mainEl.classList.remove('hover-ind'));
  }

  get ws(): TabRecord {
    return this.host.ws;
  }

  indicator(id: string): Indicator | undefined {
    return (this.ws.indicators ?? []).find((i) => i.id === id);
  }

  private overlays(): Indicator[] {
    return (this.ws.indicators ?? []).filter((i) => OVERLAY_TYPES.has(i.type));
  }

  computeOverlay(ind: Indicator): LineSpec[] {
    return computeOverlay(ind, { bars: this.host.candles, sessionOffsetMs: this.host.sessionOffsetMs, logicalOf: (ms) => this.host.logicalOf(ms) });
  }

  private lineOptions(ind: Indicator, spec: LineSpec) {
    const selected = this.selected === ind.id;
    return {
      color: spec.color || cssColor('accent'),
      lineWidth: (spec.width + (selected ? SELECT_EXTRA_PX : 0)) as 1,
      lineStyle: lwStyle(spec.style),
      visible: ind.visible !== false,
      lastValueVisible: spec.lastValue,
      priceLineVisible: false,
      crosshairMarkerVisible: false,
      autoscaleInfoProvider: () => null,
    };
  }

  // Every overlay indicator's lines over the whole bar array.
  rebuild(): void {
    if (this.host.destroyed) return;
    const keep = new Set<string>();
    for (const ind of this.overlays()) {
      keep.add(ind.id);
      const specs = this.computeOverlay(ind);
      let d = this.drawn.get(ind.id);
      if (d && (d.type !== ind.type || d.series.length !== specs.length)) {
        this.dropSeries(d);
        d = undefined;
      }
      if (!d) {
        d = { type: ind.type, specs, series: specs.map((s) => this.chart.addSeries(LineSeries, this.lineOptions(ind, s))) };
        this.drawn.set(ind.id, d);
      }
      d.specs = specs;
      specs.forEach((s, k) => {
        const series = d.series[k] as ISeriesApi<'Line'>;
        series.applyOptions(this.lineOptions(ind, s));
        series.setData(this.host.candles.map((b, i) => point(b, s.values[i])));
      });
    }
    for (const [id, d] of this.drawn) {
      if (keep.has(id)) continue;
      this.dropSeries(d);
      this.drawn.delete(id);
    }
    if (this.selected && !this.indicator(this.selected)) this.select(null);
    this.placeHandle();
    this.host.linesChanged();
  }

  // Only the last bar of every line, after a live event.
  refreshLast(): void {
    const bars = this.host.candles;
    const last = bars[bars.length - 1];
    if (!last || this.host.destroyed) return;
    for (const ind of this.overlays()) {
      const d = this.drawn.get(ind.id);
      if (!d) continue;
      const specs = this.computeOverlay(ind);
      if (specs.length !== d.series.length) continue;
      d.specs = specs;
      specs.forEach((s, k) => {
        try {
          d.series[k]?.update(point(last, s.values[bars.length - 1]));
        } catch {
          // a series removed under us
        }
      });
    }
    for (const ind of this.volmas()) {
      const v = this.volma.get(ind.id);
      if (!v) continue;
      v.values = volumeAverage(ind, bars);
      try {
        v.series.update(point(last, v.values[bars.length - 1]));
      } catch {
        // removed under us
      }
    }
    this.host.linesChanged();
  }

  private dropSeries(d: Drawn): void {
    for (const s of d.series) {
      try {
        this.chart.removeSeries(s);
      } catch {
        // removed already
      }
    }
  }

  // ---- volume ----

  private volmas(): Indicator[] {
    return (this.ws.indicators ?? []).filter((i) => i.type === 'volma');
  }

  private volumeColors(): { up: string; down: string } {
    const o = volumePane(this.ws) ? paneOptions(volumePane(this.ws) as Pane) : {};
    const pick = (v: unknown, theme: string) => (typeof v === 'string' && v ? v : cssColor(theme));
    return { up: pick(o.cUp, 'up'), down: pick(o.cDown, 'down') };
  }

  private volumeBar(b: Bar, c: { up: string; down: string }) {
    return { time: b.time as UTCTimestamp, value: b.volume, color: withAlpha(b.close >= b.open ? c.up : c.down, 0.5) };
  }

  // The histogram on its own hidden scale at the bottom, its averages on the same scale, and the
  // price scale's margins that leave it room.
  buildVolume(): void {
    if (this.host.destroyed) return;
    const shown = volumeShown(this.ws);
    this.chart.priceScale('right').applyOptions({ scaleMargins: shown ? { top: 0.08, bottom: 0.22 } : { top: 0.08, bottom: 0.08 } });
    if (!shown) {
      if (this.volume) this.chart.removeSeries(this.volume);
      this.volume = undefined;
      for (const v of this.volma.values()) this.chart.removeSeries(v.series);
      this.volma.clear();
      this.host.linesChanged();
      return;
    }
    const c = this.volumeColors();
    if (!this.volume) {
      this.volume = this.chart.addSeries(HistogramSeries, {
        priceScaleId: VOLUME_SCALE,
        priceLineVisible: false,
        lastValueVisible: false,
        priceFormat: { type: 'volume' },
      });
      this.chart.priceScale(VOLUME_SCALE).applyOptions({ scaleMargins: { top: 0.82, bottom: 0 }, visible: false });
    }
    this.volume.setData(this.host.candles.map((b) => this.volumeBar(b, c)));
    const keep = new Set<string>();
    for (const ind of this.volmas()) {
      keep.add(ind.id);
      const values = volumeAverage(ind, this.host.candles);
      let v = this.volma.get(ind.id);
      const options = {
        priceScaleId: VOLUME_SCALE,
        color: ind.color || cssColor('poc'),
        lineWidth: (typeof ind.width === 'number' && ind.width > 0 ? ind.width : 1) as 1,
        lineStyle: lwStyle(ind.style),
        visible: ind.visible !== false,
        priceLineVisible: false,
        lastValueVisible: false,
        crosshairMarkerVisible: false,
      };
      if (!v) {
        v = { series: this.chart.addSeries(LineSeries, options), values };
        this.volma.set(ind.id, v);
      } else {
        v.series.applyOptions(options);
        v.values = values;
      }
      v.series.setData(this.host.candles.map((b, i) => point(b, values[i])));
    }
    for (const [id, v] of this.volma) {
      if (keep.has(id)) continue;
      this.chart.removeSeries(v.series);
      this.volma.delete(id);
    }
    this.host.linesChanged();
  }

  // The last volume bar after a live event.
  updateVolumeLast(): void {
    const last = this.host.candles[this.host.candles.length - 1];
    if (!this.volume || !last) return;
    try {
      this.volume.update(this.volumeBar(last, this.volumeColors()));
    } catch {
      // removed under us
    }
  }

  // ---- selection ----

  private hitAt(e: MouseEvent): string | null {
    const box = this.host.plotEl.getBoundingClientRect();
    return this.hitIndicator(e.clientX - box.left, e.clientY - box.top);
  }

  // The indicator whose line passes within 12 px vertically of (x, y) at the nearest bar or its
  // neighbours; the closest one wins.
  hitIndicator(x: number, y: number): string | null {
    const logical = this.chart.timeScale().coordinateToLogical(x);
    if (logical === null) return null;
    const i = Math.round(logical);
    let best: { id: string; d: number } | null = null;
    for (const ind of this.overlays()) {
      if (ind.visible === false) continue;
      const d = this.drawn.get(ind.id);
      if (!d) continue;
      for (const s of d.specs) {
        for (const j of [i - 1, i, i + 1]) {
          const v = s.values[j];
          if (v === undefined || !Number.isFinite(v)) continue;
          const yy = this.host.priceToY(v);
          if (yy === null) continue;
          const dist = Math.abs(yy - y);
          if (dist <= HIT_PX && (!best || dist < best.d)) best = { id: ind.id, d: dist };
        }
      }
    }
    return best?.id ?? null;
  }

  private pressed(e: PointerEvent): void {
    if (e.button !== 0 && e.pointerType === 'mouse') return;
    const id = this.hitAt(e);
    if (id !== this.selected) this.select(id);
  }

  select(id: string | null): void {
    const before = this.selected;
    this.selected = id;
    for (const changed of [before, id]) {
      if (!changed) continue;
      const ind = this.indicator(changed);
      const d = this.drawn.get(changed);
      if (!ind || !d) continue;
      d.specs.forEach((s, k) => d.series[k]?.applyOptions(this.lineOptions(ind, s)));
    }
    this.renderToolbar();
    this.placeHandle();
  }

  private tbButton(ic: string, title: string, fn: () => void, on = false): HTMLButtonElement {
    return el(
      'button',
      {
        class: on ? 'icon-btn on' : 'icon-btn',
        type: 'button',
        title,
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          fn();
        },
      },
      icon(ic, 14),
    );
  }

  private changed(): void {
    this.rebuild();
    this.buildVolume();
    this.host.save();
  }

  private renderToolbar(): void {
    this.toolbar?.remove();
    this.toolbar = undefined;
    const ind = this.selected ? this.indicator(this.selected) : undefined;
    if (!ind) return;
    const widths = [1, 2, 3, 4].map((w) =>
      el(
        'button',
        {
          class: ind.width === w ? 'btn ind-w on' : 'btn ind-w',
          type: 'button',
          title: `${w} px`,
          onClick: (e: MouseEvent) => {
            e.stopPropagation();
            ind.width = w;
            this.changed();
            this.renderToolbar();
          },
        },
        el('span', { class: 'ind-w-line', style: { height: `${w}px` } }),
      ),
    );
    const parts: Node[] = [
      colorSwatch(ind.color, (c) => {
        ind.color = c;
        this.changed();
      }),
      ...widths,
    ];
    if (ind.type === 'vwap') {
      const title = isAnchored(ind) ? 'Pick a new anchor bar' : 'Anchor to a bar';
      parts.push(this.tbButton('avwap', title, () => hooks.pickAnchor?.(this.host, ind)));
    }
    parts.push(
      this.tbButton(ind.visible === false ? 'eyeoff' : 'eye', ind.visible === false ? 'Show' : 'Hide', () => {
        ind.visible = ind.visible === false;
        this.changed();
        this.renderToolbar();
      }),
      this.tbButton('settings', 'Settings', () => hooks.indSettings?.(this.host, ind)),
      this.tbButton('trash', 'Delete', () => hooks.removeIndicator?.(this.host, ind.id)),
      this.tbButton('close', 'Close', () => this.select(null)),
    );
    this.toolbar = el('div', { class: 'ind-toolbar', 'data-ind': ind.id, onPointerdown: (e: PointerEvent) => e.stopPropagation() }, ...parts);
    this.host.mainEl.appendChild(this.toolbar);
  }

  // ---- the anchor handle ----

  placeHandle(): void {
    const ind = this.selected ? this.indicator(this.selected) : undefined;
    const d = ind ? this.drawn.get(ind.id) : undefined;
    if (!ind || !d || !isAnchored(ind) || ind.visible === false) {
      this.handle?.remove();
      this.handle = undefined;
      return;
    }
    const values = d.specs[0]?.values ?? [];
    const start = values.findIndex((v) => Number.isFinite(v));
    const x = start >= 0 ? this.host.indexToX(start) : null;
    const y = start >= 0 ? this.host.priceToY(values[start] as number) : null;
    if (!this.handle) {
      this.handle = el('div', { class: 'ind-handle', title: DRAG_TITLE });
      this.handle.addEventListener('pointerdown', (e) => this.dragHandle(e, ind));
      this.host.mainEl.appendChild(this.handle);
    }
    const size = this.host.plotSize();
    const off = x === null || y === null || x < 0 || x > size.width || y < 0 || y > size.height;
    this.handle.hidden = off;
    if (!off) {
      this.handle.style.left = `${Math.round(x as number)}px`;
      this.handle.style.top = `${Math.round(y as number)}px`;
      this.handle.style.borderColor = ind.color || cssColor('accent');
    }
  }

  private dragHandle(e: PointerEvent, ind: Indicator): void {
    e.preventDefault();
    e.stopPropagation();
    const handle = e.currentTarget as HTMLElement;
    handle.setPointerCapture?.(e.pointerId);
    handle.classList.add('drag');
    const move = (ev: PointerEvent) => {
      const box = this.host.mainEl.getBoundingClientRect();
      const t = this.host.xToTime(ev.clientX - box.left);
      if (t === null) return;
      const anchor = this.host.barStart(t);
      if (anchor === ind.p.anchorTime) return;
      ind.p = { ...ind.p, anchorTime: anchor };
      if (this.dragFrame) return;
      this.dragFrame = requestAnimationFrame(() => {
        this.dragFrame = 0;
        if (!this.host.destroyed) this.rebuild();
      });
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
      handle.classList.remove('drag');
      this.rebuild();
      this.host.save();
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  }

  // The value of an indicator's first line at a bar (the legend's figure).
  valueAt(id: string, index: number): number | undefined {
    const d = this.drawn.get(id);
    if (d) return d.specs[0]?.values[index];
    return this.volma.get(id)?.values[index];
  }

  destroy(): void {
    cancelAnimationFrame(this.dragFrame);
    cancelAnimationFrame(this.hoverFrame);
    this.toolbar?.remove();
    this.handle?.remove();
  }
}

