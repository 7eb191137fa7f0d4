// The frame every settings dialog shares: section tabs on the left, the section's form on the
// right, a row of buttons below, shown as a temporary floating window of the chart's dock area.
import { colorSwatch, dialogButtons, el, icon, type Child, type ModalButton } from '../kit';
import { closeOnEscape, pushKeyLayer } from '../kit/keys';
import { hooks } from './hooks';

export interface Section {
  id: string;
  label: string;
  icon: string;
  render: (into: HTMLElement) => void;
}

export type FrameButton = ModalButton;

export interface DialogOptions {
  title: string;
  key?: string;
  sections: (Section | null | undefined | false)[];
  buttons?: FrameButton[];
  extraFoot?: HTMLElement;
  width?: number;
  height?: number;
  onClose?: () => void;
}

export interface DialogHandle {
  redraw: () => void;
  close: () => void;
}

// Per dialog key, the section last chosen (for the page's lifetime).
const remembered = new Map<string, string>();

// One settings dialog at a time: opening one closes the one already open.
let openDialog: DialogHandle | null = null;

export function settingsDialog(o: DialogOptions): DialogHandle {
  const key = o.key ?? o.title;
  const sections = o.sections.filter((s): s is Section => !!s);
  const buttons = o.buttons ?? [{ label: 'Done', primary: true }];
  let current = sections.find((s) => s.id === remembered.get(key)) ?? sections[0];
  const side = el('div', { class: 'sd-tabs' });
  const form = el('div', { class: 'sd-form' });
  let close: () => void = () => {};
  const redraw = () => {
    side.replaceChildren(
      ...sections.map((s) =>
        el(
          'button',
          {
            class: s === current ? 'sd-tab on' : 'sd-tab',
            type: 'button',
            'data-section': s.id,
            onClick: () => {
              current = s;
              remembered.set(key, s.id);
              redraw();
            },
          },
          icon(s.icon, 15),
          el('span', null, s.label),
        ),
      ),
    );
    form.replaceChildren();
    current?.render(form);
  };
  const foot = el(
    'div',
    { class: 'sd-foot' },
    o.extraFoot ?? null,
    el('span', { class: 'spacer' }),
    dialogButtons(buttons, () => close()),
  );
  const body = el(
    'div',
    { class: 'sd', 'data-dialog': key },
    el('div', { class: 'sd-main' }, sections.length > 1 ? side : null, form),
    foot,
  );
  redraw();
  openDialog?.close();
  const width = o.width ?? (sections.length > 1 ? 600 : 460);
  // Escape closes the dialog wherever the focus is (a confirmation opened above it takes the key first).
  let dropKeys: () => void = () => {};
  const closed = () => {
    dropKeys();
    if (openDialog === handle) openDialog = null;
    o.onClose?.();
  };
  const panel = { id: `tmp:${key}`, title: o.title, icon: 'settings', el: body, onClose: closed };
  const closeFloat = hooks.openFloat?.(panel, width, o.height ?? 500) ?? closed;
  close = () => closeFloat();
  const handle: DialogHandle = { redraw, close: () => close() };
  dropKeys = pushKeyLayer(closeOnEscape(() => close()));
  openDialog = handle;
  return handle;
}

// The older two-button panel of chart widgets; changes apply as they are made.
export function settingsPanel(
  title: string,
  sections: [string, string, string][],
  render: (id: string, into: HTMLElement) => void,
  onClose?: () => void,
  extraFoot?: HTMLElement,
): DialogHandle {
  const o: DialogOptions = {
    title,
    sections: sections.map(([id, label, ic]) => ({ id, label, icon: ic, render: (into) => render(id, into) })),
    buttons: [{ label: 'Close' }, { label: 'Save settings', primary: true }],
    width: 580,
    height: 480,
  };
  if (onClose) o.onClose = onClose;
  if (extraFoot) o.extraFoot = extraFoot;
  const h = settingsDialog(o);
  return h;
}

export function hint(text: string): HTMLElement {
  return el('div', { class: 'hint' }, text);
}

export function fmtBytes(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

export function clamp(x: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, x));
}

export function formControls(changed: () => void) {
  return {
    row(label: string, control: Child, disabled = false): HTMLElement {
      return el('div', { class: disabled ? 'sd-row off' : 'sd-row' }, el('label', { class: 'sd-label' }, label), control);
    },
    toggle(get: () => boolean, set: (v: boolean) => void): HTMLElement {
      const sw = el('button', {
        class: get() ? 'switch on' : 'switch',
        type: 'button',
        role: 'switch',
        'aria-checked': String(get()),
        onClick: () => {
          set(!get());
          sw.classList.toggle('on', get());
          sw.setAttribute('aria-checked', String(get()));
          changed();
        },
      });
      return sw;
    },
    num(get: () => number, set: (v: number) => void, step = 1, min = 0, max = 999): HTMLElement {
      const field = el('input', { type: 'number', class: 'sd-num', value: get(), step, min, max });
      const put = (v: number) => {
        if (!Number.isFinite(v)) return;
        const c = clamp(v, min, max);
        set(c);
        field.value = String(c);
        changed();
      };
      field.addEventListener('change', () => put(Number(field.value)));
      return el(
        'span',
        { class: 'sd-numbox' },
        el('button', { class: 'icon-btn', type: 'button', onClick: () => put(get() - step) }, icon('minus', 12)),
        field,
        el('button', { class: 'icon-btn', type: 'button', onClick: () => put(get() + step) }, icon('plus', 12)),
      );
    },
    color(get: () => string, set: (v: string) => void): HTMLElement {
      return colorSwatch(get() || '#888888', (v) => {
        set(v);
        changed();
      });
    },
    select(options: [string, string][], get: () => string, set: (v: string) => void): HTMLElement {
      const s = el(
        'select',
        {
          onChange: () => {
            set(s.value);
            changed();
          },
        },
        options.map(([v, l]) => el('option', { value: v }, l)),
      );
      s.value = get();
      return s;
    },
    text(get: () => string, set: (v: string) => void): HTMLElement {
      const t = el('input', { type: 'text', value: get() });
      t.addEventListener('input', () => {
        set(t.value);
        changed();
      });
      return t;
    },
  };
}
