// The tool state the page shares: the chosen tool, the magnet, and the drawing layer of the chart
// on screen. The rail reads and sets it; the layer tells the rail when the tool changes.
import type { DrawType } from './types';

export interface ToolLayer {
  cancel(): void;
  undo(): void;
  redo(): void;
  clearAll(): void;
  setAllHidden(flag: boolean): void;
  allHidden(): boolean;
  schedule(): void;
}

export const tools: { tool: DrawType | null; magnet: boolean; layer: ToolLayer | null } = { tool: null, magnet: true, layer: null };

const listeners = new Set<() => void>();

export function onToolChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function toolChanged(): void {
  for (const fn of [...listeners]) fn();
}

export function setTool(tool: DrawType | null): void {
  tools.layer?.cancel();
  tools.tool = tool;
  toolChanged();
}
