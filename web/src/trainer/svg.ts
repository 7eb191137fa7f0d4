// Small SVG drawings (the mini charts and the statistics charts) and the one floating tooltip.
import { append, el, type Child } from '../kit';

const NS = 'http://www.w3.org/2000/svg';

export function svg(tag: string, attrs: Record<string, string | number> = {}, text?: string): SVGElement {
  const node = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = text;
  return node;
}

let tip: HTMLElement | undefined;

function tooltip(): HTMLElement {
  if (!tip || !tip.isConnected) {
    tip = el('div', { class: 'tr-tooltip', hidden: true });
    document.body.appendChild(tip);
  }
  return tip;
}

// The tooltip follows the pointer at (dx, dy) from it and hides when the pointer leaves.
export function withTip(node: Element, text: string, dx = 12, dy = -28): void {
  node.addEventListener('pointermove', (e) => {
    const t = tooltip();
    const ev = e as PointerEvent;
    t.textContent = text;
    t.hidden = false;
    t.style.left = `${ev.clientX + dx}px`;
    t.style.top = `${ev.clientY + dy}px`;
  });
  node.addEventListener('pointerleave', () => {
    tooltip().hidden = true;
  });
}

// Replaces a node's children; false and null children are left out, as el() does.
export function fill(node: Element, ...children: Child[]): void {
  node.replaceChildren();
  append(node, ...children);
}
