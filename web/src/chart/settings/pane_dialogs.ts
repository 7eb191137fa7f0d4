// The settings dialogs of the sub-chart panes: open interest, CVD, delta, net positioning, delta
// volume, funding and volume, each with its colour overrides. An indicator's pane opens the
// indicator's own settings. Each change rebuilds the pane (or the volume histogram) and saves.
import { el, toast } from '../../kit';
import { hooks } from '../../frame/hooks';
import { hint, settingsDialog, type DialogHandle, type Section } from '../../frame/settings_frame';
import { saveState, type Pane } from '../../state';
import { venueNames } from '../../venues';
import { newCvdLine, paneCvds, paneOptions } from '../series/cvd_lines';
import { colorControl, button, fieldRow, fieldRows, type Field } from './form';
import { COLOURS_RESET } from './fields';
import { ensureSo } from '../studies/options';
import type { ChartView } from '../view/view';

export const NO_VENUE_TEXT = 'Keep at least one venue';
export const CVD_ANCHORED = 'CVD anchored at now';
export const NO_PANE_OPTIONS = 'No options for this pane.';

export const OI_DEFAULTS: Readonly<Record<string, unknown>> = {
  render: 'candles',
  seriesColor: 'auto',
  color: '#35c0d8',
  width: 2,
  up: '',
  down: '',
  values: 'coin',
  agg: 'binance',
  marker: true,
  bridge: true,
  clean: true,
};

const PANE_NAMES: Record<string, string> = {
  cvd: 'CVD',
  delta: 'Delta',
  netpos: 'Net Positioning',
  dvol: 'Delta Volume',
  funding: 'Funding',
  volume: 'Volume',
};

export const PANE_COLOURS: Readonly<Record<string, readonly { key: string; label: string; theme: string }[]>> = {
  cvd: [
    { key: 'cPerp', label: 'Perp line', theme: 'cvd-perp' },
    { key: 'cSpot', label: 'Spot line', theme: 'cvd-spot' },
    { key: 'cAll', label: 'Combined line', theme: 'cvd-all' },
  ],
  delta: [
    { key: 'cPos', label: 'Positive bars', theme: 'delta-pos' },
    { key: 'cNeg', label: 'Negative bars', theme: 'delta-neg' },
  ],
  dvol: [
    { key: 'cBuy', label: 'Buy volume', theme: 'up' },
    { key: 'cSell', label: 'Sell volume', theme: 'down' },
    { key: 'cNet', label: 'Net delta line', theme: 'accent' },
  ],
  netpos: [
    { key: 'cNpA', label: 'Global accounts', theme: '#4c8dff' },
    { key: 'cNpB', label: 'Top-trader accounts', theme: '#ff9f43' },
    { key: 'cNpC', label: 'Top-trader positions', theme: '#b57bff' },
  ],
  funding: [{ key: 'cLine', label: 'Funding line', theme: 'funding' }],
  volume: [
    { key: 'cUp', label: 'Up bars', theme: 'up' },
    { key: 'cDown', label: 'Down bars', theme: 'down' },
  ],
};

// A venue bit switched in a mask; null when that would leave no venue.
export function toggleVenueBit(mask: number, bit: number, on: boolean): number | null {
  const next = (on ? mask | (1 << bit) : mask & ~(1 << bit)) & 0xffff;
  return next === 0 ? null : next >>> 0;
}

function rebuild(view: ChartView, pane: Pane): void {
  if (view.destroyed) return;
  if (pane.kind === 'volume') view.buildVolume();
  else void view.panes.find((p) => p.cfg.id === pane.id)?.build();
  saveState();
}

// ---- open interest ----

