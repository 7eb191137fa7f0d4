// Short notices at the bottom right of the page. The text is shown as text, never as markup.
import { el } from './el';

export function pageRoot(id: 'modal-root' | 'toast-root'): HTMLElement {
  let root = document.getElementById(id);
  if (!root) {
    root = el('div', { id });
    document.body.appendChild(root);
  }
  return root;
}

export function toast(text: string, ms = 5000): void {
  const note = el('div', { class: 'toast', role: 'status' }, String(text));
  pageRoot('toast-root').appendChild(note);
  setTimeout(() => note.remove(), ms);
}
