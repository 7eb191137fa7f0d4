// The on-chain views' style rules, added to the page once.
const CSS = `
.oc-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(290px, 1fr)); gap: 8px; padding: 8px; }
.oc-one .oc-grid { grid-template-columns: 1fr; }
.oc-card { border: 1px solid var(--line); border-radius: 6px; padding: 7px 9px; background: var(--bg); display: flex; flex-direction: column; gap: 4px; cursor: pointer; min-width: 0; font-size: 12px; }
.oc-card.medium { border-color: #f0c05a; }
.oc-card.high { border-color: var(--sev-high); background: color-mix(in srgb, var(--sev-high) 8%, var(--bg)); box-shadow: 0 0 8px color-mix(in srgb, var(--sev-high) 45%, transparent); }
.oc-card.fresh { animation: oc-flash 2.4s ease-out; }
@keyframes oc-flash { 0% { background: color-mix(in srgb, var(--fg) 18%, var(--bg)); } 100% { } }
.oc-top { display: flex; align-items: center; gap: 8px; min-width: 0; }
.oc-kind { font-weight: 700; letter-spacing: 0.03em; color: #62d2f0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }
.oc-kind.k-deposit, .oc-kind.k-mint { color: #f0646e; }
.oc-kind.k-withdrawal, .oc-kind.k-burn { color: #5ee39a; }
.oc-kind.k-to_cold { color: #f5c451; }
.oc-kind.k-to_hot { color: #f08a4b; }
.oc-kind.k-contract, .oc-kind.k-internal, .oc-kind.k-ex_to_ex { color: var(--dim); }
.oc-size { color: var(--dim); overflow-wrap: anywhere; }
.oc-usd { font-weight: 700; color: #f0c05a; }
.oc-path { display: flex; flex-wrap: wrap; align-items: center; gap: 3px; min-width: 0; }
.oc-side { font-family: var(--mono); cursor: pointer; overflow-wrap: anywhere; }
.oc-side:hover { text-decoration: underline; }
.oc-tier { font-size: 10px; border-radius: 3px; padding: 0 3px; margin-left: 4px; border: 1px solid currentColor; }
.oc-tier.hot { color: #f08a4b; }
.oc-tier.cold { color: #6fb6ff; }
.oc-chain { color: var(--dim); }
.oc-foot { display: flex; align-items: center; gap: 4px; color: var(--dim); font-size: 11px; }
.oc-sev { font-weight: 600; }
.oc-dir.bullish { color: var(--up); }
.oc-dir.bearish { color: var(--down); }
.oc-age { margin-left: auto; }
.oc-chips { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; padding: 6px 8px 0; }
.oc-chips select { max-width: 140px; }
.oc-gap { flex: 1; }
.oc-pill { font-size: 11px; color: var(--dim); border: 1px solid var(--line); border-radius: 10px; padding: 1px 7px; white-space: nowrap; max-width: 46vw; overflow: hidden; text-overflow: ellipsis; }
.oc-pill.on { color: var(--up); border-color: var(--up); }
.oc-empty { padding: 14px 10px; color: var(--dim); }
.oc-pop { display: flex; flex-direction: column; gap: 4px; min-width: 260px; max-width: 360px; }
.oc-pop label { display: flex; gap: 6px; align-items: flex-start; }
.oc-dialog { display: flex; flex-direction: column; gap: 8px; max-height: 70vh; overflow: auto; }
.oc-dialog .form-row { display: flex; justify-content: space-between; gap: 10px; align-items: center; }
.oc-dialog input[type=number] { width: 110px; }
.oc-dialog input[type=text], .oc-dialog input[type=password] { width: 240px; max-width: 55vw; }
.oc-dialog textarea { width: 100%; box-sizing: border-box; font-family: var(--mono); }
.oc-status { display: flex; gap: 6px; align-items: baseline; font-size: 12px; overflow-wrap: anywhere; }
.oc-status .ow-dot { flex: none; }
.oc-status .ow-dot.on { background: var(--up); }
.oc-sect { font-weight: 600; margin-top: 6px; }
.oc-note { color: var(--dim); font-size: 12px; margin: 0; }
.oc-save-note { color: var(--down); font-size: 12px; margin: 0; overflow-wrap: anywhere; }
.oc-save-note[hidden] { display: none; }
.oc-panel { display: flex; flex-direction: column; height: 100%; min-height: 0; }
.oc-sub { padding: 6px 8px 0; color: var(--dim); font-size: 12px; }
.oc-panel .oc-list { flex: 1; overflow: auto; min-height: 0; }
`;

let installed = false;
export function installOnchainStyle(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const style = document.createElement('style');
  style.textContent = CSS;
  document.head.appendChild(style);
}