function oiDialog(view: ChartView, pane: Pane): DialogHandle {
  const o = paneOptions(pane);
  for (const [k, v] of Object.entries(OI_DEFAULTS)) if (!(k in o)) o[k] = v;
  let handle: DialogHandle | undefined;
  const changed = (key: string) => {
    for (const [k, v] of Object.entries(OI_DEFAULTS)) if (!(k in o)) o[k] = v;
    rebuild(view, pane);
    if (key === 'seriesColor' || key === 'render') handle?.redraw();
  };
  const auto = () => o.seriesColor !== 'custom';
  const sections: Section[] = [
    { id: 'marker', label: 'Price marker', icon: 'pin', render: (into) => into.append(fieldRow(o, { key: 'marker', label: 'Show last value tag', type: 'bool' }, changed)) },
    {
      id: 'display',
      label: 'Display',
      icon: 'chart',
      render: (into) =>
        into.append(
          ...fieldRows(
            o,
            [
              {
                key: 'render',
                label: 'Render',
                type: 'select',
                options: [
                  ['candles', 'Candles'],
                  ['line', 'Line'],
                ],
              },
              {
                key: 'seriesColor',
                label: 'Series colour',
                type: 'select',
                options: [
                  ['auto', 'Auto (up / down)'],
                  ['custom', 'Custom'],
                ],
              },
            ],
            changed,
          ),
          fieldRow(o, { key: 'color', label: 'Custom colour', type: 'color', theme: '#35c0d8' }, changed, auto()),
          fieldRow(o, { key: 'width', label: 'Line width', type: 'number', min: 1, max: 6 }, changed, o.render !== 'line'),
          el(
            'div',
            { class: 'sd-row', 'data-key': 'updown' },
            el('label', { class: 'sd-label' }, 'Up / down'),
            colorControl(() => String(o.up ?? ''), (v) => (o.up = v), 'up', () => changed('up'), 'Up'),
            colorControl(() => String(o.down ?? ''), (v) => (o.down = v), 'down', () => changed('down'), 'Down'),
          ),
          ...fieldRows(
            o,
            [
              { key: 'clean', label: 'Remove Binance data glitches (level-shift pulses that revert)', type: 'bool' },
              { key: 'bridge', label: 'Bridge venue data gaps (straight line, up to 3 h)', type: 'bool' },
              {
                key: 'values',
                label: 'Values',
                type: 'select',
                options: [
                  ['usd', 'USD notional'],
                  ['coin', 'Coin (base units)'],
                ],
              },
            ],
            changed,
          ),
        ),
    },
    {
      id: 'aggregate',
      label: 'Aggregate',
      icon: 'layers',
      render: (into) =>
        into.append(
          fieldRow(
            o,
            {
              key: 'agg',
              label: 'Venues',
              type: 'select',
              options: [
                ['binance', 'Binance (full history)'],
                ['all', 'All venues (since all have data)'],
              ],
            },
            changed,
          ),
        ),
    },
  ];
  handle = settingsDialog({ title: 'Open Interest Settings', key: 'pane:oi', sections });
  return handle;
}

// ---- the other panes ----

// A check box per venue and market of a mask; the last one set cannot be cleared.
function venueChecks(get: () => number, set: (mask: number) => void): HTMLElement {
  const box = el('div', { class: 'vn-grid' });
  venueNames.forEach((name, v) => {
    for (const spot of [false, true]) {
      const bit = 2 * v + (spot ? 1 : 0);
      const check = el('input', { type: 'checkbox', 'data-bit': bit }) as HTMLInputElement;
      check.checked = (get() & (1 << bit)) !== 0;
      check.addEventListener('change', () => {
        const next = toggleVenueBit(get(), bit, check.checked);
        if (next === null) {
          check.checked = true;
          toast(NO_VENUE_TEXT);
          return;
        }
        set(next);
      });
      box.append(el('label', { class: 'vn-check' }, check, ` ${name} ${spot ? 'spot' : 'perp'}`));
    }
  });
  return box;
}

function colourRows(pane: Pane, changed: () => void): HTMLElement[] {
  const o = paneOptions(pane);
  return (PANE_COLOURS[pane.kind] ?? []).map((c) => {
    const row = el(
      'div',
      { class: 'sd-row', 'data-key': c.key },
      el('label', { class: 'sd-label' }, c.label),
      colorControl(
        () => (typeof o[c.key] === 'string' ? (o[c.key] as string) : ''),
        (v) => {
          // Kept out of the record while it is the theme colour and was never set.
          if (v !== '' || c.key in o) o[c.key] = v;
        },
        c.theme,
        changed,
        c.label,
      ),
    );
    return row;
  });
}

