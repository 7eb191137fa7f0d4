// The alert dialogs' own rules, added to the page once when a dialog first opens. Colours come from
// the palette's variables like the rest of the page.
const CSS = `
.al-manager { min-width: 640px; display: flex; flex-direction: column; gap: 10px; }
body.mobile .al-manager { min-width: 0; }
.al-row { display: flex; align-items: center; gap: 10px; flex-wrap: wrap; }
.al-row label { display: inline-flex; align-items: center; gap: 6px; }
.al-hint { color: var(--dim); font-size: 11px; flex: 1; min-width: 200px; }
.al-table-wrap { overflow-x: auto; }
.al-table { width: 100%; border-collapse: collapse; }
.al-table th { text-align: left; color: var(--dim); font-weight: 500; padding: 4px 8px 4px 0; border-bottom: 1px solid var(--line); }
.al-table td { padding: 5px 8px 5px 0; border-bottom: 1px solid var(--line); vertical-align: middle; }
.al-table td.al-empty { color: var(--dim); padding: 10px 0; }
.al-table td.al-acts { text-align: right; white-space: nowrap; }
.al-table td.al-acts > * { vertical-align: middle; }
.al-table td.al-sym { font-family: var(--mono); white-space: nowrap; }
.al-table td.al-cond { min-width: 200px; }
.al-table td.al-mode, .al-table td.al-fired { white-space: nowrap; }
/* On a phone the rules table fits the screen: the condition and the mode give up their fixed widths,
   so Edit and delete stay in view. */
body.mobile .al-table td.al-cond { min-width: 0; overflow-wrap: anywhere; }
body.mobile .al-table td.al-mode, body.mobile .al-table td.al-fired { white-space: normal; }
body.mobile .al-table th, body.mobile .al-table td { padding-right: 6px; }
.al-note { color: var(--dim); font-size: 11px; margin-top: 2px; overflow-wrap: anywhere; }
.al-head { display: flex; align-items: center; gap: 8px; font-weight: 600; margin-top: 4px; }
.al-head .btn { font-weight: normal; }
.al-log { max-height: 180px; overflow: auto; font-size: 11px; border: 1px solid var(--line); border-radius: 4px; padding: 4px 8px; background: var(--bg); }
.al-log-row { display: flex; gap: 10px; padding: 2px 0; }
.al-log-ts { color: var(--dim); font-family: var(--mono); white-space: nowrap; }
.al-log-msg { overflow-wrap: anywhere; }
.al-status { color: var(--down); overflow-wrap: anywhere; }
.al-status:empty { display: none; }
.al-problems { color: var(--down); font-size: 11px; margin-top: 8px; }
.al-problems:empty { display: none; }
.al-group { border-top: 1px solid var(--line); padding-top: 8px; margin-top: 8px; }
.al-editor .form-row { grid-template-columns: 180px auto; }
body.mobile .al-editor .form-row { grid-template-columns: 120px minmax(0, 1fr); }
body.mobile .al-editor .form-row > :last-child { max-width: 100%; }
.al-editor .form-row > input[type='checkbox'] { justify-self: start; }
.al-group:first-child { border-top: 0; padding-top: 0; margin-top: 0; }
.al-small { height: 22px; padding: 0 8px; }
.al-raw { font-family: var(--mono); font-size: 11px; white-space: pre-wrap; overflow-wrap: anywhere; }
`;

export function ensureAlertStyles(): void {
  if (document.getElementById('al-style')) return;
  const style = document.createElement('style');
  style.id = 'al-style';
  style.textContent = CSS;
  document.head.appendChild(style);
}
