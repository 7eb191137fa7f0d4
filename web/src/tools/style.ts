// The tool pages' own style rules, added to the page once, in the palette's colours.
const CSS = `
.tt-page { margin: 0 auto; padding: 16px 18px 40px; max-width: 980px; display: flex; flex-direction: column; gap: 12px; box-sizing: border-box; }
.tt-analysis { max-width: 1280px; }
.tt-title { display: flex; align-items: center; gap: 8px; }
.tt-title h2 { margin: 0; font-size: 20px; }
.tt-line { color: var(--dim); font-size: 13px; }
.tt-card { background: var(--bg2); border: 1px solid var(--line); border-radius: 10px; padding: 10px 12px; display: flex; flex-direction: column; gap: 8px; min-width: 0; }
.tt-chips { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; }
.tt-label { color: var(--dim); font-size: 12px; margin-right: 4px; }
.tt-chip { border: 1px solid var(--line); border-radius: 14px; padding: 3px 11px; background: transparent; color: var(--text); cursor: pointer; font-size: 12px; }
.tt-chip.on { border-color: var(--accent); background: color-mix(in srgb, var(--accent) 18%, transparent); }
.tt-actions { display: flex; gap: 8px; flex-wrap: wrap; align-items: center; }
.tt-primary, .tt-btn { display: inline-flex; align-items: center; gap: 6px; border-radius: 6px; padding: 6px 14px; cursor: pointer; font-size: 13px; }
.tt-primary { background: var(--accent); color: var(--bg); border: 1px solid var(--accent); font-weight: 600; }
.tt-primary:disabled, .tt-btn:disabled { opacity: 0.5; cursor: default; }
.tt-btn { background: var(--bg3); color: var(--text); border: 1px solid var(--line); }
.tt-wide { width: 100%; justify-content: center; }
.tt-icon { background: transparent; border: none; color: var(--dim); cursor: pointer; padding: 2px; }
.tt-icon:hover { color: var(--text); }
.tt-progress { display: flex; flex-direction: column; gap: 6px; }
.tt-progress[hidden], .tt-btn[hidden] { display: none; }
.tt-progress-text { font-size: 13px; }
.tt-bar { height: 5px; border-radius: 3px; background: var(--bg3); overflow: hidden; }
.tt-bar-fill { height: 100%; width: 0; background: var(--accent); transition: width 0.2s; }
.tt-error { color: var(--down); border-color: color-mix(in srgb, var(--down) 45%, transparent); }
.tt-empty { color: var(--dim); }
.tt-note { color: var(--dim); font-size: 12px; }
.tt-table-wrap { overflow: auto; max-height: 70vh; border: 1px solid var(--line); border-radius: 10px; }
.tt-table { border-collapse: collapse; width: 100%; font-size: 12px; }
.tt-table th, .tt-table td { padding: 5px 8px; text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; border-bottom: 1px solid var(--line); }
.tt-table th { position: sticky; top: 0; background: var(--bg2); color: var(--dim); font-weight: 500; z-index: 1; }
.tt-table td:first-child, .tt-table th:first-child { text-align: left; position: sticky; left: 0; background: var(--bg2); }
.tt-table td:nth-child(2), .tt-table th:nth-child(2) { text-align: left; }
.tt-table tbody tr:hover td { background: color-mix(in srgb, var(--accent) 8%, var(--bg2)); }
.tt-badge { display: inline-block; font-size: 10px; font-weight: 700; padding: 1px 6px; border-radius: 4px; margin-right: 4px; }
.tt-b-warn { color: var(--poc); background: color-mix(in srgb, var(--poc) 16%, transparent); }
.tt-b-up { color: var(--up); background: color-mix(in srgb, var(--up) 16%, transparent); }
.tt-b-down { color: var(--down); background: color-mix(in srgb, var(--down) 16%, transparent); }
.tt-b-info { color: var(--accent); background: color-mix(in srgb, var(--accent) 16%, transparent); }
.tt-box { width: 100%; box-sizing: border-box; resize: vertical; background: var(--bg); color: var(--text); border: 1px solid var(--line); border-radius: 6px; padding: 6px 8px; font-family: var(--mono, monospace); font-size: 13px; }
.tt-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(420px, 1fr)); gap: 12px; align-items: start; }
.tt-ahead { display: flex; justify-content: space-between; align-items: baseline; gap: 8px; }
.tt-aticker { font-size: 20px; font-weight: 700; }
.tt-aprice { font-size: 16px; font-variant-numeric: tabular-nums; }
.tt-achange { font-size: 12px; color: var(--dim); }
.tt-pill { align-self: flex-start; border-radius: 12px; padding: 2px 10px; font-size: 12px; font-weight: 600; }
.tt-flag { font-size: 12px; line-height: 1.4; border-radius: 6px; padding: 6px 8px; border: 1px solid; }
.tt-f-red { border-color: color-mix(in srgb, var(--down) 45%, transparent); background: color-mix(in srgb, var(--down) 10%, transparent); }
.tt-f-yellow { border-color: color-mix(in srgb, var(--poc) 45%, transparent); background: color-mix(in srgb, var(--poc) 10%, transparent); }
.tt-f-green { border-color: color-mix(in srgb, var(--up) 45%, transparent); background: color-mix(in srgb, var(--up) 10%, transparent); }
.tt-f-blue { border-color: color-mix(in srgb, var(--accent) 45%, transparent); background: color-mix(in srgb, var(--accent) 10%, transparent); }
.tt-f-none { border-color: var(--line); color: var(--dim); }
.tt-metrics { width: 100%; border-collapse: collapse; font-size: 12px; }
.tt-metrics td { padding: 2px 0; }
.tt-metrics td:last-child { text-align: right; font-variant-numeric: tabular-nums; }
.tt-hot { color: var(--poc); font-weight: 600; }
body.mobile .tt-page { padding: 10px 10px 40px; }
body.mobile .tt-grid { grid-template-columns: 1fr; }
body.mobile .tt-chip { padding: 8px 14px; font-size: 14px; }
body.mobile .tt-primary, body.mobile .tt-btn { min-height: 42px; }
body.mobile .tt-primary { flex: 1 1 100%; justify-content: center; }
body.mobile .tt-box { font-size: 16px; }
`;

let installed = false;

export function installToolStyle(): void {
  if (installed) return;
  installed = true;
  const style = document.createElement('style');
  style.textContent = CSS;
  document.head.append(style);
}
