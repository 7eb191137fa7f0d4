// Adding and removing indicators and panes on a chart tab, and the chart view's part in it: the
// oscillators' own panes, the volume pane a Volume MA needs, the refusal of a second volume pane,
// re-anchoring an anchored VWAP. The tab record is changed in place and the view told what to
// rebuild.
import { newId } from '../../state/ids';
import type { Indicator, Pane, TabRecord } from '../../state/document';
import { duplicateIndicator, newIndicator, PANE_TYPES } from './types';

export const IND_PANE_H = 110;
export const VOLUME_PANE_H = 90;
export const NEW_PANE_H = 120;
export const VOLUME_TWICE = 'Volume is already on the chart';
export const TOAST_MS = 1800;

// What these operations need of the chart view.
export interface IndView {
  readonly ws: TabRecord;
  readonly destroyed: boolean;
  addPaneInst(cfg: Pane): unknown;
  // Drops the pane (and, for an oscillator pane, its indicator) from the view and the tab.
  removePane(id: string): void;
  rebuildIndicators(): void;
  buildVolume(): void;
  // Rebuilds the pane of an oscillator, when it has one.
  rebuildIndPane(indId: string): void;
  selectIndicator(id: string | null): void;
}

export interface IndDeps {
  save: () => void;
  toast: (text: string, ms?: number) => void;
  refreshTopbar: () => void;
}

function panes(ws: TabRecord): Pane[] {
  return (ws.panes ??= []);
}

export function paneCount(view: IndView, kind: string): number {
  return panes(view.ws).filter((p) => p.kind === kind).length;
}

export function hasPane(view: IndView, kind: string): boolean {
  return panes(view.ws).some((p) => p.kind === kind);
}

export function addIndicator(view: IndView, deps: IndDeps, type: string, overrides: Partial<Indicator> = {}): Indicator {
  const ws = view.ws;
  const ind = newIndicator(type, overrides);
  (ws.indicators ??= []).push(ind);
  if (PANE_TYPES.has(type)) {
    const cfg: Pane = { id: newId('p'), kind: 'ind', h: IND_PANE_H, indId: ind.id };
    panes(ws).push(cfg);
    view.addPaneInst(cfg);
  }
  if (type === 'volma' && !hasPane(view, 'volume')) panes(ws).unshift({ id: newId('p'), kind: 'volume', h: VOLUME_PANE_H });
  view.rebuildIndicators();
  view.buildVolume();
  view.rebuildIndPane(ind.id);
  deps.save();
  return ind;
}

export function removeIndicator(view: IndView, deps: IndDeps, id: string): void {
  const ws = view.ws;
  ws.indicators = (ws.indicators ?? []).filter((i) => i.id !== id);
  const own = panes(ws).find((p) => p.kind === 'ind' && p.indId === id);
  if (own) view.removePane(own.id);
  view.selectIndicator(null);
  view.rebuildIndicators();
  view.buildVolume();
  deps.save();
}

// A copy placed after the original, with its own pane when it is an oscillator.
export function duplicate(view: IndView, deps: IndDeps, ind: Indicator): Indicator {
  const copy = duplicateIndicator(ind);
  const { id: _id, type, ...rest } = copy;
  return addIndicator(view, deps, type, rest);
}

// False when refused (a second volume pane).
export function addPane(view: IndView, deps: IndDeps, kind: string, indId?: string): boolean {
  if (kind === 'volume' && hasPane(view, 'volume')) {
    deps.toast(VOLUME_TWICE, TOAST_MS);
    return false;
  }
  const cfg: Pane = { id: newId('p'), kind, h: NEW_PANE_H };
  if (indId !== undefined) cfg.indId = indId;
  panes(view.ws).push(cfg);
  if (kind === 'volume') view.buildVolume();
  else view.addPaneInst(cfg);
  deps.save();
  return true;
}

export function removePaneOfKind(view: IndView, kind: string): void {
  const first = panes(view.ws).find((p) => p.kind === kind);
  if (first) view.removePane(first.id);
}

// An existing VWAP anchored at a bar open.
export function reanchor(view: IndView, deps: IndDeps, ind: Indicator, anchorTime: number): void {
  ind.p = { ...(ind.p ?? {}), mode: 'anchored', anchorTime };
  view.rebuildIndicators();
  deps.save();
  deps.refreshTopbar();
  view.selectIndicator(ind.id);
}
