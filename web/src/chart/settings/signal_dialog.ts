// "Footprint Signals settings": what is shown, how it is drawn, and the detection thresholds. A
// change of the row size or of a detection value makes the signal display compute again; the other
// changes only redraw.
import { toast } from '../../kit';
import { hint, settingsDialog, type DialogHandle } from '../../frame/settings_frame';
import { saveState } from '../../state';
import { button, fieldRows, heading, type Field } from './form';
import { COLOURS_RESET, LINE_STYLES } from './fields';
import { SO_DEFAULTS, ensureSo, type StudyOptions } from '../studies/options';
import type { ChartView } from '../view/view';

export const SIGNALS_NOTE =
  'Signal rows do not follow the chart zoom: with Auto the row size is picked once per symbol / timeframe. Bars before this session\'s first live print are Binance perp only, so with other venue scopes they are left out.';
export const DETECTION_NOTE =
  'All volume thresholds are multiples of the median row volume / mean |delta| of the previous bars, so one setting works on BTC and on alts. Changing a value re-computes the signals.';
export const STYLE_RESET = 'Style reset';

const ROWS: [string, string][] = [
  ['auto', 'Auto (fixed per symbol / timeframe)'],
  ['chart', 'Same as the chart rows'],
  ...['1', '2', '5', '10', '20', '50', '100', '200', '500'].map((n): [string, string] => [n, `${n} ticks per row`]),
];

const DISPLAY: Field[] = [
  { key: 'sigRows', label: 'Signal row size', type: 'select', options: ROWS },
  { key: 'sigMinStrength', label: 'Minimum strength (0-100)', type: 'number', min: 0, max: 100, step: 5 },
  { key: 'sigStacked', label: 'Stacked imbalance zones', type: 'bool' },
  { key: 'sigAbsorption', label: 'Absorption', type: 'bool' },
  { key: 'sigDivergence', label: 'Delta divergence', type: 'bool' },
  { key: 'sigExhaustion', label: 'Exhaustion', type: 'bool' },
  { key: 'sigUa', label: 'Unfinished auctions', type: 'bool' },
  { key: 'sigTrappedPoc', label: 'Trapped POC', type: 'bool' },
  { key: 'sigNakedPoc', label: 'Naked POCs', type: 'bool' },
];

const KINDS: [string, string, string][] = [
  ['Stack', 'Stacked imbalance', ''],
  ['Abs', 'Absorption', 'poc'],
  ['Div', 'Delta divergence', ''],
  ['Exh', 'Exhaustion', ''],
  ['Ua', 'Unfinished auction', ''],
  ['Trap', 'Trapped POC', ''],
  ['Naked', 'Naked POC', ''],
];

const COLOURS: Field[] = KINDS.flatMap(([k, name, both]): Field[] => [
  { key: `sigC${k}Bull`, label: `${name} · bull`, type: 'color', theme: both || 'up' },
  { key: `sigC${k}Bear`, label: `${name} · bear`, type: 'color', theme: both || 'down' },
]);

const LEVELS: Field[] = [
  { key: 'sigStackFill', label: 'Stacked zone fill opacity', type: 'number', min: 0, max: 1, step: 0.02 },
  { key: 'sigAbsFill', label: 'Absorption band fill opacity', type: 'number', min: 0, max: 1, step: 0.02 },
  { key: 'sigBorderW', label: 'Zone border width (0 = none)', type: 'number', min: 0, max: 4, step: 0.5 },
  { key: 'sigBorderStyle', label: 'Zone border style', type: 'select', options: LINE_STYLES },
  { key: 'sigConfirmedW', label: 'Confirmed absorption border width', type: 'number', min: 0.5, max: 5, step: 0.1 },
  { key: 'sigLineW', label: 'Unfinished auction / naked POC line width', type: 'number', min: 0.5, max: 5, step: 0.1 },
  { key: 'sigLineStyle', label: 'Unfinished auction / naked POC line style', type: 'select', options: LINE_STYLES },
  { key: 'sigFadeAlpha', label: 'Opacity of broken / resolved levels', type: 'number', min: 0.05, max: 1, step: 0.05 },
  { key: 'sigProvAlpha', label: 'Opacity of forming-bar (provisional) signals', type: 'number', min: 0.1, max: 1, step: 0.05 },
];

const MARKERS: Field[] = [
  { key: 'sigMarkerR', label: 'Marker size (radius px)', type: 'number', min: 3, max: 14 },
  { key: 'sigMarkerRing', label: 'Marker ring width', type: 'number', min: 0.5, max: 5, step: 0.1 },
  { key: 'sigStrongRing', label: 'Ring width of strong markers', type: 'number', min: 0.5, max: 6, step: 0.1 },
  { key: 'sigMarkerFont', label: 'Marker letter size', type: 'number', min: 6, max: 16 },
  { key: 'sigMarkerGap', label: 'Distance from the bar (px)', type: 'number', min: 4, max: 60 },
  { key: 'sigLetterDiv', label: 'Letter: delta divergence', type: 'text' },
  { key: 'sigLetterExh', label: 'Letter: exhaustion', type: 'text' },
  { key: 'sigLetterTrap', label: 'Letter: trapped POC', type: 'text' },
];

