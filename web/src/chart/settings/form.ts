// Rows of the study and pane settings dialogs from field lists bound to an options object: check
// boxes, numbers with their limits, selections stored as text, texts, and colours that follow the
// theme while empty (a colour picked equal to the theme colour is stored empty again).
import { colorSwatch, el, parseColor } from '../../kit';
import { formControls } from '../../frame/settings_frame';
import { cssColor } from '../../state';

export type Field =
  | { key: string; label: string; type: 'bool' }
  | { key: string; label: string; type: 'number'; min?: number; max?: number; step?: number }
  | { key: string; label: string; type: 'select'; options: readonly (readonly [string, string])[] }
  | { key: string; label: string; type: 'color'; theme: string }
  | { key: string; label: string; type: 'text' };

const NO_LIMIT = 1e15;

const CSS = `
.sd-head { margin: 10px 0 4px; font-weight: 600; color: var(--text); }
.ss-sep { border: 0; border-top: 1px solid var(--line); margin: 10px 0 6px; }
.ss-head { display: flex; align-items: center; gap: 8px; min-height: 28px; font-weight: 600; }
.ss-head .spacer { flex: 1; }
.ss-actions { display: flex; flex-wrap: wrap; gap: 8px; margin-top: 10px; }
.vn-grid { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 2px 12px; margin: 4px 0 8px; }
.vn-check { display: inline-flex; align-items: center; gap: 4px; min-height: 24px; }
.vn-group { font-weight: 600; }
.cvd-summary { margin: 6px 0; color: var(--text); }
.cvd-cols { display: flex; gap: 24px; }
.cvd-col { display: flex; flex-direction: column; }
`;

// The dialog parts' own rules, once per page.
export function ensureFormStyles(): void {
  if (typeof document === 'undefined' || document.getElementById('study-form-css')) return;
  const st = document.createElement('style');
  st.id = 'study-form-css';
  st.textContent = CSS;
  document.head.appendChild(st);
}

// A theme colour by name ("up", "alert") or a fixed colour ("#4c8dff").
export function themeColor(theme: string): string {
  return theme.startsWith('#') ? theme : cssColor(theme);
}

// The value to store for a picked colour: empty when it is the theme colour at full opacity.
export function storedColor(picked: string, theme: string): string {
  const p = parseColor(picked);
  const t = parseColor(themeColor(theme));
  return p.hex.toLowerCase() === t.hex.toLowerCase() && p.a >= 0.999 ? '' : picked;
}

export function colorControl(get: () => string, set: (v: string) => void, theme: string, changed: () => void, title?: string): HTMLElement {
  const opts: { emptyColor: string; title?: string } = { emptyColor: themeColor(theme) };
  if (title) opts.title = title;
  return colorSwatch(get(), (v) => {
    set(storedColor(v, theme));
    changed();
  }, opts);
}

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export function fieldRow(target: Record<string, unknown>, f: Field, changed: (key: string) => void, disabled = false): HTMLElement {
  ensureFormStyles();
  const c = formControls(() => changed(f.key));
  let control: HTMLElement;
  switch (f.type) {
    case 'bool':
      control = c.toggle(() => target[f.key] === true, (v) => (target[f.key] = v));
      break;
    case 'number':
      control = c.num(() => num(target[f.key], f.min ?? 0), (v) => (target[f.key] = v), f.step ?? 1, f.min ?? -NO_LIMIT, f.max ?? NO_LIMIT);
      break;
    case 'select':
      control = c.select(f.options.map(([v, l]) => [v, l]), () => String(target[f.key] ?? ''), (v) => (target[f.key] = v));
      break;
    case 'color':
      control = colorControl(() => (typeof target[f.key] === 'string' ? (target[f.key] as string) : ''), (v) => (target[f.key] = v), f.theme, () => changed(f.key), f.label);
      break;
    default:
      control = c.text(() => String(target[f.key] ?? ''), (v) => (target[f.key] = v));
  }
  if (disabled) control.querySelectorAll('input, select, button').forEach((x) => ((x as HTMLInputElement).disabled = true));
  if (disabled && (control instanceof HTMLButtonElement || control instanceof HTMLSelectElement || control instanceof HTMLInputElement)) control.disabled = true;
  const row = c.row(f.label, control, disabled);
  row.dataset['key'] = f.key;
  return row;
}

export function fieldRows(target: Record<string, unknown>, fields: readonly Field[], changed: (key: string) => void): HTMLElement[] {
  return fields.map((f) => fieldRow(target, f, changed));
}

// A heading row inside a section.
export function heading(text: string, color?: string): HTMLElement {
  const h = el('div', { class: 'sd-head' }, text);
  if (color) h.style.color = color;
  return h;
}

export function button(label: string, onClick: () => void, title?: string): HTMLElement {
  return el('button', { class: 'btn', type: 'button', title, onClick }, label);
}
