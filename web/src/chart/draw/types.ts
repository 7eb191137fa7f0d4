// Drawing records: the types a trader can draw, the defaults of a new drawing, and the check that
// decides whether a stored record can be drawn at all (a record that fails it stays in the list
// untouched, it is only left out of drawing and hit testing).
import type { Drawing } from '../../state/document';
import { newId } from '../../state/ids';

export type DrawType =
  | 'trend' | 'ray' | 'extended' | 'hline' | 'hray' | 'vline' | 'brush' | 'rect'
  | 'fibret' | 'fibext' | 'frvp' | 'tpo' | 'text' | 'measure';

export interface Pt { t: number; p: number }
export interface FibLevel { v: number; color: string; on: boolean }
export interface FibOpts { levels: FibLevel[]; fills: boolean; labels: boolean; extend: boolean }
export interface FrvpOpts { vaPct: number; width: number; widthPct: number; rows: number; placement: 'left' | 'right'; split: boolean }

export interface DrawRec extends Drawing {
  id: string;
  type: DrawType;
  pts: Pt[];
  color: string;
  width: number;
  style: number;
  opacity: number;
  label: string;
  locked: boolean;
  hidden: boolean;
  fill: boolean;
  extL?: boolean;
  extR?: boolean;
  fontSize?: number;
  fib?: FibOpts;
  reversed?: boolean;
  frvp?: FrvpOpts;
}

export const TYPE_NAMES: Record<DrawType, string> = {
  trend: 'Trend line',
  ray: 'Ray',
  extended: 'Extended line',
  hline: 'Horizontal line',
  hray: 'Horizontal ray',
  vline: 'Vertical line',
  brush: 'Brush',
  rect: 'Rectangle',
  fibret: 'Fibonacci retracement',
  fibext: 'Fibonacci extension',
  frvp: 'Fixed range volume profile',
  tpo: 'TPO / market profile',
  text: 'Text',
  measure: 'Measure',
};

// Anchor points each type needs (the brush takes two or more).
export function pointsNeeded(type: DrawType): number {
  if (type === 'hline' || type === 'hray' || type === 'vline' || type === 'text') return 1;
  if (type === 'fibext') return 3;
  return 2;
}

export const isFib = (type: string): boolean => type === 'fibret' || type === 'fibext';
export const isExtendable = (type: string): boolean => type === 'trend' || type === 'ray' || type === 'extended';

export const FIB_COLOURS = ['#787b86', '#f23645', '#ff9800', '#4caf50', '#089981', '#00bcd4', '#787b86', '#2962ff', '#9c27b0', '#e91e63'];
const RET_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.272, 1.618];
const EXT_LEVELS = [0, 0.618, 1, 1.272, 1.618, 2, 2.618];

export function defaultFib(type: 'fibret' | 'fibext'): FibOpts {
  const vs = type === 'fibret' ? RET_LEVELS : EXT_LEVELS;
  return { levels: vs.map((v, i) => ({ v, color: FIB_COLOURS[i % FIB_COLOURS.length]!, on: true })), fills: true, labels: true, extend: false };
}

export const defaultFrvp = (): FrvpOpts => ({ vaPct: 70, width: 400, widthPct: 0.35, rows: 40, placement: 'left', split: true });

export function newDrawing(type: DrawType, first: Pt): DrawRec {
  const d: DrawRec = {
    id: newId('d'),
    type,
    pts: [{ t: first.t, p: first.p }],
    color: isFib(type) ? '#787b86' : type === 'tpo' ? '#b57bff' : '#4c8dff',
    width: 1.5,
    style: 0,
    opacity: type === 'rect' ? 0.15 : isFib(type) ? 0.12 : 1,
    label: '',
    locked: false,
    hidden: false,
    fill: type === 'rect',
  };
  if (type === 'fibret' || type === 'fibext') d.fib = defaultFib(type);
  if (type === 'frvp') d.frvp = defaultFrvp();
  return d;
}

const KNOWN = new Set(Object.keys(TYPE_NAMES));

// A record can be drawn and hit when its type is known and it has the points its type needs, each
// with a finite time and price. Stored records come from the state document, so nothing is assumed.
export function drawable(d: unknown): d is DrawRec {
  if (!d || typeof d !== 'object') return false;
  const r = d as Partial<DrawRec>;
  if (typeof r.type !== 'string' || !KNOWN.has(r.type) || !Array.isArray(r.pts)) return false;
  if (r.pts.length < pointsNeeded(r.type)) return false;
  return r.pts.every((q) => !!q && Number.isFinite(q.t) && Number.isFinite(q.p));
}

// A deep copy with a fresh id, every point moved by the given time.
export function duplicateOf(d: DrawRec, shiftMs: number): DrawRec {
  const copy = JSON.parse(JSON.stringify(d)) as DrawRec;
  copy.id = newId('d');
  copy.pts = copy.pts.map((q) => ({ t: q.t + shiftMs, p: q.p }));
  return copy;
}

// The fields a style template keeps.
export const TEMPLATE_KEYS = ['color', 'width', 'style', 'opacity', 'fontSize', 'fill', 'fib', 'frvp'] as const;

export function templateOf(d: DrawRec): Record<string, unknown> {
  const t: Record<string, unknown> = {};
  for (const k of TEMPLATE_KEYS) if (d[k] !== undefined) t[k] = JSON.parse(JSON.stringify(d[k]));
  return t;
}

export function applyTemplate(d: DrawRec, t: Record<string, unknown>): void {
  for (const k of TEMPLATE_KEYS) if (t[k] !== undefined) (d as Record<string, unknown>)[k] = JSON.parse(JSON.stringify(t[k]));
}

// Moves the drawing at index from: "front" to the end, "forward" one later, "backward" one earlier,
// "back" to the start.
export function reorder<T>(list: T[], from: number, how: 'front' | 'forward' | 'backward' | 'back'): void {
  if (from < 0 || from >= list.length) return;
  const [item] = list.splice(from, 1);
  const to = how === 'front' ? list.length : how === 'back' ? 0 : how === 'forward' ? Math.min(list.length, from + 1) : Math.max(0, from - 1);
  list.splice(to, 0, item!);
}
