// Floating boxes: popovers, and context menus with one level of submenus.
import { el } from './el';
import { closeOnEscape, pushKeyLayer } from './keys';

const MARGIN = 8;

// The point clamped so that a box of w × h stays MARGIN px inside a window of vw × vh.
export function clampToWindow(
  x: number,
  y: number,
  w: number,
  h: number,
  vw: number,
  vh: number,
): { x: number; y: number } {
  return {
    x: Math.max(MARGIN, Math.min(x, vw - w - MARGIN)),
    y: Math.max(MARGIN, Math.min(y, vh - h - MARGIN)),
  };
}

// Places a fixed box (already in the page) at the point, kept inside the window.
export function placeBox(box: HTMLElement, x: number, y: number): void {
  const rect = box.getBoundingClientRect();
  const at = clampToWindow(x, y, rect.width, rect.height, window.innerWidth, window.innerHeight);
  box.style.left = `${Math.round(at.x)}px`;
  box.style.top = `${Math.round(at.y)}px`;
}

// Calls `onOutside` for a pointer press outside every given box. Installed one tick later, so
// the press that opened the boxes does not close them. Returns the remover.
function onPressOutside(boxes: () => HTMLElement[], onOutside: () => void): () => void {
  let removed = false;
  const listener = (event: PointerEvent) => {
    const target = event.target as Node | null;
    if (target && boxes().some((b) => b.contains(target))) return;
    onOutside();
  };
  const timer = setTimeout(() => {
    if (!removed) window.addEventListener('pointerdown', listener, true);
  }, 0);
  return () => {
    removed = true;
    clearTimeout(timer);
    window.removeEventListener('pointerdown', listener, true);
  };
}

// Shows `content` in a floating box at the point; closes on a press outside it. Returns the
// function that closes it.
export function popover(at: { x: number; y: number }, content: Node): () => void {
  const box = el('div', { class: 'popover', style: { left: '0px', top: '0px', visibility: 'hidden' } }, content);
  document.body.appendChild(box);
  placeBox(box, at.x, at.y);
  box.style.visibility = '';
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    stopOutside();
    dropKeys();
    box.remove();
  };
  const stopOutside = onPressOutside(() => [box], close);
  const dropKeys = pushKeyLayer(closeOnEscape(close));
  return close;
}

export interface MenuItem {
  label: string;
  fn?: () => void;
  sub?: MenuItem[];
}

const SUB_CLOSE_DELAY_MS = 350;
let closeOpenMenu: (() => void) | undefined;

// Shows a menu at (x, y). Only one menu is open at a time.
export function contextMenu(x: number, y: number, items: MenuItem[]): void {
  closeOpenMenu?.();
  let sub: HTMLElement | undefined;
  let subTimer: ReturnType<typeof setTimeout> | undefined;
  let closed = false;

  const cancelSubClose = () => {
    if (subTimer !== undefined) clearTimeout(subTimer);
    subTimer = undefined;
  };
  const closeSub = () => {
    cancelSubClose();
    sub?.remove();
    sub = undefined;
  };
  const closeAll = () => {
    if (closed) return;
    closed = true;
    cancelSubClose();
    stopOutside();
    dropKeys();
    sub?.remove();
    root.remove();
    if (closeOpenMenu === closeAll) closeOpenMenu = undefined;
  };
  const choose = (item: MenuItem) => {
    closeAll();
    item.fn?.();
  };

  const plainItem = (item: MenuItem, inSub: boolean) =>
    el(
      'div',
      {
        class: 'ctx-item',
        role: 'menuitem',
        onClick: () => choose(item),
        onPointerenter: () => {
          if (inSub) cancelSubClose();
          else if (sub) {
            cancelSubClose();
            subTimer = setTimeout(closeSub, SUB_CLOSE_DELAY_MS);
          }
        },
      },
      el('span', { class: 'ctx-label' }, item.label),
    );

  const openSub = (item: MenuItem, row: HTMLElement) => {
    cancelSubClose();
    if (sub?.dataset.owner === item.label && sub.isConnected) return;
    sub?.remove();
    const box = el(
      'div',
      {
        class: 'ctx-menu ctx-submenu',
        role: 'menu',
        'data-owner': item.label,
        style: { left: '0px', top: '0px', visibility: 'hidden' },
        onPointerenter: cancelSubClose,
      },
      (item.sub ?? []).map((s) => plainItem(s, true)),
    );
    document.body.appendChild(box);
    const rootRect = root.getBoundingClientRect();
    const rowRect = row.getBoundingClientRect();
    placeBox(box, rootRect.right - 2, rowRect.top - 4);
    box.style.visibility = '';
    sub = box;
  };

  const subItem = (item: MenuItem) => {
    const row: HTMLElement = el(
      'div',
      {
        class: 'ctx-item has-sub',
        role: 'menuitem',
        'aria-haspopup': 'true',
        onPointerenter: () => openSub(item, row),
        onClick: () => openSub(item, row),
      },
      el('span', { class: 'ctx-label' }, item.label),
      el('span', { class: 'ctx-sub-mark' }, '▸'),
    );
    return row;
  };

  const root = el(
    'div',
    { class: 'ctx-menu', role: 'menu', style: { left: '0px', top: '0px', visibility: 'hidden' } },
    items.map((item) => (item.sub ? subItem(item) : plainItem(item, false))),
  );
  document.body.appendChild(root);
  placeBox(root, x, y);
  root.style.visibility = '';
  const stopOutside = onPressOutside(() => (sub ? [root, sub] : [root]), closeAll);
  const dropKeys = pushKeyLayer(closeOnEscape(closeAll));
  closeOpenMenu = closeAll;
}
