// A sheet of every kit element, mounted instead of the page when the address carries the query
// flag "kit". It exists for the browser tests and for checking the themes by eye; nothing in the
// page links to it.
import {
  ICON_NAMES,
  brandLockup,
  brandMark,
  colorSwatch,
  confirmDialog,
  contextMenu,
  el,
  fmtCompact,
  fmtNum,
  formFields,
  icon,
  modal,
  tfLabel,
  toast,
  wordMark,
} from './kit';
import {
  PALETTE_KEYS,
  PALETTE_LABELS,
  THEMES,
  appState,
  applyPalette,
  copyPalette,
  cssVarName,
  saveState,
  themePalette,
} from './state';

export function kitSheetWanted(search: string): boolean {
  return new URLSearchParams(search).has('kit');
}

function section(title: string, ...body: Node[]): HTMLElement {
  return el('section', { class: 'kit-section' }, el('h2', null, title), ...body);
}

function themeSelect(): HTMLSelectElement {
  const select = el(
    'select',
    {
      id: 'kit-theme',
      onChange: () => {
        const id = select.value;
        const builtin = themePalette(id);
        if (builtin) appState.s.palette = copyPalette(builtin);
        appState.s.theme = id;
        applyPalette(appState.s.palette);
        saveState();
      },
    },
    THEMES.map((t) => el('option', { value: t.id }, t.label)),
  );
  select.value = appState.s.theme;
  return select;
}

function dialogs(): HTMLElement {
  const log = el('div', { id: 'kit-dialog-log', class: 'kit-out' });
  const answers = el('div', { id: 'kit-confirm-result', class: 'kit-out' });
  const note = (text: string) => log.append(el('div', null, text));
  return section(
    'Dialogs and toasts',
    el(
      'div',
      { class: 'kit-row' },
      el(
        'button',
        {
          id: 'kit-dialog',
          class: 'btn',
          type: 'button',
          onClick: () =>
            modal({
              title: 'Kit dialog',
              body: el('p', null, 'A dialog closes on Escape, on its close button and on a press on the backdrop.'),
              buttons: [{ label: 'Cancel' }, { label: 'Save', primary: true, onClick: () => note('saved') }],
              onClose: () => note('closed'),
            }),
        },
        'Open dialog',
      ),
      el(
        'button',
        {
          id: 'kit-confirm',
          class: 'btn',
          type: 'button',
          onClick: async () => {
            const yes = await confirmDialog('Delete the drawings of <b>BTCUSDT</b>?', 'Delete');
            answers.append(el('div', null, String(yes)));
          },
        },
        'Ask to confirm',
      ),
      el(
        'button',
        {
          id: 'kit-toast',
          class: 'btn',
          type: 'button',
          onClick: () => toast('HTTP 503 for <b>venue</b>: <img src=x onerror=alert(1)>'),
        },
        'Show a toast',
      ),
    ),
    log,
    answers,
  );
}

function menus(): HTMLElement {
  const chosen = el('div', { id: 'kit-menu-result', class: 'kit-out' });
  const pick = (label: string) => () => chosen.append(el('div', null, label));
  const zone = el(
    'div',
    {
      id: 'kit-menu-zone',
      class: 'kit-zone',
      onContextmenu: (e: MouseEvent) => {
        e.preventDefault();
        contextMenu(e.clientX, e.clientY, [
          { label: 'Rename', fn: pick('Rename') },
          {
            label: 'Move to',
            sub: [
              { label: 'Left group', fn: pick('Left group') },
              { label: 'Right group', fn: pick('Right group') },
            ],
          },
          { label: 'Close', fn: pick('Close') },
        ]);
      },
    },
    'Right-click here for a context menu',
  );
  return section('Context menu', zone, chosen);
}

function forms(): HTMLElement {
  const target: Record<string, unknown> = {
    mode: 'candles',
    wick: true,
    up: '#2ebd85',
    fpFont: 12,
    name: 'BTCUSDT',
    body: '',
  };
  const out = el('pre', { id: 'kit-form-json', class: 'kit-out' });
  const show = () => (out.textContent = JSON.stringify(target));
  show();
  const grid = formFields(
    [
      {
        key: 'mode',
        label: 'Chart type',
        type: 'select',
        options: [
          { v: 'candles', l: 'Candles' },
          { v: 'footprint', l: 'Footprint' },
        ],
      },
      { key: 'wick', label: 'Show wicks', type: 'bool' },
      { key: 'up', label: 'Up colour', type: 'color' },
      { key: 'fpFont', label: 'Footprint font size', type: 'number', min: 7, max: 16 },
      { key: 'name', label: 'Name', type: 'text' },
    ],
    target,
    show,
  );
  const themed = colorSwatch(
    '',
    (v) => {
      target.body = v;
      show();
    },
    { title: 'Candle up body', emptyColor: 'var(--up)', emptyLabel: 'Use the theme colour' },
  );
  const themedRow = el('div', { class: 'form-row' }, el('span', { class: 'form-label' }, 'Candle up body'), themed);
  return section('Form', grid, themedRow, out);
}

function icons(): HTMLElement {
  return section(
    `Icons (${ICON_NAMES.length})`,
    el(
      'div',
      { class: 'kit-icons' },
      ICON_NAMES.map((name) => el('div', { class: 'kit-icon', title: name }, icon(name, 18), el('span', null, name))),
    ),
  );
}

function palette(): HTMLElement {
  return section(
    'Palette',
    el(
      'div',
      { class: 'kit-palette' },
      PALETTE_KEYS.map((key) =>
        el(
          'div',
          { class: 'kit-chip' },
          el('span', { class: 'kit-chip-color', style: { background: `var(${cssVarName(key)})` } }),
          el('span', null, PALETTE_LABELS[key]),
        ),
      ),
    ),
  );
}

function numbers(): HTMLElement {
  const values = [0, 0.5, 7.25, 123.4, 12345, -2_500_000, 3.2e9];
  const tfs = [0.25, 1, 5, 90, 120, 1440, 10080];
  return section(
    'Numbers',
    el(
      'table',
      { class: 'kit-table' },
      el('tr', null, el('th', null, 'x'), el('th', null, 'fmtNum'), el('th', null, 'fmtCompact')),
      values.map((x) =>
        el('tr', null, el('td', null, String(x)), el('td', null, fmtNum(x)), el('td', null, fmtCompact(x))),
      ),
    ),
    el('div', { class: 'kit-row' }, tfs.map((m) => el('span', { class: 'kit-tag' }, tfLabel(m)))),
  );
}

export function mountKitSheet(host: HTMLElement): void {
  const sheet = el(
    'div',
    { id: 'kit-sheet', class: 'kit-sheet' },
    el(
      'header',
      { class: 'kit-head' },
      brandLockup(18),
      el('span', { class: 'spacer' }),
      el('label', { class: 'kit-row' }, el('span', { class: 'dim' }, 'Theme'), themeSelect()),
    ),
    el('div', { class: 'kit-row kit-brand' }, brandMark(40), wordMark(28)),
    el('div', { class: 'kit-grid' }, dialogs(), menus(), forms(), numbers(), palette(), icons()),
  );
  host.replaceChildren(sheet);
}
