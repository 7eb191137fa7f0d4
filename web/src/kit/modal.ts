// Modal dialogs and the confirm dialog.
//
// An open dialog takes the keys before any other handler of the page (keys.ts): Escape closes it,
// and the confirm dialog also answers Enter.
import { el, type Child } from './el';
import { icon } from './icons';
import { closeOnEscape, pushKeyLayer } from './keys';
import { pageRoot } from './toast';

export interface ModalButton {
  label: string;
  primary?: boolean;
  // Returning false keeps the dialog open.
  onClick?: () => boolean | void;
}

export interface ModalOptions {
  title: string;
  body: Child;
  buttons?: ModalButton[];
  width?: number;
  // A short dialog (a question and its buttons): on a phone it keeps its own height in the middle of
  // the screen instead of taking the whole screen, which a form needs and a question does not.
  small?: boolean;
  // Called once when the dialog closes, however that happens.
  onClose?: () => void;
  // Keys for this dialog while it is on top; return true when the key was taken. Without it,
  // Escape closes the dialog.
  onKey?: (event: KeyboardEvent) => boolean;
}

// A dialog's row of buttons: each closes the dialog after its own action, unless that answers false.
export function dialogButtons(buttons: readonly ModalButton[], close: () => void): HTMLElement[] {
  return buttons.map((b) =>
    el(
      'button',
      {
        class: b.primary ? 'btn primary' : 'btn',
        type: 'button',
        onClick: () => {
          if (b.onClick?.() !== false) close();
        },
      },
      b.label,
    ),
  );
}

// Shows a dialog; returns the function that closes it.
export function modal(options: ModalOptions): () => void {
  return openDialog(options).close;
}

function openDialog(options: ModalOptions): { close: () => void; box: HTMLElement } {
  const buttons = options.buttons ?? [{ label: 'Close' }];
  let closed = false;
  const previousFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const close = () => {
    if (closed) return;
    closed = true;
    backdrop.remove();
    dropKeys();
    options.onClose?.();
    if (previousFocus?.isConnected) previousFocus.focus();
  };

  const footer = el('div', { class: 'modal-foot' }, dialogButtons(buttons, close));
  const box = el(
    'div',
    {
      class: options.small ? 'modal small' : 'modal',
      role: 'dialog',
      'aria-modal': 'true',
      'aria-label': options.title,
      style: options.width ? { width: `min(${options.width}px, 92vw)`, minWidth: '0' } : undefined,
    },
    options.title &&
      el(
        'div',
        { class: 'modal-head' },
        el('span', { class: 'modal-title' }, options.title),
        el('span', { class: 'spacer' }),
        el('button', { class: 'icon-btn modal-x', type: 'button', title: 'Close', onClick: close }, icon('close', 14)),
      ),
    el('div', { class: 'modal-body' }, options.body),
    footer,
  );
  const backdrop = el(
    'div',
    {
      class: options.small ? 'backdrop small' : 'backdrop',
      onPointerdown: (event: PointerEvent) => {
        if (event.target === backdrop) close();
      },
    },
    box,
  );
  const dropKeys = pushKeyLayer(options.onKey ?? closeOnEscape(close));
  pageRoot('modal-root').appendChild(backdrop);
  return { close, box };
}

// Asks a question; resolves true when confirmed and false otherwise, exactly once.
export function confirmDialog(question: string, confirmLabel = 'OK'): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (answer: boolean) => {
      if (settled) return;
      settled = true;
      resolve(answer);
    };
    let close: () => void = () => {};
    const answer = (value: boolean) => {
      settle(value);
      close();
    };
    const dialog = openDialog({
      title: '',
      width: 420,
      small: true,
      body: el('p', { class: 'confirm-q' }, question),
      buttons: [
        { label: 'Cancel', onClick: () => answer(false) },
        { label: confirmLabel, primary: true, onClick: () => answer(true) },
      ],
      onClose: () => settle(false),
      onKey: (event) => {
        if (event.key === 'Enter') answer(true);
        else if (event.key === 'Escape') answer(false);
        else return false;
        return true;
      },
    });
    close = dialog.close;
    dialog.box.querySelector<HTMLButtonElement>('.modal-foot .btn.primary')?.focus();
  });
}
