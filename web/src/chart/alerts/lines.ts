// The price alerts of the chart's symbol as lines over the plot: which alerts are drawn, their label
// and axis tag, the chips of the other enabled alerts, the hit areas of the lines and delete boxes,
// and the copy a drag commits. Alert texts reach the page only as canvas text.
import { kindSummary } from '../../alerts/kinds';
import { rgba } from '../../kit';
import { soNum, soText, type StudyOptions } from '../studies/options';
import { dashOf } from '../sessions/sessions';

export interface ChartAlert {
  id: string;
  symbol: string;
  kind: string;
  params: Record<string, unknown>;
  enabled: boolean;
  note: string;
  [key: string]: unknown;
}

export interface AlertHit {
  kind: 'line' | 'del';
  id: string;
  // "line": its y; "del": the box.
  y: number;
  box?: { x: number; y: number; w: number; h: number };
}

export const MOUSE_TOLERANCE = 6;
export const TOUCH_TOLERANCE = 14;
const OFF_PLOT_PX = 20;
const MAX_CHIPS = 6;

export function isPriceAlert(a: ChartAlert): boolean {
  return a.kind === 'price_above' || a.kind === 'price_below';
}

// The alerts of `symbol` from an `alerts_list` reply; entries without an id or kind are dropped.
export function readAlerts(reply: unknown, symbol: string): ChartAlert[] {
  if (!Array.isArray(reply)) return [];
  const out: ChartAlert[] = [];
  for (const v of reply) {
    if (typeof v !== 'object' || v === null) continue;
    const a = v as Record<string, unknown>;
    if (a.symbol !== symbol || typeof a.id !== 'string' || typeof a.kind !== 'string') continue;
    const params = typeof a.params === 'object' && a.params !== null && !Array.isArray(a.params) ? (a.params as Record<string, unknown>) : {};
    out.push({ ...a, id: a.id, symbol, kind: a.kind, params, enabled: a.enabled !== false, note: typeof a.note === 'string' ? a.note : '' });
  }
  return out;
}

export function alertPrice(a: ChartAlert): number | undefined {
  const p = a.params.price;
  return typeof p === 'number' && Number.isFinite(p) ? p : undefined;
}

export function alertLabel(a: ChartAlert, price: number, above: boolean, precision: number): string {
  let text = `${above ? '▲' : '▼'} Alert ${above ? 'above' : 'below'} ${price.toFixed(precision)}`;
  if (a.note) text += ` · ${a.note}`;
  if (!a.enabled) text += ' · fired';
  return text;
}

export function chipText(a: ChartAlert): string {
  return `Alert · ${kindSummary(a.kind, a.params) ?? a.kind}`;
}

// A pointer price rounded to the chart's decimals; undefined unless finite and above 0.
export function dragPrice(price: number | null | undefined, precision: number): number | undefined {
  if (price === null || price === undefined || !Number.isFinite(price)) return undefined;
  const p = Number(price.toFixed(Math.max(0, Math.min(20, precision))));
  return p > 0 ? p : undefined;
}

// The alert a drag released at `price` saves, or null when nothing changes: re-armed, its kind by
// the side of the last price it now lies on.
export function draggedCopy(a: ChartAlert, price: number | undefined, lastPrice: number | undefined, precision: number): ChartAlert | null {
  const p = dragPrice(price, precision);
  if (p === undefined || p === alertPrice(a)) return null;
  const above = lastPrice !== undefined && Number.isFinite(lastPrice) ? p > lastPrice : a.kind === 'price_above';
  return { ...structuredClone(a), params: { ...structuredClone(a.params), price: p }, kind: above ? 'price_above' : 'price_below', enabled: true };
}

