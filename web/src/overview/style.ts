// The Overview's own style rules, added to the page once. Colours come from the palette's variables
// like the rest of the page.
const CSS = `
.ovb-page, .ovf-page { height: 100%; overflow: auto; padding: 12px 14px; box-sizing: border-box; display: flex; flex-direction: column; gap: 10px; }
.ovf-page { padding: 0; }
.ovf-dock { flex: 1; min-height: 0; position: relative; }
/* The dock's own display: flex would outrank the hidden attribute and keep the hidden dock's space on a phone. */
.ovf-dock[hidden] { display: none; }
.ovf-stack { display: flex; flex-direction: column; gap: 12px; padding: 8px; }
.ovb-top { display: flex; align-items: center; gap: 8px; }
.ovb-word { font-size: 16px; font-weight: 600; }
.ow-spacer { flex: 1; }
.ovb-searchbar { display: flex; align-items: center; gap: 12px; flex-wrap: wrap; }
.ovb-searchbox { display: flex; align-items: center; gap: 6px; border: 1px solid var(--line); border-radius: 6px; padding: 3px 6px; background: var(--bg); }
.ovb-search { border: none; background: transparent; color: var(--fg); outline: none; width: 180px; font-family: var(--mono); }
.ovb-moving { display: flex; align-items: center; gap: 6px; flex-wrap: wrap; }
.ovb-moving-label { color: var(--dim); font-size: 11px; text-transform: uppercase; letter-spacing: 0.04em; }
.ovb-chip { display: inline-flex; gap: 6px; align-items: center; border: 1px solid var(--line); border-radius: 12px; padding: 2px 9px; background: var(--panel); color: var(--fg); cursor: pointer; font-size: 12px; }
.ovb-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(380px, 1fr)); gap: 12px; align-items: start; }
body.mobile .ovb-grid { grid-template-columns: 1fr; }
.ovb-card { border: 1px solid var(--line); border-radius: 8px; background: var(--panel); display: flex; flex-direction: column; min-width: 0; overflow: hidden; }
.ovb-wide { grid-column: 1 / -1; }
.ovb-wide .ovb-body { height: 520px; }
.ovb-title { display: flex; flex-wrap: wrap; align-items: center; gap: 4px 6px; padding: 6px 8px; border-bottom: 1px solid var(--line); cursor: pointer; min-width: 0; }
.ovb-title .ow-head { flex: 0 1 auto; padding: 0; border: none; min-width: 0; }
.ovb-title .ow-head .ow-label { display: none; }
.ovb-name { font-weight: 600; white-space: nowrap; }
.ovb-open { display: inline-flex; align-items: center; gap: 3px; color: var(--dim); font-size: 11px; }
.ovb-body { max-height: 420px; overflow: auto; }
.ovb-foot { border: none; border-top: 1px solid var(--line); background: transparent; color: var(--accent, var(--fg)); padding: 6px 8px; text-align: left; cursor: pointer; font-size: 12px; }
.ovb-none { padding: 20px; }
.ow-card { display: flex; flex-direction: column; min-height: 0; }
.ow-head { display: flex; align-items: center; gap: 6px; padding: 6px 8px; }
.ow-label { font-weight: 600; }
.ow-live { display: inline-flex; align-items: center; gap: 4px; font-size: 11px; color: var(--dim); white-space: nowrap; }
.ow-dot { width: 7px; height: 7px; border-radius: 50%; background: var(--dim); display: inline-block; }
.ow-live.on { color: var(--up); }
.ow-live.on .ow-dot { background: var(--up); }
.ow-live.fl-hot { color: var(--down); }
.ow-live.fl-hot .ow-dot { background: var(--down); }
.ow-chips { display: flex; gap: 4px; flex-wrap: wrap; padding: 6px 8px; }
.ow-chip { border: 1px solid var(--line); border-radius: 10px; padding: 1px 8px; background: transparent; color: var(--dim); cursor: pointer; font-size: 11px; }
.ow-chip.on { color: var(--fg); border-color: var(--fg); }
.ow-list { display: flex; flex-direction: column; }
.ow-row { display: flex; align-items: center; gap: 8px; padding: 4px 8px; border-top: 1px solid var(--line); cursor: pointer; font-size: 12px; }
.ow-row:hover { background: var(--bg); }
.ow-row.fresh { animation: ow-flash 2.4s ease-out; }
@keyframes ow-flash { from { background: rgba(255, 200, 0, 0.25); } to { background: transparent; } }
.ow-mrow > .ow-coin { flex: 1; }
.ow-price, .ow-vol, .ow-val, .ow-time { font-family: var(--mono); white-space: nowrap; }
.ow-price, .ow-vol { color: var(--dim); min-width: 70px; text-align: right; }
.ow-val { min-width: 90px; text-align: right; }
.ow-time { color: var(--dim); }
.ow-desc { flex: 1; }
.ow-coin { font-weight: 600; font-family: var(--mono); cursor: pointer; }
.ow-coin.on-coin { border: 1px solid var(--line); border-radius: 4px; padding: 0 4px; font-size: 11px; }
.ow-empty { color: var(--dim); padding: 12px 8px; font-size: 12px; }
.ow-accent { color: var(--accent, #e0a526); }
.tl-up { color: var(--up); }
.tl-down { color: var(--down); }
.ow-pop { display: flex; flex-direction: column; gap: 8px; min-width: 220px; max-width: 320px; }
.ow-note { color: var(--dim); font-size: 12px; margin: 0 0 8px; }
/* A check box with its text and status on one line, the box first rather than in the label column;
   the text wraps beside the box. */
.form-row.ow-check { display: flex; align-items: center; gap: 8px; }
.form-row.ow-check > span { min-width: 0; }
.form-row.ow-check > .nw-badge { flex-shrink: 0; white-space: nowrap; }
.ow-wide-btn { width: 100%; }
.ow-small { font-size: 11px; padding: 1px 6px; }
.fl-top { display: flex; align-items: center; gap: 12px; padding: 6px 8px; }
.fl-gauge { flex: 1; }
.fl-num { font-size: 22px; font-weight: 600; font-family: var(--mono); }
.fl-num.neg { color: var(--down); }
.fl-num.hot { color: var(--down); }
.fl-sub { color: var(--dim); font-size: 11px; }
.fl-meter { width: 120px; height: 8px; border-radius: 4px; background: var(--bg); border: 1px solid var(--line); overflow: hidden; }
.fl-fill { height: 100%; background: var(--dim); }
.fl-fill.hot { background: var(--down); }
.fl-banner { padding: 6px 8px; color: var(--down); font-size: 12px; }
.fl-banner[hidden] { display: none; }
.fl-signal.open { font-weight: 500; }
.fl-closed, .fl-left, .fl-rsi { color: var(--dim); }
.nw-item { flex-direction: column; align-items: stretch; gap: 2px; }
.nw-item.tagged .nw-title { font-weight: 600; }
.nw-meta { display: flex; gap: 6px; align-items: center; color: var(--dim); font-size: 11px; }
.nw-tag { font-weight: 700; font-size: 10px; }
.nw-tag.listing { color: var(--up); }
.nw-tag.delisting { color: var(--down); }
.nw-badge, .nw-dot { color: var(--dim); font-size: 11px; }
.nw-badge.ok, .nw-dot.ok { color: var(--up); }
.nw-chrow { display: flex; align-items: center; gap: 6px; }
.nw-msg.ok { color: var(--up); font-size: 12px; }
.nw-msg.err { color: var(--down); font-size: 12px; }
.ow-row-btns { display: flex; gap: 6px; }
`;

let installed = false;

export function installStyle(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const style = document.createElement('style');
  style.dataset['module'] = 'overview';
  style.textContent = CSS;
  document.head.appendChild(style);
}