function paneDialog(view: ChartView, pane: Pane): DialogHandle {
  const ws = view.ws as unknown as Record<string, unknown>;
  const o = paneOptions(pane);
  const kind = pane.kind;
  let handle: DialogHandle | undefined;
  const changed = () => rebuild(view, pane);
  const sections: Section[] = [];
  const tabFields = (fields: Field[]) => fieldRows(ws, fields, changed);
  if (kind === 'cvd') {
    sections.push(
      {
        id: 'inputs',
        label: 'Inputs',
        icon: 'func',
        render: (into) =>
          into.append(
            ...tabFields([
              {
                key: 'cvdMode',
                label: 'Anchor / zero point',
                type: 'select',
                options: [
                  ['continuous', 'Continuous (cumulative over the whole chart)'],
                  ['session', 'Session start (resets at boundary)'],
                  ['rolling', 'Rolling window'],
                  ['manual', 'Manual reset point'],
                ],
              },
              { key: 'cvdWindowH', label: 'Rolling window (hours)', type: 'number', min: 1 },
              { key: 'cvdUsd', label: 'Measure in USD (else base)', type: 'bool' },
            ]),
            button('Reset CVD zero point to now (manual mode)', () => {
              ws.cvdMode = 'manual';
              ws.cvdAnchor = view.now();
              changed();
              toast(CVD_ANCHORED);
              handle?.redraw();
            }),
            hint('Each CVD line has its own venues, colour, scale and values: open them from the gear of the line in the pane legend.'),
            hint('Bars inside the tick buffer sum the selected venues from recorded trades; older bars use the Binance kline taker volumes.'),
          ),
      },
      {
        id: 'indicators',
        label: 'Indicators',
        icon: 'list',
        render: (into) => {
          const n = paneCvds(pane, view.ws).length;
          const add = (label: string, role: string) =>
            button(label, () => {
              paneCvds(pane, view.ws).push(newCvdLine(role));
              changed();
              handle?.redraw();
            });
          into.append(
            el('div', { class: 'hint pn-count' }, `${n} CVD indicator${n === 1 ? '' : 's'} in this pane. Open one from its gear in the pane legend.`),
            el('div', { class: 'ss-actions' }, add('+ Spot CVD', 'spot'), add('+ Perp CVD', 'perp'), add('+ Combined CVD', 'all'), add('+ Custom', 'custom')),
          );
        },
      },
    );
  } else if (kind === 'delta') {
    sections.push({
      id: 'inputs',
      label: 'Inputs',
      icon: 'func',
      render: (into) =>
        into.append(
          fieldRow(
            o,
            {
              key: 'deltaSrc',
              label: 'Source',
              type: 'select',
              options: [
                ['binance', "Binance perpetual taker volumes from the exchange's klines over the whole chart"],
                ['ticks', 'All selected venues — recorded ticks (can have gaps)'],
              ],
            },
            changed,
          ),
          el('div', { class: 'hint' }, 'Exchanges added up when the source is recorded ticks:'),
          venueChecks(
            () => (typeof o.venues === 'number' ? (o.venues as number) : (view.ws.mask as number)) & 0xffff,
            (mask) => {
              o.venues = mask;
              changed();
            },
          ),
          ...tabFields([
            { key: 'cvdUsd', label: 'Measure in USD', type: 'bool' },
            { key: 'diverge', label: 'Delta-divergence markers on chart', type: 'bool' },
          ]),
        ),
    });
    if (o.deltaSrc === undefined) o.deltaSrc = 'binance';
  } else if (kind === 'netpos') {
    const so = ensureSo(view.ws as { so?: unknown });
    sections.push({
      id: 'lines',
      label: 'Lines',
      icon: 'chart',
      render: (into) =>
        into.append(
          ...fieldRows(
            so,
            [
              { key: 'npGlobal', label: 'Global accounts', type: 'bool' },
              { key: 'npTop', label: 'Top-trader accounts', type: 'bool' },
              { key: 'npPos', label: 'Top-trader positions', type: 'bool' },
              { key: 'npRaw', label: 'Also draw raw long/short ratios (own scale)', type: 'bool' },
            ],
            changed,
          ),
          hint('Binance long/short ratios (accounts, top-trader accounts and positions) of the perpetual, as the net long share (L−S)/(L+S). A proxy of positioning, not positions.'),
        ),
    });
  } else if (kind === 'dvol') {
    sections.push({
      id: 'inputs',
      label: 'Inputs',
      icon: 'func',
      render: (into) =>
        into.append(
          ...tabFields([{ key: 'cvdUsd', label: 'Measure in USD', type: 'bool' }]),
          hint('Buy and sell volume of each bar from the Binance perpetual klines (taker buy and the rest), with the net delta as a line.'),
        ),
    });
  } else if (kind === 'volume' || kind === 'funding') {
    sections.push({
      id: 'general',
      label: 'General',
      icon: 'settings',
      render: (into) =>
        into.append(
          hint(
            kind === 'volume'
              ? "Volume of the chart's candles, i.e. the price venue (first of Binance, Bybit, OKX that lists the coin)."
              : 'Binance funding rate of the perpetual in % per 8 hours, the latest value at the end of each bar.',
          ),
        ),
    });
  }
  if (PANE_COLOURS[kind]) {
    sections.push({
      id: 'style',
      label: 'Style',
      icon: 'palette',
      render: (into) =>
        into.append(
          ...colourRows(pane, changed),
          button('Reset colours to theme', () => {
            for (const c of PANE_COLOURS[kind] ?? []) if (c.key in o) o[c.key] = '';
            changed();
            toast(COLOURS_RESET);
            handle?.redraw();
          }),
        ),
    });
  }
  if (!sections.length) sections.push({ id: 'none', label: 'General', icon: 'settings', render: (into) => into.append(hint(NO_PANE_OPTIONS)) });
  handle = settingsDialog({ title: `${PANE_NAMES[kind] ?? 'Pane'} settings`, key: `pane:${kind}`, sections });
  return handle;
}

export function openPaneSettings(view: ChartView, pane: Pane): void {
  if (view.destroyed) return;
  if (pane.kind === 'ind') {
    const ind = (view.ws.indicators ?? []).find((i) => i.id === pane.indId);
    if (ind) hooks.indSettings?.(view, ind);
    return;
  }
  if (pane.kind === 'oi') oiDialog(view, pane);
  else paneDialog(view, pane);
}
