// The Appearance dialog: theme, palette, chart style and the active tab's footprint and profile
// options.
import { colorSwatch, el, formFields } from '../kit';
import {
  activeTab,
  appState,
  applyPalette,
  copyPalette,
  PALETTE_LABELS,
  saveState,
  THEMES,
  themePalette,
  type PaletteKey,
} from '../state';
import { hooks } from './hooks';
import { hint, settingsDialog, type DialogHandle } from './settings_frame';

// Changing a palette colour makes the theme "custom".
export function setPaletteColour(key: PaletteKey, value: string): void {
  const s = appState.s;
  s.palette[key] = value;
  s.theme = 'custom';
}

// A built-in theme replaces the whole palette; "custom" keeps the current colours.
export function chooseTheme(id: string): void {
  const s = appState.s;
  const p = themePalette(id);
  if (p) s.palette = copyPalette(p);
  s.theme = id;
}

function applied(): void {
  applyPalette(appState.s.palette);
  saveState();
  hooks.applyAll?.();
}

export function openAppearance(): DialogHandle {
  let handle: DialogHandle | undefined;
  const swatches = (keys: PaletteKey[]) =>
    el(
      'div',
      { class: 'sd-swatches' },
      keys.map((k) =>
        el(
          'div',
          { class: 'sd-row', 'data-key': k },
          el('label', { class: 'sd-label' }, PALETTE_LABELS[k]),
          colorSwatch(appState.s.palette[k], (v) => {
            setPaletteColour(k, v);
            applied();
            const sel = document.querySelector<HTMLSelectElement>('.sd select.theme-pick');
            if (sel) sel.value = 'custom';
          }),
        ),
      ),
    );
  const styleChanged = () => {
    saveState();
    hooks.applyAll?.();
  };
  const chartShown = !!hooks.getView?.();
  return (handle = settingsDialog({
    title: 'Appearance',
    key: 'appearance',
    width: 620,
    height: 540,
    buttons: [{ label: 'Done', primary: true }],
    sections: [
      {
        id: 'theme',
        label: 'Theme',
        icon: 'palette',
        render: (into) => {
          const sel = el(
            'select',
            {
              class: 'theme-pick',
              onChange: () => {
                chooseTheme(sel.value);
                applied();
                handle?.redraw();
              },
            },
            THEMES.map((t) => el('option', { value: t.id }, t.label)),
          );
          sel.value = appState.s.theme;
          into.append(
            el('div', { class: 'sd-row' }, el('label', { class: 'sd-label' }, 'Theme'), sel),
            hint('Interface colours'),
            swatches(['bg', 'bg2', 'bg3', 'line', 'text', 'dim', 'accent']),
          );
        },
      },
      {
        id: 'chart',
        label: 'Chart',
        icon: 'ctype_candles',
        render: (into) => {
          const cs = appState.s.chartStyle;
          const body = (key: 'upBody' | 'downBody', label: string, theme: PaletteKey) =>
            el(
              'div',
              { class: 'sd-row' },
              el('label', { class: 'sd-label' }, label),
              colorSwatch(
                cs[key],
                (v) => {
                  cs[key] = v;
                  styleChanged();
                },
                { emptyLabel: 'Use the theme colour', emptyColor: appState.s.palette[theme] },
              ),
            );
          into.append(
            swatches(['up', 'down']),
            body('upBody', 'Candle up body', 'up'),
            body('downBody', 'Candle down body', 'down'),
            formFields(
              [
                { key: 'wick', label: 'Show wicks', type: 'bool' },
                { key: 'gridLines', label: 'Grid lines', type: 'bool' },
                { key: 'fpFont', label: 'Footprint font size', type: 'number', min: 7, max: 16 },
              ],
              cs,
              styleChanged,
            ),
          );
        },
      },
      {
        id: 'flow',
        label: 'Order flow',
        icon: 'layers',
        render: (into) =>
          into.append(
            swatches(['deltaPos', 'deltaNeg', 'poc', 'imbBuy', 'imbSell', 'cvdAll', 'cvdPerp', 'cvdSpot', 'oi', 'funding', 'bubbleBuy', 'bubbleSell', 'stress']),
          ),
      },
      {
        id: 'tags',
        label: 'Tags & alerts',
        icon: 'bell',
        render: (into) =>
          into.append(
            swatches(['tagExact', 'tagDerived', 'tagApprox', 'alert', 'sevHigh']),
            hint('EXACT / DERIVED / APPROX tags mark how a market-data value was obtained.'),
          ),
      },
      chartShown && {
        id: 'fp',
        label: 'Footprint & profile',
        icon: 'ctype_fp',
        render: (into) => {
          const tab = activeTab(appState.s);
          into.append(
            hint('These apply to this tab.'),
            formFields(
              [
                { key: 'fpNumbers', label: 'Cell numbers', type: 'select', options: [{ v: 'bidask', l: 'Bid × Ask' }, { v: 'delta', l: 'Delta' }, { v: 'volume', l: 'Volume' }] },
                { key: 'fpUnit', label: 'Cell units', type: 'select', options: [{ v: 'base', l: 'Coins (base asset)' }, { v: 'usd', l: 'USD value' }] },
                { key: 'fpImbalance', label: 'Imbalance ratio (0 = off)', type: 'number', step: 0.5, min: 0 },
                { key: 'fpImbalanceMin', label: 'Imbalance min volume', type: 'number', min: 0, step: 0.1 },
                { key: 'vpVa', label: 'Value area %', type: 'number', min: 10, max: 99 },
                { key: 'vpWidth', label: 'VP max width (px)', type: 'number', min: 40 },
                { key: 'vpPlacement', label: 'VP placement', type: 'select', options: ['left', 'right'] },
                { key: 'vpSplit', label: 'VP bid/ask split', type: 'bool' },
                { key: 'vpRowMult', label: 'VP row size (× tick, min)', type: 'number', min: 1 },
              ],
              tab,
              () => {
                saveState();
                hooks.refreshProfiles?.();
              },
            ),
          );
        },
      },
    ],
  }));
}
