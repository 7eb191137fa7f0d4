// The anchor pick of the anchored VWAP: a banner over the chart and a crosshair cursor until the
// trader presses a candle (or taps one on a touch screen), presses Escape or clicks the banner. The
// pick hands over the open of the pressed bar. It ends with the chart view too: no handler is left
// on a dead chart.
import { el } from '../../kit';
import { pushKeyLayer } from '../../kit/keys';

export const PICK_TEXT = 'Click a candle to anchor the VWAP · Esc (or click here) to cancel';
export const PICK_TEXT_PHONE = 'Tap a candle to anchor the VWAP · tap here to cancel';
const TAP_MS = 350;
const TAP_PX = 10;

export interface PickHost {
  readonly destroyed: boolean;
  // The element over the main chart's plot.
  readonly mainEl: HTMLElement;
  xToTime(x: number): number | null;
  barStart(ms: number): number;
  // Runs fn when the view is destroyed; answers the function that forgets it.
  onDestroy(fn: () => void): () => void;
}

let active: (() => void) | null = null;

// Ends the pick that is running, if any.
export function cancelAnchorPick(): void {
  active?.();
}

export function anchorPicking(): boolean {
  return active !== null;
}

// Starts a pick; answers the function that cancels it.
export function startAnchorPick(host: PickHost, done: (anchorTime: number, x: number, y: number) => void): () => void {
  cancelAnchorPick();
  if (host.destroyed) return () => {};
  const phone = document.body.classList.contains('mobile');
  const target = host.mainEl;
  const banner = el('div', { class: 'cv-pick', role: 'status' }, phone ? PICK_TEXT_PHONE : PICK_TEXT);
  let touch: { id: number; x: number; y: number; t: number } | null = null;

  const end = () => {
    if (active !== end) return;
    active = null;
    banner.remove();
    target.classList.remove('picking');
    target.removeEventListener('pointerdown', onDown, true);
    target.removeEventListener('pointerup', onUp, true);
    dropKeys();
    forget();
  };
  const pickAt = (clientX: number, clientY: number) => {
    const box = target.getBoundingClientRect();
    const x = clientX - box.left;
    const y = clientY - box.top;
    const t = host.xToTime(x);
    end();
    if (t !== null && Number.isFinite(t)) done(host.barStart(t), x, y);
  };
  const outside = (e: Event) => {
    const t = e.target as Element | null;
    // The banner cancels; the drawing toolbar keeps its own clicks.
    return !!t?.closest?.('.cv-pick, .dt-bar, [data-no-pick]');
  };
  const onDown = (e: PointerEvent) => {
    if (outside(e)) return;
    if (e.pointerType === 'touch') {
      touch = { id: e.pointerId, x: e.clientX, y: e.clientY, t: Date.now() };
      return;
    }
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    pickAt(e.clientX, e.clientY);
  };
  const onUp = (e: PointerEvent) => {
    if (!touch || e.pointerId !== touch.id) return;
    const t = touch;
    touch = null;
    if (Date.now() - t.t <= TAP_MS && Math.hypot(e.clientX - t.x, e.clientY - t.y) < TAP_PX) {
      e.stopPropagation();
      pickAt(e.clientX, e.clientY);
    }
  };
  banner.addEventListener('click', (e) => {
    e.stopPropagation();
    end();
  });
  target.addEventListener('pointerdown', onDown, true);
  target.addEventListener('pointerup', onUp, true);
  const dropKeys = pushKeyLayer((e) => {
    if (e.key !== 'Escape') return false;
    end();
    return true;
  });
  const forget = host.onDestroy(end);
  target.classList.add('picking');
  target.appendChild(banner);
  active = end;
  return end;
}