const LABELS: Field[] = [
  { key: 'sigLabels', label: 'Level labels (STACK, ABS, UA, nPOC)', type: 'bool' },
  { key: 'sigLabelFont', label: 'Level label size', type: 'number', min: 6, max: 16 },
  { key: 'sigTriangles', label: 'Triangle on absorption', type: 'bool' },
  { key: 'sigLiqBadge', label: '“liq” badge when a $50k+ liquidation is close', type: 'bool' },
];

const DETECTION: Field[] = [
  { key: 'sigImbRatio', label: 'Imbalance ratio (x)', type: 'number', min: 1.5, step: 0.5 },
  { key: 'sigMinCell', label: 'Min cell volume (x median row volume)', type: 'number', min: 0, step: 0.1 },
  { key: 'sigStackMin', label: 'Rows in a stack', type: 'number', min: 2, max: 12 },
  { key: 'sigAbsorbMult', label: 'Absorption volume (x median row volume)', type: 'number', min: 1, step: 0.5 },
  { key: 'sigAbsorbBand', label: 'Absorption search band (fraction of bar range)', type: 'number', min: 0.1, max: 1, step: 0.05 },
  { key: 'sigAbsorbProg', label: 'Absorption: max rows price may progress', type: 'number', min: 0, max: 10 },
  { key: 'sigAbsorbReject', label: 'Absorption: min rows of rejection', type: 'number', min: 1, max: 10 },
  { key: 'sigDivMult', label: 'Divergence min |delta| (x mean |delta|)', type: 'number', min: 0, step: 0.1 },
  { key: 'sigSwing', label: 'Swing lookback (bars)', type: 'number', min: 2, max: 50 },
  { key: 'sigExhaust', label: 'Exhaustion volume (x median row volume)', type: 'number', min: 0, step: 0.05 },
  { key: 'sigUaMin', label: 'Unfinished auction min volume (x median row volume)', type: 'number', min: 0, step: 0.05 },
  { key: 'sigNakedPct', label: 'Naked POC percentile', type: 'number', min: 0.5, max: 0.99, step: 0.01 },
  { key: 'sigStatsWin', label: 'Statistics window (bars)', type: 'number', min: 20, max: 300 },
  { key: 'sigWarmup', label: 'Warm-up bars before signals', type: 'number', min: 3, max: 100 },
  { key: 'sigFade', label: 'Keep ended levels visible (bars)', type: 'number', min: 0, max: 200 },
];

const RECOMPUTE = new Set(['sigRows', ...DETECTION.map((f) => f.key)]);

// "Reset sizes and opacities": the level, marker and label fields back to their defaults; colours
// and detection stay.
export function resetSignalStyle(so: StudyOptions): void {
  const target = so as Record<string, unknown>;
  const defaults = SO_DEFAULTS as Record<string, unknown>;
  for (const f of [...LEVELS, ...MARKERS, ...LABELS]) target[f.key] = structuredClone(defaults[f.key]);
}

export function resetSignalColours(so: StudyOptions): void {
  for (const f of COLOURS) (so as Record<string, unknown>)[f.key] = '';
}

export function openSignalSettings(view: ChartView): DialogHandle {
  const so = ensureSo(view.ws as { so?: unknown });
  let handle: DialogHandle | undefined;
  const changed = (key: string) => {
    if (view.destroyed) return;
    saveState();
    if (RECOMPUTE.has(key)) view.signalsChanged();
    else view.redrawOverlay();
  };
  handle = settingsDialog({
    title: 'Footprint Signals settings',
    key: 'study:Footprint Signals',
    sections: [
      {
        id: 'display',
        label: 'Display',
        icon: 'eye',
        render: (into) => into.append(...fieldRows(so, DISPLAY, changed), hint(SIGNALS_NOTE)),
      },
      {
        id: 'style',
        label: 'Style',
        icon: 'palette',
        render: (into) =>
          into.append(
            heading('Colours'),
            ...fieldRows(so, COLOURS, changed),
            button('Reset colours to theme', () => {
              resetSignalColours(so);
              changed('colours');
              toast(COLOURS_RESET);
              handle?.redraw();
            }),
            heading('Levels'),
            ...fieldRows(so, LEVELS, changed),
            heading('Markers'),
            ...fieldRows(so, MARKERS, changed),
            heading('Labels and badges'),
            ...fieldRows(so, LABELS, changed),
            button('Reset sizes and opacities', () => {
              resetSignalStyle(so);
              changed('style');
              toast(STYLE_RESET);
              handle?.redraw();
            }),
          ),
      },
      {
        id: 'detection',
        label: 'Detection',
        icon: 'search',
        render: (into) => into.append(...fieldRows(so, DETECTION, changed), hint(DETECTION_NOTE)),
      },
    ],
  });
  return handle;
}
