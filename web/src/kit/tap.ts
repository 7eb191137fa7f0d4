// Tap detection for touch screens: a primary touch that lifts within 350 ms, having moved less
// than 10 px. Mouse and pen pointers are left to the ordinary click handlers.

const TAP_MS = 350;
const TAP_SLOP_PX = 10;

export function onTap(
  target: HTMLElement,
  callback: (event: PointerEvent) => void,
  capture = true,
): () => void {
  let press: { x: number; y: number; t: number; id: number } | undefined;
  const down = (e: PointerEvent) => {
    if (e.pointerType !== 'touch' || !e.isPrimary) return;
    press = { x: e.clientX, y: e.clientY, t: e.timeStamp, id: e.pointerId };
  };
  const up = (e: PointerEvent) => {
    if (!press || e.pointerId !== press.id) return;
    const { x, y, t } = press;
    press = undefined;
    if (e.timeStamp - t <= TAP_MS && Math.hypot(e.clientX - x, e.clientY - y) < TAP_SLOP_PX) callback(e);
  };
  const cancel = (e: PointerEvent) => {
    if (press && e.pointerId === press.id) press = undefined;
  };
  target.addEventListener('pointerdown', down, capture);
  target.addEventListener('pointerup', up, capture);
  target.addEventListener('pointercancel', cancel, capture);
  return () => {
    target.removeEventListener('pointerdown', down, capture);
    target.removeEventListener('pointerup', up, capture);
    target.removeEventListener('pointercancel', cancel, capture);
  };
}
