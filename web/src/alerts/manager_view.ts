// The content of the "Alerts" dialog: the chart-display row, the new-alert row, the rules table and
// the trigger log. Builds elements only; what each control does comes from the caller.
import type { AlertRule } from '../backend';
import { el, icon } from '../kit';
import { conditionText, firedText, modeText, type LogRow } from './rule';

export const HINT =
  "Alerts run in the backend against the live stream — they fire even when the symbol's tab is in the background.";

export interface ManagerActions {
  showOnChart: boolean;
  setShowOnChart(on: boolean): void;
  // Absent when there is no chart whose alert display could be set.
  chartDisplay?: (() => void) | undefined;
  create(): void;
  setEnabled(rule: AlertRule, on: boolean): void;
  edit(rule: AlertRule): void;
  remove(rule: AlertRule): void;
  // True for a rule saved while the watch list was full (its symbol is not streamed).
  unwatched?(rule: AlertRule): boolean;
  clearLog(): void;
  timeOfDay(ms: number): string;
  dateTime(ms: number): string;
}

const COLUMNS = ['On', 'Symbol', 'Condition', 'Mode', 'Fired', ''];

function ruleRow(rule: AlertRule, a: ManagerActions): HTMLElement {
  const cond = conditionText(rule);
  const on = el('input', {
    type: 'checkbox',
    checked: Boolean(rule.enabled),
    title: rule.enabled ? 'Enabled' : 'Disabled',
    onChange: () => a.setEnabled(rule, on.checked),
  });
  const note = typeof rule.note === 'string' && rule.note ? el('div', { class: 'al-note' }, rule.note) : null;
  const why = typeof rule.unwatched === 'string' && rule.unwatched ? rule.unwatched : a.unwatched?.(rule) ? 'not watched: watch list full' : '';
  const unwatched = why ? el('div', { class: 'al-unwatched down' }, why) : null;
  return el(
    'tr',
    { 'data-id': rule.id },
    el('td', null, on),
    el('td', { class: 'al-sym' }, String(rule.symbol ?? '')),
    el(
      'td',
      { class: 'al-cond' },
      cond.summary === undefined ? cond.label : [`${cond.label}: `, el('span', { class: 'dim' }, cond.summary)],
      note,
      unwatched,
    ),
    el('td', { class: 'al-mode' }, modeText(rule)),
    el('td', { class: 'al-fired' }, firedText(rule, a.timeOfDay)),
    el(
      'td',
      { class: 'al-acts' },
      el('button', { class: 'btn al-small', type: 'button', onClick: () => a.edit(rule) }, 'Edit'),
      el('button', { class: 'icon-btn', type: 'button', title: 'Delete', onClick: () => a.remove(rule) }, icon('trash', 14)),
    ),
  );
}

function rulesTable(rules: AlertRule[], a: ManagerActions): HTMLElement {
  const body = rules.length
    ? rules.map((r) => ruleRow(r, a))
    : [el('tr', null, el('td', { class: 'al-empty', colspan: COLUMNS.length }, 'No alerts yet.'))];
  // On a narrow screen the table scrolls sideways rather than squeezing the condition to a word a line.
  return el(
    'div',
    { class: 'al-table-wrap' },
    el(
      'table',
      { class: 'al-table' },
      el('thead', null, el('tr', null, COLUMNS.map((c) => el('th', null, c)))),
      el('tbody', null, body),
    ),
  );
}

function logBox(log: LogRow[], a: ManagerActions): HTMLElement {
  const rows = log.length
    ? log.map((r) =>
        el(
          'div',
          { class: 'al-log-row' },
          el('span', { class: 'al-log-ts' }, r.ts === undefined ? '' : a.dateTime(r.ts)),
          el('span', { class: 'al-log-msg' }, r.msg),
        ),
      )
    : [el('div', { class: 'dim' }, 'Nothing fired yet.')];
  return el('div', { class: 'al-log' }, rows);
}

export function managerContent(rules: AlertRule[], log: LogRow[], a: ManagerActions): HTMLElement[] {
  const show = el('input', { type: 'checkbox', checked: a.showOnChart, onChange: () => a.setShowOnChart(show.checked) });
  return [
    el(
      'div',
      { class: 'al-row' },
      el('label', { title: 'Draw price alerts as lines on the chart (this tab)' }, show, 'Show on chart'),
      el(
        'button',
        { class: 'btn al-small', type: 'button', disabled: !a.chartDisplay, onClick: () => a.chartDisplay?.() },
        'Chart display…',
      ),
    ),
    el(
      'div',
      { class: 'al-row' },
      el('button', { class: 'btn primary', type: 'button', onClick: () => a.create() }, '+ New alert'),
      el('span', { class: 'al-hint' }, HINT),
    ),
    rulesTable(rules, a),
    el(
      'div',
      { class: 'al-head' },
      'Trigger log',
      el('button', { class: 'btn al-small', type: 'button', onClick: () => a.clearLog() }, 'clear'),
    ),
    logBox(log, a),
  ];
}
