// The trainer page's style rules, in the palette's colours.
const CSS = `
.tr-page { height: 100%; display: flex; flex-direction: column; overflow: hidden; font-size: 13px; color: var(--text); background: var(--bg); box-sizing: border-box; }
.tr-page * { box-sizing: border-box; }
.tr-row { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; padding: 5px 10px; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.tr-row[hidden], .tr-notice[hidden], .tr-progress[hidden], .tr-side[hidden], .tr-panelcol[hidden], .tr-minis[hidden], .tr-box[hidden], .tr-nosession[hidden], .tr-pill[hidden], .tr-packbars[hidden], .tr-tooltip[hidden] { display: none; }
.tr-spacer { flex: 1 1 auto; }
.tr-startwrap { display: inline-flex; align-items: center; gap: 4px; }
.tr-zone { color: var(--dim); font-size: 12px; }
.tr-tabs, .tr-tfs, .tr-sides { display: inline-flex; border: 1px solid var(--line); border-radius: 6px; overflow: hidden; }
.tr-tab, .tr-tf, .tr-sidebtn { background: var(--bg2); color: var(--dim); border: none; padding: 5px 10px; cursor: pointer; font-size: 12px; }
.tr-tab.on, .tr-tf.on { background: color-mix(in srgb, var(--accent) 22%, var(--bg2)); color: var(--text); }
.tr-sidebtn.on[data-side="long"] { background: color-mix(in srgb, var(--up) 30%, var(--bg2)); color: var(--text); }
.tr-sidebtn.on[data-side="short"] { background: color-mix(in srgb, var(--down) 30%, var(--bg2)); color: var(--text); }
.tr-coins { max-width: 220px; }
.tr-ticker { width: 90px; }
.tr-n { width: 56px; }
.tr-check, .tr-checkline { display: inline-flex; align-items: center; gap: 4px; color: var(--text); white-space: nowrap; }
.tr-checkline { display: flex; white-space: normal; }
.tr-left, .tr-dimlabel, .tr-hint { color: var(--dim); font-size: 12px; }
.tr-minvol { width: 110px; }
.tr-pill { display: inline-flex; gap: 6px; align-items: center; border: 1px solid var(--line); border-radius: 12px; padding: 2px 10px; font-size: 12px; font-weight: 600; white-space: nowrap; }
.tr-offline { color: var(--poc); border-color: var(--poc); }
.tr-rec { color: var(--down); border-color: var(--down); }
.tr-cursor { color: var(--dim); font-weight: 400; }
.tr-notice { padding: 5px 10px; color: var(--poc); white-space: pre-wrap; overflow-wrap: anywhere; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.tr-notice.error { color: var(--down); }
.tr-progress { display: flex; align-items: center; gap: 8px; padding: 4px 10px; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.tr-progress-bar { flex: 0 0 160px; height: 5px; border-radius: 3px; background: var(--bg3); overflow: hidden; }
.tr-packbars .tr-progress-bar { flex: none; width: 100%; margin-bottom: 6px; }
.tr-progress-fill { height: 100%; width: 0; background: var(--accent); }
.tr-progress-text { flex: 1 1 auto; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.tr-body { flex: 1 1 auto; min-height: 0; display: flex; }
.tr-chartcol { flex: 1 1 auto; min-width: 0; display: flex; flex-direction: column; }
.tr-chartwrap { flex: 1 1 auto; min-height: 0; position: relative; }
.tr-chart { position: absolute; inset: 0; }
.tr-nosession { position: absolute; inset: 0; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 6px; color: var(--dim); text-align: center; padding: 20px; background: var(--bg); z-index: 3; }
.tr-nosession-title { font-size: 18px; font-weight: 700; color: var(--text); }
.tr-minis { display: flex; gap: 8px; padding: 6px 10px; border-top: 1px solid var(--line); flex: 0 0 auto; }
.tr-mini { flex: 1 1 0; min-width: 0; }
.tr-minisvg { width: 100%; max-width: 360px; height: auto; display: block; }
.tr-minilabel { fill: var(--dim); font-size: 9px; }
.tr-panelcol { flex: 0 0 380px; width: 380px; overflow: auto; border-left: 1px solid var(--line); padding: 8px 10px; }
.tr-side { flex: 0 0 340px; width: 340px; overflow: auto; border-left: 1px solid var(--line); padding: 8px 10px; }
.tr-box { display: flex; flex-direction: column; gap: 6px; }
.tr-idle { flex-direction: row; flex-wrap: wrap; }
.tr-field { display: grid; grid-template-columns: 124px minmax(0, 1fr); gap: 6px; align-items: center; }
.tr-field.two { grid-template-columns: 124px 84px minmax(0, 1fr); }
.tr-field > span { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.tr-sides { align-self: flex-start; }
.tr-field > span { color: var(--dim); font-size: 12px; }
.tr-field input, .tr-field select, .tr-field textarea { min-width: 0; width: 100%; }
.tr-tpsize { max-width: 64px; }
.tr-tagrow { display: flex; gap: 6px; }
.tr-tagrow input { flex: 1 1 auto; min-width: 0; }
.tr-note { color: var(--dim); font-size: 12px; overflow-wrap: anywhere; }
.tr-settings .ts-problem { color: var(--down); font-size: 13px; }
.tr-readout, .tr-kv { display: flex; flex-direction: column; gap: 2px; border-top: 1px solid var(--line); padding-top: 6px; }
.tr-kvrow { display: flex; justify-content: space-between; gap: 8px; font-variant-numeric: tabular-nums; }
.tr-kvrow > span:first-child { color: var(--dim); }
.tr-kvrow > span { overflow-wrap: anywhere; }
.tr-msg { overflow-wrap: anywhere; }
.tr-cols { display: grid; grid-template-columns: 64px 88px minmax(0, 1fr) auto; gap: 6px; font-variant-numeric: tabular-nums; }
.tr-cols > span:first-child { color: var(--dim); }
.tr-cols > span { overflow-wrap: anywhere; }
.tone-up { color: var(--up); }
.tone-down, .tone-error { color: var(--down); }
.tone-warn { color: var(--poc); }
.tr-actions { display: flex; flex-wrap: wrap; gap: 6px; }
.tr-boxhead { display: flex; align-items: center; gap: 8px; }
.tr-log { display: flex; flex-direction: column; gap: 2px; font-size: 12px; color: var(--dim); max-height: 220px; overflow: auto; }
.tr-logline { overflow-wrap: anywhere; }
.tr-big { font-size: 26px; font-weight: 700; }
.tr-section { display: flex; flex-direction: column; gap: 2px; border-top: 1px solid var(--line); padding-top: 6px; }
.tr-subhead { font-weight: 600; margin-top: 4px; }
.tr-table { border-collapse: collapse; width: 100%; font-size: 12px; }
.tr-table th, .tr-table td { padding: 3px 6px; text-align: right; border-bottom: 1px solid var(--line); font-variant-numeric: tabular-nums; }
.tr-table th:first-child, .tr-table td:first-child { text-align: left; }
.tr-table th { color: var(--dim); font-weight: 500; }
.tr-failed { margin: 40px auto; max-width: 560px; padding: 16px; border: 1px solid var(--down); border-radius: 10px; color: var(--down); overflow-wrap: anywhere; }
.tr-panel { display: flex; flex-direction: column; gap: 6px; }
.tr-panel.dim { opacity: 0.55; }
.tr-phead { display: flex; justify-content: space-between; gap: 8px; font-size: 15px; }
.tr-psub { font-size: 12px; color: var(--dim); }
.tr-stress { display: inline-block; border-radius: 12px; padding: 3px 10px; font-weight: 700; font-size: 12px; }
.tr-stressdetails { font-size: 12px; color: var(--dim); }
.tr-unused { text-decoration: line-through; }
.tr-badges { display: flex; flex-wrap: wrap; gap: 4px; }
.tr-badge { font-size: 10px; font-weight: 700; padding: 1px 6px; border-radius: 4px; background: color-mix(in srgb, var(--accent) 16%, transparent); color: var(--accent); }
.tr-badge-fund, .tr-badge-warn, .tr-badge-yellow { color: var(--poc); background: color-mix(in srgb, var(--poc) 16%, transparent); }
.tr-badge-short, .tr-badge-down, .tr-badge-red { color: var(--down); background: color-mix(in srgb, var(--down) 16%, transparent); }
.tr-badge-long, .tr-badge-up, .tr-badge-green { color: var(--up); background: color-mix(in srgb, var(--up) 16%, transparent); }
.tr-flag { font-size: 12px; border-left: 3px solid var(--line); padding: 3px 8px; overflow-wrap: anywhere; }
.tr-flag-red { border-color: var(--down); }
.tr-flag-yellow { border-color: var(--poc); }
.tr-flag-green { border-color: var(--up); }
.tr-flag-blue { border-color: var(--accent); }
.tr-rows { width: 100%; border-collapse: collapse; font-size: 12px; }
.tr-rows td { padding: 2px 4px 2px 0; vertical-align: top; overflow-wrap: anywhere; }
.tr-rows td:nth-child(2) { text-align: right; font-variant-numeric: tabular-nums; }
.tr-rows td:last-child { text-align: right; width: 1%; white-space: nowrap; overflow-wrap: normal; }
.tr-q { font-size: 10px; padding: 0 5px; border-radius: 4px; border: 1px solid var(--line); color: var(--dim); cursor: help; }
.tr-q-exact { color: var(--tagExact, var(--up)); }
.tr-q-derived { color: var(--tagDerived, var(--accent)); }
.tr-q-approx { color: var(--tagApprox, var(--poc)); }
.tr-q-missing { color: var(--down); }
.tr-diffs { font-size: 12px; }
.tr-tooltip { position: fixed; z-index: 1000; pointer-events: none; background: var(--bg3); color: var(--text); border: 1px solid var(--line); border-radius: 6px; padding: 3px 8px; font-size: 12px; white-space: nowrap; }
.tr-stats { position: fixed; inset: 0; z-index: 900; background: var(--bg); color: var(--text); overflow: auto; padding: 12px 18px 40px; display: flex; flex-direction: column; gap: 12px; font-size: 13px; }
.tr-statsbody { display: flex; flex-direction: column; gap: 12px; }
.tr-statshead { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
.tr-statshead h2 { margin: 0 8px 0 0; font-size: 20px; }
.tr-stats .ts-error { border: 1px solid var(--down); border-radius: 4px; }
.ts-tiles { display: flex; flex-wrap: wrap; gap: 8px; }
.ts-tile { background: var(--bg2); border: 1px solid var(--line); border-radius: 8px; padding: 8px 12px; min-width: 110px; }
.ts-tilevalue { font-size: 18px; font-weight: 700; font-variant-numeric: tabular-nums; }
.ts-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(440px, 1fr)); gap: 12px; align-items: start; }
.ts-card { background: var(--bg2); border: 1px solid var(--line); border-radius: 10px; padding: 10px 12px; display: flex; flex-direction: column; gap: 6px; min-width: 0; }
.ts-hist, .ts-equity { width: 100%; max-width: 460px; height: auto; }
.ts-swap { color: var(--accent); font-weight: 400; font-size: 12px; margin-left: 6px; }
.tr-packdlg, .tr-settings { display: flex; flex-direction: column; gap: 8px; }
.tr-packdlg p { margin: 0; line-height: 1.45; }
.tr-packfields { display: flex; gap: 12px; flex-wrap: wrap; }
.tr-packfields .tr-field { grid-template-columns: auto 90px; }
.tr-packline { overflow-wrap: anywhere; }
.tr-settings .tr-field { grid-template-columns: minmax(0, 1fr) 150px; }
.tr-settings .tr-field > span { white-space: normal; }
.tr-settings .ts-override { resize: vertical; width: 100%; }
.tr-stack { display: flex; flex-direction: column; gap: 4px; }
.tr-stack > span { color: var(--dim); font-size: 12px; }
body.mobile .tr-page { overflow-y: auto; height: 100%; display: block; }
body:not(.mobile) .tr-side.tr-sideidle { flex-basis: 230px; width: 230px; }
@media (max-width: 1500px) { body:not(.mobile) .tr-panelcol { flex-basis: 320px; width: 320px; } }
/* The settings' buttons stay in view: the fields scroll between the head and the foot. */
.modal:has(.tr-settings) { overflow: hidden; }
.modal:has(.tr-settings) .modal-body { overflow: auto; flex: 1 1 auto; min-height: 0; }
body.mobile .tr-body { display: flex; flex-direction: column; }
body.mobile .tr-body > * { flex: 0 0 auto; }
body.mobile .tr-side { order: 1; }
body.mobile .tr-panelcol { order: 2; }
.tr-jump { display: none; }
body.mobile .tr-jump:not([hidden]) { display: inline-block; }
body.mobile .tr-chartcol { height: max(320px, 60vh); }
body.mobile .tr-minis { flex-direction: column; }
body.mobile .tr-panelcol, body.mobile .tr-side { width: 100%; border-left: none; border-top: 1px solid var(--line); overflow: visible; }
body.mobile .tr-row { padding: 6px 8px; }
body.mobile .tr-coins { max-width: 100%; flex: 1 1 140px; }
body.mobile .tr-ticker { flex: 1 1 80px; }
body.mobile .tr-startwrap { flex: 1 1 100%; }
body.mobile .tr-start { flex: 1 1 auto; min-width: 0; }
body.mobile .ts-grid { grid-template-columns: 1fr; }
body.mobile .tr-stats { padding: 10px; }
`;

let installed = false;

export function installTrainerStyle(): void {
  if (installed) return;
  installed = true;
  const style = document.createElement('style');
  style.textContent = CSS;
  document.head.append(style);
}
