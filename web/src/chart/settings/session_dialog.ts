// "Sessions settings": each session of the list with its zone and wall-clock times, adding,
// removing and resetting sessions, the drawing style and the days of history.
import { el } from '../../kit';
import { formControls, hint, settingsDialog, type DialogHandle } from '../../frame/settings_frame';
import { saveState } from '../../state';
import { button, fieldRows, type Field } from './form';
import { LINE_STYLES } from './fields';
import { DEFAULT_SESSIONS, ensureSo, type SessionDef } from '../studies/options';
import type { ChartView } from '../view/view';

export const SESSION_ZONES = [
  'UTC',
  'Asia/Tokyo',
  'Asia/Seoul',
  'Asia/Hong_Kong',
  'Asia/Shanghai',
  'Asia/Singapore',
  'Asia/Dubai',
  'Europe/London',
  'Europe/Berlin',
  'Europe/Paris',
  'Europe/Warsaw',
  'America/New_York',
  'America/Chicago',
  'America/Los_Angeles',
  'Australia/Sydney',
] as const;

export const SESSIONS_NOTE =
  'Start / end are wall-clock times in the chosen time zone, so summer / winter time is handled automatically. A session wrapping midnight (end earlier than start) runs into the next day. High / low / average come from the candles of the chart timeframe: on 4h and above they include the whole candle that overlaps the session edge, so use 1h or lower for exact numbers.';

// The session "+ Add session" appends to a list of `count` sessions.
export function newSession(count: number): SessionDef {
  return { on: true, name: `Session ${count + 1}`, tz: 'UTC', start: '00:00', end: '08:00', color: '#b57bff', fill: 0.18 };
}

const STYLE_FIELDS: Field[] = [
  { key: 'sessBox', label: 'Shaded box', type: 'bool' },
  { key: 'sessHiLo', label: 'High / low lines', type: 'bool' },
  { key: 'sessAvg', label: 'Average line (dotted, mean of closes)', type: 'bool' },
  { key: 'sessEdges', label: 'Start / end vertical lines', type: 'bool' },
  { key: 'sessLabels', label: 'Labels (range, average, name)', type: 'bool' },
  {
    key: 'sessLabelPos',
    label: 'Label position',
    type: 'select',
    options: [
      ['below', 'Below the box'],
      ['above', 'Above the box'],
    ],
  },
  { key: 'sessLineStyle', label: 'High / low line style', type: 'select', options: LINE_STYLES },
  { key: 'sessLineW', label: 'Line width', type: 'number', min: 1, max: 4 },
  { key: 'sessFont', label: 'Label font size', type: 'number', min: 8, max: 20 },
  { key: 'sessPad', label: 'Box padding beyond high / low (%)', type: 'number', min: 0, max: 30 },
];

export function openSessionSettings(view: ChartView): DialogHandle {
  const so = ensureSo(view.ws as { so?: unknown });
  let handle: DialogHandle | undefined;
  const changed = () => {
    if (view.destroyed) return;
    saveState();
    view.redrawOverlay();
    view.renderIndLegend();
  };
  const list = (): SessionDef[] => {
    if (!Array.isArray(so.sessList)) so.sessList = [];
    return so.sessList as SessionDef[];
  };
  const relist = () => {
    changed();
    handle?.redraw();
  };

  const entry = (s: SessionDef, i: number): HTMLElement[] => {
    const title = () => s.name || `Session ${i + 1}`;
    const head = el('span', { class: 'ss-name' }, title());
    head.style.color = s.color;
    const f = formControls(() => changed());
    const zones: [string, string][] = SESSION_ZONES.map((z) => [z, z]);
    if (s.tz && !SESSION_ZONES.includes(s.tz as (typeof SESSION_ZONES)[number])) zones.push([s.tz, s.tz]);
    const named = formControls(() => {
      head.textContent = title();
      changed();
    });
    const coloured = formControls(() => {
      head.style.color = s.color;
      changed();
    });
    const fill = fieldRows(s as unknown as Record<string, unknown>, [{ key: 'fill', label: 'Box opacity', type: 'number', min: 0, max: 1, step: 0.02 }], () => changed());
    return [
      el('hr', { class: 'ss-sep' }),
      el(
        'div',
        { class: 'ss-head', 'data-session': i },
        head,
        el('span', { class: 'spacer' }),
        button(
          'Remove',
          () => {
            list().splice(i, 1);
            relist();
          },
          'Remove this session',
        ),
      ),
      f.row('Show', f.toggle(() => s.on === true, (v) => (s.on = v))),
      named.row('Name', named.text(() => s.name ?? '', (v) => (s.name = v))),
      f.row('Time zone (daylight saving applied)', f.select(zones, () => s.tz || 'UTC', (v) => (s.tz = v))),
      f.row('Start (HH:MM, local time of that zone)', f.text(() => s.start ?? '', (v) => (s.start = v))),
      f.row('End (HH:MM, local time of that zone)', f.text(() => s.end ?? '', (v) => (s.end = v))),
      coloured.row('Colour', coloured.color(() => s.color ?? '', (v) => (s.color = v))),
      ...fill,
    ];
  };

  handle = settingsDialog({
    title: 'Sessions settings',
    key: 'sessions',
    sections: [
      {
        id: 'sessions',
        label: 'Sessions',
        icon: 'layers',
        render: (into) => {
          list().forEach((s, i) => {
            if (typeof s === 'object' && s !== null) into.append(...entry(s, i));
          });
          into.append(
            el(
              'div',
              { class: 'ss-actions' },
              button('+ Add session', () => {
                list().push(newSession(list().length));
                relist();
              }),
              button('Reset sessions', () => {
                so.sessList = structuredClone(DEFAULT_SESSIONS) as SessionDef[];
                relist();
              }),
            ),
            hint(SESSIONS_NOTE),
          );
        },
      },
      { id: 'style', label: 'Style', icon: 'palette', render: (into) => into.append(...fieldRows(so, STYLE_FIELDS, changed)) },
      {
        id: 'general',
        label: 'General',
        icon: 'settings',
        render: (into) => into.append(...fieldRows(so, [{ key: 'sessDays', label: 'History (days)', type: 'number', min: 1, max: 60 }], changed)),
      },
    ],
  });
  return handle;
}
