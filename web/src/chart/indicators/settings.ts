// The settings dialog of one indicator: its inputs by type, the guide levels of RSI and stochastic,
// the style rows, and "Duplicate", "Remove", "Done". Every change rebuilds the indicator's lines,
// its pane and the volume, and saves.
import { formControls, hint, settingsDialog, type DialogHandle, type Section } from '../../frame/settings_frame';
import type { Indicator } from '../../state';
import { MA_KINDS, SOURCES, typeLabel } from './types';

export interface IndSettingsDeps {
  // Rebuilds what the indicator draws and saves.
  changed: () => void;
  duplicate: () => void;
  remove: () => void;
  pickAnchor: () => void;
}

export const VOLMA_NOTE = 'Data: volume of the price venue (first of Binance, Bybit, OKX that lists the coin), not summed across exchanges.';
export const CANDLE_NOTE = "Data: the chart's candles, i.e. the price venue (first of Binance, Bybit, OKX that lists the coin). Not summed across exchanges.";
export const LEVELS_NOTE = 'Horizontal guide levels drawn in the indicator pane.';

const SESSION_LENGTHS: [string, string][] = [
  ['1h', 'Hourly'],
  ['4h', '4 hours'],
  ['12h', '12 hours'],
  ['day', 'Daily (session)'],
  ['week', 'Weekly'],
  ['month', 'Monthly'],
  ['year', 'Yearly'],
];

const STYLES: [string, string][] = [
  ['0', 'Solid'],
  ['1', 'Dashed'],
  ['2', 'Dotted'],
];

function num(ind: Indicator, key: string, fallback: number): number {
  const v = ind.p[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function str(ind: Indicator, key: string, fallback: string): string {
  const v = ind.p[key];
  return typeof v === 'string' && v ? v : fallback;
}

function secondColourLabel(type: string): string | null {
  if (type === 'bb') return 'Band colour';
  if (type === 'vwap') return '±1σ bands colour';
  if (type === 'macd' || type === 'stoch' || type === 'rsi') return 'Second line colour';
  return null;
}

export function openIndicatorSettings(ind: Indicator, deps: IndSettingsDeps): DialogHandle {
  ind.p ??= {};
  const f = formControls(() => deps.changed());
  const numRow = (label: string, key: string, fallback: number, min = 1, max = 999, step = 1) =>
    f.row(label, f.num(() => num(ind, key, fallback), (v) => (ind.p[key] = v), step, min, max));
  const pick = (label: string, key: string, options: [string, string][], fallback: string) =>
    f.row(label, f.select(options, () => str(ind, key, fallback), (v) => (ind.p[key] = v)));
  const sources: [string, string][] = SOURCES.map((s) => [s, s]);
  const mas: [string, string][] = MA_KINDS.map((m) => [m, m.toUpperCase()]);
  let handle: DialogHandle | undefined;

  const inputs = (into: HTMLElement) => {
    const t = ind.type;
    if (t === 'sma' || t === 'ema' || t === 'wma') into.append(numRow('Period', 'period', 20), pick('Source', 'source', sources, 'close'));
    else if (t === 'bb')
      into.append(
        numRow('Period', 'period', 20, 2),
        numRow('Std-dev multiplier', 'mult', 2, 0.1, 10, 0.1),
        pick('Source', 'source', sources, 'close'),
        pick('MA type', 'ma', mas, 'sma'),
      );
    else if (t === 'vwap') {
      into.append(
        f.row(
          'Mode',
          f.select(
            [
              ['session', 'Session (resets at boundary)'],
              ['anchored', 'Anchored (click a bar)'],
            ],
            () => str(ind, 'mode', 'session'),
            (v) => (ind.p.mode = v),
          ),
        ),
        pick('Session length (session mode)', 'period', SESSION_LENGTHS, 'day'),
        numRow('σ bands each side (0–3)', 'sigma', 2, 0, 3),
        f.row(
          '',
          Object.assign(document.createElement('button'), {
            className: 'btn',
            type: 'button',
            textContent: 'Pick anchor bar on chart…',
            onclick: () => {
              handle?.close();
              deps.pickAnchor();
            },
          }),
        ),
      );
    } else if (t === 'volma') into.append(numRow('Period', 'period', 20), pick('MA type', 'ma', mas, 'sma'));
    else if (t === 'rsi') into.append(numRow('Period', 'period', 14, 2), pick('Source', 'source', sources, 'close'), numRow('RSI MA length (0 = off)', 'maLen', 0, 0));
    else if (t === 'macd')
      into.append(numRow('Fast', 'fast', 12), numRow('Slow', 'slow', 26, 2), numRow('Signal', 'signal', 9), pick('Source', 'source', sources, 'close'));
    else if (t === 'stoch') into.append(numRow('%K length', 'k', 14), numRow('%K smoothing', 'smoothK', 3), numRow('%D', 'd', 3));
    into.append(hint(t === 'volma' ? VOLMA_NOTE : CANDLE_NOTE));
  };

  const levels = (into: HTMLElement) => {
    const rsi = ind.type === 'rsi';
    into.append(numRow('Overbought', 'ob', rsi ? 70 : 80, 0, 100), numRow('Oversold', 'os', rsi ? 30 : 20, 0, 100), hint(LEVELS_NOTE));
  };

  const style = (into: HTMLElement) => {
    const t = ind.type;
    const colour = (label: string, key: 'color' | 'color2' | 'color3' | 'color4') =>
      f.row(label, f.color(() => (typeof ind[key] === 'string' ? (ind[key] as string) : ''), (v) => (ind[key] = v)));
    into.append(
      f.row('Visible', f.toggle(() => ind.visible !== false, (v) => (ind.visible = v))),
      colour(t === 'bb' ? 'Basis colour' : t === 'vwap' ? 'VWAP line colour' : 'Colour', 'color'),
    );
    const second = secondColourLabel(t);
    if (second) into.append(colour(second, 'color2'));
    if (t === 'vwap') into.append(colour('±2σ bands colour', 'color3'), colour('±3σ bands colour', 'color4'));
    into.append(
      f.row('Width', f.num(() => (typeof ind.width === 'number' ? ind.width : 1), (v) => (ind.width = v), 1, 1, 6)),
      f.row('Line style', f.select(STYLES, () => String(ind.style === 1 || ind.style === 2 ? ind.style : 0), (v) => (ind.style = Number(v)))),
    );
  };

  const sections: Section[] = [{ id: 'inputs', label: 'Inputs', icon: 'func', render: inputs }];
  if (ind.type === 'rsi' || ind.type === 'stoch') sections.push({ id: 'levels', label: 'Levels', icon: 'hline', render: levels });
  sections.push({ id: 'style', label: 'Style', icon: 'palette', render: style });
  handle = settingsDialog({
    title: `${typeLabel(ind.type)} settings`,
    key: `ind:${ind.type}`,
    sections,
    buttons: [{ label: 'Duplicate', onClick: () => deps.duplicate() }, { label: 'Remove', onClick: () => deps.remove() }, { label: 'Done', primary: true }],
  });
  return handle;
}