// What lies under (x, y): a delete box containing the point or within `tol` − 6 px of it, else the
// nearest line closer than `tol`.
export function hitAlert(hits: readonly AlertHit[], x: number, y: number, tol: number, plot: { width: number; height: number }): AlertHit | null {
  if (x < 0 || y < 0 || x > plot.width || y > plot.height) return null;
  const slack = Math.max(0, tol - 6);
  for (const h of hits) {
    const b = h.box;
    if (h.kind !== 'del' || !b) continue;
    const dx = Math.max(b.x - x, 0, x - (b.x + b.w));
    const dy = Math.max(b.y - y, 0, y - (b.y + b.h));
    if (dx <= slack && dy <= slack) return h;
  }
  let best: AlertHit | null = null;
  for (const h of hits) {
    if (h.kind !== 'line' || !(Math.abs(y - h.y) < tol)) continue;
    if (!best || Math.abs(y - h.y) < Math.abs(y - best.y)) best = h;
  }
  return best;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface AlertGeo {
  width: number;
  height: number;
  scaleWidth: number;
  precision: number;
  lastPrice: number | undefined;
  y(price: number): number | null;
  // What the labels keep clear of, in plot pixels: the rows of the chart's legend.
  covered?: readonly Rect[];
  // Whether a box would cover text of the order-flow overlay (footprint numbers): a label that
  // would is left out, the line and its scale tag stay.
  textCovered?: (box: Rect) => boolean;
}

const LABEL_H = 18;
const LABEL_X = 8;

const meets = (a: Rect, b: Rect): boolean => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// Where the label of a line at `y` goes: at the left, centred on its line, unless that lies under
// something in `covered` (the legend, most often, for a line near the top); then on the line at the
// right edge, and failing that at the left just below what covers it, so the text stays readable.
export function placeAlertLabel(w: number, y: number, plot: { width: number; height: number }, covered: readonly Rect[]): Rect {
  const at = (x: number, top: number): Rect => ({ x, y: top, w, h: LABEL_H });
  const under = (r: Rect) => covered.find((c) => meets(r, c));
  const home = at(LABEL_X, y - LABEL_H / 2);
  if (!under(home)) return home;
  const right = at(plot.width - LABEL_X - w, home.y);
  if (right.x > LABEL_X && !under(right)) return right;
  let below = home;
  for (let c = under(below); c; c = under(below)) below = at(LABEL_X, c.y + c.h + 2);
  return below.y + LABEL_H <= plot.height ? below : home;
}

export interface AlertTheme {
  alert: string;
  dim: string;
  bg: string;
}

export interface AlertDrag {
  id: string;
  price: number;
}

const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

// The tag of a line on the price scale.
function drawScaleTag(ctx: CanvasRenderingContext2D, geo: AlertGeo, y: number, price: number, above: boolean, color: string): void {
  ctx.fillStyle = color;
  ctx.fillRect(geo.width, y - 8, geo.scaleWidth > 0 ? geo.scaleWidth : 60, 16);
  ctx.fillStyle = '#131722';
  ctx.font = `11px ${MONO}`;
  ctx.textAlign = 'left';
  ctx.fillText(`${above ? '▲' : '▼'} ${price.toFixed(geo.precision)}`, geo.width + 4, y);
}

// Draws the lines, labels, axis tags and chips; answers the hit areas.
export function drawAlerts(ctx: CanvasRenderingContext2D, geo: AlertGeo, alerts: readonly ChartAlert[], so: StudyOptions, theme: AlertTheme, drag: AlertDrag | null): AlertHit[] {
  const hits: AlertHit[] = [];
  const base = soText(so, 'alColor') || theme.alert;
  const font = soNum(so, 'alFont');
  const labels = so.alLabels === true;
  ctx.save();
  ctx.font = `${font}px ${MONO}`;
  const chips = so.alOthers === true ? alerts.filter((a) => !isPriceAlert(a) && a.enabled).slice(0, MAX_CHIPS) : [];
  const chipBoxes = chips.map((a, i) => {
    const text = chipText(a);
    const w = ctx.measureText(text).width + 14;
    return { text, box: { x: geo.width - 8 - w, y: 8 + 22 * i, w, h: 18 } };
  });
  const covered: Rect[] = [...(geo.covered ?? []), ...chipBoxes.map((c) => c.box)];
  ctx.lineWidth = soNum(so, 'alWidth');
  ctx.textBaseline = 'middle';
  for (const a of alerts) {
    if (!isPriceAlert(a)) continue;
    const dragged = drag?.id === a.id ? drag.price : undefined;
    const price = dragged ?? alertPrice(a);
    if (price === undefined) continue;
    const y = geo.y(price);
    if (y === null || !Number.isFinite(y) || y < -OFF_PLOT_PX || y > geo.height + OFF_PLOT_PX) continue;
    const above = dragged !== undefined && geo.lastPrice !== undefined ? dragged > geo.lastPrice : a.kind === 'price_above';
    const color = a.enabled ? base : rgba(theme.dim, 0.55);
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, geo.width, geo.height);
    ctx.clip();
    ctx.strokeStyle = color;
    ctx.setLineDash(dashOf(soText(so, 'alStyle')));
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(geo.width, y);
    ctx.stroke();
    ctx.setLineDash([]);
    hits.push({ kind: 'line', id: a.id, y });
    if (labels) {
      const text = alertLabel(a, price, above, geo.precision);
      ctx.font = `${font}px ${MONO}`;
      const w = ctx.measureText(text).width + 26;
      const box = placeAlertLabel(w, y, geo, covered);
      // A label moved off its place is kept clear of by the ones after it.
      if (box.x !== LABEL_X || box.y !== y - LABEL_H / 2) covered.push(box);
      if (geo.textCovered?.(box)) {
        ctx.restore();
        drawScaleTag(ctx, geo, y, price, above, color);
        continue;
      }
      const mid = box.y + LABEL_H / 2;
      ctx.fillStyle = rgba(theme.bg, 0.85);
      ctx.fillRect(box.x, box.y, box.w, box.h);
      ctx.lineWidth = 1;
      ctx.strokeStyle = color;
      ctx.strokeRect(box.x + 0.5, box.y + 0.5, box.w - 1, box.h - 1);
      ctx.lineWidth = soNum(so, 'alWidth');
      ctx.fillStyle = color;
      ctx.textAlign = 'left';
      ctx.fillText(text, box.x + 6, mid);
      ctx.textAlign = 'center';
      ctx.fillText('×', box.x + box.w - 11, mid);
      hits.push({ kind: 'del', id: a.id, y, box: { x: box.x + box.w - 20, y: box.y, w: 20, h: LABEL_H } });
    }
    ctx.restore();
    drawScaleTag(ctx, geo, y, price, above, color);
  }
  ctx.font = `${font}px ${MONO}`;
  for (const { text, box } of chipBoxes) {
    ctx.fillStyle = rgba(theme.bg, 0.85);
    ctx.fillRect(box.x, box.y, box.w, box.h);
    ctx.lineWidth = 1;
    ctx.strokeStyle = base;
    ctx.strokeRect(box.x + 0.5, box.y + 0.5, box.w - 1, box.h - 1);
    ctx.fillStyle = base;
    ctx.textAlign = 'left';
    ctx.fillText(text, box.x + 7, box.y + 9);
  }
  ctx.restore();
  return hits;
}
