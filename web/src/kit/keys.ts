// Keys for whatever floats on top: dialogs, popovers and menus push a layer while they are open,
// and one window listener in the capture phase hands each key to the topmost layer first, before
// any other handler of the page. A layer that takes a key stops it there.

export type KeyHandler = (event: KeyboardEvent) => boolean;

const layers: KeyHandler[] = [];
let installed = false;

function install(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener(
    'keydown',
    (event) => {
      const top = layers[layers.length - 1];
      if (!top || !top(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
}

// Pushes a layer; returns the function that removes it.
export function pushKeyLayer(handler: KeyHandler): () => void {
  install();
  layers.push(handler);
  return () => {
    const at = layers.lastIndexOf(handler);
    if (at >= 0) layers.splice(at, 1);
  };
}

// A layer that closes on Escape.
export function closeOnEscape(close: () => void): KeyHandler {
  return (event) => {
    if (event.key !== 'Escape') return false;
    close();
    return true;
  };
}
