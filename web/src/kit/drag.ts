// A press followed until the pointer goes up: the moves go to `onMove`, the release to `onUp`,
// after which both listeners are gone. Listening on the window keeps the drag alive when the
// pointer leaves the pressed element.
export function followPointer(onMove: (m: PointerEvent) => void, onUp: (u: PointerEvent) => void): void {
  const up = (u: PointerEvent) => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', up);
    onUp(u);
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', up);
}
