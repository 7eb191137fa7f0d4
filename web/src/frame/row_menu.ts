// The symbol row menu every list of symbols offers: a middle click opens the symbol's chart in a
// background tab; a right click shows "Open in new tab" and the caller's extra entries.
import { contextMenu, type MenuItem } from '../kit';
import { hooks } from './hooks';

function openChart(symbol: string, newTab: boolean): void {
  hooks.openChart?.(symbol, newTab);
}

// Middle click: the chart in a new tab; right click: the page's menu with that and `extra`.
export function chartMenu(node: HTMLElement, symbol: string, extra: MenuItem[] = []): void {
  node.addEventListener('mousedown', (e) => {
    if (e.button === 1) e.preventDefault();
  });
  node.addEventListener('auxclick', (e) => {
    if (e.button !== 1) return;
    e.preventDefault();
    e.stopPropagation();
    openChart(symbol, true);
  });
  node.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    contextMenu(e.clientX, e.clientY, [{ label: 'Open in new tab', fn: () => openChart(symbol, true) }, ...extra]);
  });
}

