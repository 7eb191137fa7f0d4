// The colour-and-opacity picker: a swatch that opens a popover with a colour input, a hex field,
// a preview and an opacity slider.
import { parseColor, toHex, withAlpha } from './color';
import { el } from './el';
import { popover } from './popover';

export interface SwatchOptions {
  title?: string;
  // Shown while the value is empty (the theme colour).
  emptyColor?: string;
  // With it, the picker offers a button of this label that empties the value.
  emptyLabel?: string;
}

// Three or six hex digits, with or without "#"; undefined for anything else.
export function readHexInput(text: string): string | undefined {
  const t = text.trim().replace(/^#/, '');
  if (!/^([0-9a-f]{3}|[0-9a-f]{6})$/i.test(t)) return undefined;
  return toHex('#' + t).toLowerCase();
}

export function colorSwatch(
  value: string,
  onChange: (value: string) => void,
  options: SwatchOptions = {},
): HTMLButtonElement {
  let current = value;
  const fill = el('span', { class: 'swatch-fill' });
  const swatch = el('button', { class: 'swatch', type: 'button' }, fill);

  const show = () => {
    const empty = !current;
    fill.style.background = empty ? (options.emptyColor ?? 'transparent') : current;
    swatch.classList.toggle('empty', empty);
    let title = options.title ?? 'Colour and opacity';
    if (empty && options.emptyLabel) title += ' (theme colour)';
    swatch.title = title;
  };
  show();

  const emit = (next: string) => {
    current = next;
    show();
    onChange(next);
  };

  swatch.addEventListener('click', () => {
    const start = parseColor(current || options.emptyColor || '');
    let hex = start.hex.toLowerCase();
    let alpha = Math.round(start.a * 100);

    const colorInput = el('input', { type: 'color', class: 'pick-color', value: toHex(hex) });
    const hexInput = el('input', { type: 'text', class: 'pick-hex', value: hex, maxlength: 7 });
    const preview = el('span', { class: 'pick-preview' }, el('span', { class: 'swatch-fill' }));
    const slider = el('input', { type: 'range', class: 'pick-alpha', min: 0, max: 100, step: 1, value: alpha });
    const alphaBox = el('input', { type: 'number', class: 'pick-alpha-num', min: 0, max: 100, step: 1, value: alpha });

    const refresh = () => {
      const v = withAlpha(hex, alpha / 100);
      (preview.firstChild as HTMLElement).style.background = v;
      return v;
    };
    const changed = () => emit(refresh());
    refresh();

    colorInput.addEventListener('input', () => {
      hex = colorInput.value.toLowerCase();
      hexInput.value = hex;
      changed();
    });
    hexInput.addEventListener('input', () => {
      const read = readHexInput(hexInput.value);
      if (!read) return;
      hex = read;
      colorInput.value = hex;
      changed();
    });
    // Leaving a field that does not hold a colour puts the current colour back.
    hexInput.addEventListener('change', () => {
      if (!readHexInput(hexInput.value)) hexInput.value = hex;
    });
    const setAlpha = (n: number) => {
      if (!Number.isFinite(n)) return;
      alpha = Math.min(100, Math.max(0, Math.round(n)));
      slider.value = String(alpha);
      alphaBox.value = String(alpha);
      changed();
    };
    slider.addEventListener('input', () => setAlpha(Number(slider.value)));
    alphaBox.addEventListener('input', () => {
      if (alphaBox.value.trim() !== '') setAlpha(Number(alphaBox.value));
    });

    let close: () => void = () => {};
    const body = el(
      'div',
      { class: 'picker' },
      el('div', { class: 'pick-row' }, colorInput, hexInput, preview),
      el(
        'label',
        { class: 'pick-row pick-opacity' },
        el('span', null, 'Opacity'),
        slider,
        alphaBox,
        el('span', null, '%'),
      ),
      options.emptyLabel &&
        el(
          'button',
          {
            class: 'btn pick-empty',
            type: 'button',
            onClick: () => {
              emit('');
              close();
            },
          },
          options.emptyLabel,
        ),
    );
    const rect = swatch.getBoundingClientRect();
    close = popover({ x: Math.max(8, rect.left - 120), y: rect.bottom + 6 }, body);
  });
  return swatch;
}
