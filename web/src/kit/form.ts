// A grid of labelled controls bound to the keys of an object.
import { el } from './el';
import { colorSwatch } from './swatch';

export type FieldOption = string | { v: unknown; l: string };

export interface FormField {
  key: string;
  label: string;
  type?: 'select' | 'bool' | 'color' | 'number' | string;
  options?: FieldOption[];
  step?: number;
  min?: number;
  max?: number;
}

function optionPair(o: FieldOption): { v: unknown; l: string } {
  return typeof o === 'string' ? { v: o, l: o } : o;
}

// One row per field. Every change writes the new value under the field's key, then calls onChange.
export function formFields(
  fields: readonly FormField[],
  target: Record<string, unknown>,
  onChange: () => void,
): HTMLElement {
  const set = (key: string, value: unknown) => {
    target[key] = value;
    onChange();
  };
  const control = (f: FormField): HTMLElement => {
    switch (f.type) {
      case 'select': {
        const pairs = (f.options ?? []).map(optionPair);
        const select = el(
          'select',
          { onChange: () => set(f.key, pairs[select.selectedIndex]?.v) },
          pairs.map((p) => el('option', { value: String(p.v) }, p.l)),
        );
        const current = pairs.findIndex((p) => String(p.v) === String(target[f.key]));
        if (current >= 0) select.selectedIndex = current;
        return select;
      }
      case 'bool': {
        const box = el('input', {
          type: 'checkbox',
          checked: Boolean(target[f.key]),
          onChange: () => set(f.key, box.checked),
        });
        return box;
      }
      case 'color':
        return colorSwatch(String(target[f.key] ?? ''), (v) => set(f.key, v), { title: f.label });
      case 'number': {
        const input = el('input', {
          type: 'number',
          step: f.step ?? 1,
          min: f.min,
          max: f.max,
          value: target[f.key] as number,
          onInput: () => {
            const n = input.value.trim() === '' ? NaN : Number(input.value);
            if (Number.isFinite(n)) set(f.key, n);
          },
        });
        return input;
      }
      default: {
        const input = el('input', {
          type: 'text',
          value: String(target[f.key] ?? ''),
          onInput: () => set(f.key, input.value),
        });
        return input;
      }
    }
  };
  return el(
    'div',
    { class: 'form-grid' },
    fields.map((f) => el('label', { class: 'form-row' }, el('span', { class: 'form-label' }, f.label), control(f))),
  );
}
