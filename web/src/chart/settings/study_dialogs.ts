// The settings dialogs of the studies and overlays the catalogue lists, and of the price alerts on
// the chart. Every field edits the tab record or its study options; each change saves and tells the
// view what to compute again.
import { toast } from '../../kit';
import { hooks } from '../../frame/hooks';
import { hint, settingsDialog, type DialogHandle, type Section } from '../../frame/settings_frame';
import { saveState } from '../../state';
import { fieldRows, button, type Field } from './form';
import { ALERTS_CHART_NOTE, COLOURS_RESET, LINE_STYLES, STUDY_DIALOGS, isStyleField, type StudyEffect } from './fields';
import { ensureSo } from '../studies/options';
import type { ChartView } from '../view/view';

function effect(view: ChartView, what: StudyEffect): void {
  const engine = view.studies?.engine;
  if (!engine) return;
  if (what === 'book') engine.bookChanged();
  else if (what === 'liqs') void engine.fetchLiqs();
  else if (what === 'liqHeat') engine.liqHeatChanged();
  else engine.refreshBarStats();
  view.redrawOverlay();
}

function studyDialog(view: ChartView, name: string): DialogHandle | undefined {
  const def = STUDY_DIALOGS[name];
  if (!def) return undefined;
  const so = ensureSo(view.ws as { so?: unknown });
  const changed = () => {
    if (view.destroyed) return;
    saveState();
    effect(view, def.effect);
  };
  const inputs = def.fields.filter((f) => !isStyleField(f));
  const style = def.fields.filter(isStyleField);
  const sections: Section[] = [
    {
      id: 'inputs',
      label: 'Inputs',
      icon: 'func',
      render: (into) => {
        into.append(...fieldRows(so, inputs, changed));
        if (def.note) into.append(hint(def.note));
      },
    },
  ];
  if (style.length) sections.push({ id: 'style', label: 'Style', icon: 'palette', render: (into) => into.append(...fieldRows(so, style, changed)) });
  return settingsDialog({ title: `${name} settings`, key: `study:${name}`, sections });
}

interface OverlayDef {
  inputs: Field[];
  colours: Field[];
  changed: (view: ChartView) => void;
}

const profilesChanged = (view: ChartView) => {
  view.redrawOverlay();
  hooks.refreshTopbar?.();
};

const OVERLAYS: Readonly<Record<string, OverlayDef>> = {
  'Volume profile (sessions / visible range)': {
    inputs: [
      {
        key: 'vpMode',
        label: 'Mode',
        type: 'select',
        options: [
          ['session', 'Per session'],
          ['visible', 'Visible range'],
        ],
      },
      { key: 'vpVa', label: 'Value area %', type: 'number', min: 10, max: 99 },
      { key: 'vpWidth', label: 'Max width (px)', type: 'number', min: 40 },
      {
        key: 'vpPlacement',
        label: 'Placement',
        type: 'select',
        options: [
          ['left', 'Left'],
          ['right', 'Right'],
        ],
      },
      { key: 'vpSplit', label: 'Bid/ask split', type: 'bool' },
      { key: 'vpRowMult', label: 'Min row size (ticks)', type: 'number', min: 1 },
    ],
    colours: [
      { key: 'vpUp', label: 'Buy volume / bars', type: 'color', theme: 'up' },
      { key: 'vpDown', label: 'Sell volume', type: 'color', theme: 'down' },
      { key: 'vpLine', label: 'Value-area / profile lines', type: 'color', theme: 'accent' },
    ],
    changed: profilesChanged,
  },
  'TPO / Market profile': {
    inputs: [{ key: 'vpRowMult', label: 'Min row size (ticks)', type: 'number', min: 1 }],
    colours: [],
    changed: profilesChanged,
  },
  'Volume bubbles': {
    inputs: [{ key: 'bubbleMin', label: 'Minimum trade size (USD)', type: 'number', min: 1000, step: 10000 }],
    colours: [
      { key: 'bubBuy', label: 'Buy bubbles', type: 'color', theme: 'bubble-buy' },
      { key: 'bubSell', label: 'Sell bubbles', type: 'color', theme: 'bubble-sell' },
    ],
    changed: (view) => view.resetBubbles(),
  },
};

function overlayDialog(view: ChartView, name: string): DialogHandle | undefined {
  const def = OVERLAYS[name];
  if (!def) return undefined;
  const ws = view.ws as unknown as Record<string, unknown>;
  const so = ensureSo(view.ws as { so?: unknown });
  let handle: DialogHandle | undefined;
  const changed = () => {
    if (view.destroyed) return;
    def.changed(view);
    saveState();
  };
  const sections: Section[] = [{ id: 'inputs', label: 'Inputs', icon: 'func', render: (into) => into.append(...fieldRows(ws, def.inputs, changed)) }];
  if (def.colours.length)
    sections.push({
      id: 'style',
      label: 'Style',
      icon: 'palette',
      render: (into) =>
        into.append(
          ...fieldRows(so, def.colours, changed),
          button('Reset colours to theme', () => {
            for (const f of def.colours) so[f.key] = '';
            changed();
            toast(COLOURS_RESET);
            handle?.redraw();
          }),
        ),
    });
  handle = settingsDialog({ title: `${name} settings`, key: `overlay:${name}`, sections });
  return handle;
}

export function openAlertsChartSettings(view: ChartView): DialogHandle {
  const so = ensureSo(view.ws as { so?: unknown });
  const changed = () => {
    saveState();
    view.redrawDrawings();
  };
  return settingsDialog({
    title: 'Alerts on chart settings',
    key: 'alertsChart',
    sections: [
      {
        id: 'display',
        label: 'Display',
        icon: 'bell',
        render: (into) =>
          into.append(
            ...fieldRows(
              so,
              [
                { key: 'alLabels', label: 'Labels on the price lines', type: 'bool' },
                { key: 'alOthers', label: 'Chips for alerts without a price (funding, delta, OI…)', type: 'bool' },
              ],
              changed,
            ),
            hint(ALERTS_CHART_NOTE),
          ),
      },
      {
        id: 'style',
        label: 'Style',
        icon: 'palette',
        render: (into) =>
          into.append(
            ...fieldRows(
              so,
              [
                { key: 'alStyle', label: 'Line style', type: 'select', options: LINE_STYLES },
                { key: 'alWidth', label: 'Line width', type: 'number', min: 1, max: 4, step: 0.5 },
                { key: 'alFont', label: 'Label font size', type: 'number', min: 8, max: 18 },
                { key: 'alColor', label: 'Colour', type: 'color', theme: 'alert' },
              ],
              changed,
            ),
          ),
      },
    ],
  });
}

// The dialog behind a catalogue row's or legend row's settings button.
export function openStudySettings(view: ChartView, name: string, more: { sessions: (v: ChartView) => void; signals: (v: ChartView) => void; deltaPane: (v: ChartView) => void }): void {
  if (view.destroyed) return;
  if (name.startsWith('Sessions')) more.sessions(view);
  else if (name === 'Footprint Signals') more.signals(view);
  else if (name.startsWith('Delta-divergence')) more.deltaPane(view);
  else if (!studyDialog(view, name)) overlayDialog(view, name);
}
