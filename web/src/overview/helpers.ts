// Small pieces every Overview card builds with: coin chips with their chart menu, the card head, the
// status dot, and opening a link.
import { backendApi } from '../backend';
import { contextMenu, el, icon, type MenuItem } from '../kit';
import { hooks } from '../frame/hooks';
import { chartMenu } from '../frame/row_menu';
import { shortSymbol } from './format';

// Only web addresses are ever opened; anything else ("javascript:", "file:") does nothing.
export function isWebLink(url: string): boolean {
  return url.startsWith('https://') || url.startsWith('http://');
}

export function openLink(url: string | undefined): void {
  if (!url || !isWebLink(url)) return;
  if (backendApi.transport.isNative) {
    backendApi.invoke('open_url', { url }).catch(() => {});
  } else {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
}

export function openChart(symbol: string, newTab = false): void {
  hooks.openChart?.(symbol, newTab);
}

export { chartMenu };

export function coinChip(symbol: string, cls = 'ow-coin'): HTMLElement {
  const chip = el(
    'span',
    {
      class: cls,
      title: `Open ${symbol} chart (right-click: new tab)`,
      onClick: (e: MouseEvent) => {
        e.stopPropagation();
        openChart(symbol, false);
      },
    },
    `$${shortSymbol(symbol)}`,
  );
  chartMenu(chip, symbol);
  return chip;
}

export function cardHead(label: string, extras: (Node | null | undefined)[] = [], onGear?: (e: MouseEvent) => void): HTMLElement {
  return el(
    'div',
    { class: 'ow-head' },
    el('span', { class: 'ow-label' }, label),
    el('span', { class: 'ow-spacer' }),
    ...extras,
    onGear
      ? el('button', { class: 'icon-btn ow-gear', type: 'button', title: 'Widget settings', onClick: (e: MouseEvent) => onGear(e) }, icon('settings', 14))
      : null,
  );
}

export function liveDot(on: boolean, text: string): HTMLElement {
  return el('span', { class: on ? 'ow-live on' : 'ow-live' }, el('span', { class: 'ow-dot' }), text);
}

// The row of a list: a click opens the chart; the chart menu on it.
export function chartRow(cls: string, symbol: string, ...children: (Node | string)[]): HTMLElement {
  const row = el('div', { class: cls, onClick: () => openChart(symbol, false) }, ...children);
  chartMenu(row, symbol);
  return row;
}
