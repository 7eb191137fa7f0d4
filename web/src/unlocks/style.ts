// The unlock cards' and dialog's style rules, added to the page once.
const CSS = `
.ud { display: flex; flex-direction: column; gap: 10px; }
.ud-top { border: 1px solid var(--line); border-radius: 8px; padding: 8px 10px; }
.ud-step { font-size: 12.5px; line-height: 2.1; }
.ud-step button { margin-left: 8px; }
.ud-step code { font-family: var(--mono); color: #62d2f0; }
.ud-run, .ud-tge, .ud-add, .ud-btns, .ud-head { display: flex; align-items: center; gap: 8px; flex-wrap: wrap; }
.ud-add input { flex: 1; min-width: 0; }
.ud-list { display: flex; flex-direction: column; gap: 8px; max-height: 56vh; overflow-y: auto; }
body.mobile .ud-list { max-height: none; }
.ud-card { border: 1px solid var(--line); border-radius: 8px; padding: 8px 10px; font-size: 12.5px; display: flex; flex-direction: column; gap: 6px; }
.ud-card.ok { border-color: color-mix(in srgb, var(--line), #5ee39a 45%); }
.ud-g { display: grid; grid-template-columns: minmax(90px, 1.1fr) 120px 64px 2.2fr; gap: 2px 8px; align-items: baseline; }
.ud-cat { color: var(--dim); }
.ud-share { font-family: var(--mono); text-align: right; }
.ud-q { grid-column: 1 / -1; color: var(--dim); font-style: italic; font-size: 11.5px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
body.mobile .ud-g { grid-template-columns: 1fr auto; }
body.mobile .ud-cat { grid-column: 1; grid-row: 2; }
body.mobile .ud-how { grid-column: 1 / -1; }
.ud-up { display: grid; grid-template-columns: 100px 70px 120px 110px 1fr; gap: 8px; font-family: var(--mono); }
.ud-to { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
body.mobile .ud-up { grid-template-columns: 100px 70px 1fr; }
body.mobile .ud-up > :nth-child(3), body.mobile .ud-up > :nth-child(5) { display: none; }
.ud-note, .ud-meta { color: var(--dim); font-size: 12px; }
.ud-urls { display: flex; flex-wrap: wrap; gap: 6px; }
.ud-url { color: var(--dim); font-size: 11.5px; word-break: break-all; }
.ul-cardlist { min-height: 0; }
.ul-status { display: inline-flex; }
.ul-searchrow { display: flex; align-items: center; gap: 6px; margin: 0 8px 4px; border: 1px solid var(--line); border-radius: 6px; padding: 2px 6px; background: var(--bg); color: var(--dim); }
.ul-search { flex: 1; border: none; background: transparent; color: var(--fg); outline: none; font-size: 12px; }
.ul-summary { padding: 0 8px 4px; color: var(--dim); font-size: 11px; min-height: 14px; }
.ul-list { display: flex; flex-direction: column; }
.ul-day { display: flex; justify-content: space-between; padding: 5px 8px 3px; font-size: 11px; font-weight: 600; color: var(--dim); text-transform: uppercase; letter-spacing: 0.03em; border-top: 1px solid var(--line); }
.ul-day-usd { font-family: var(--mono); }
.ul-card { display: grid; grid-template-columns: minmax(120px, 1.4fr) 0.9fr 0.9fr 0.8fr 1.6fr auto; gap: 8px; align-items: center; padding: 5px 8px; border-top: 1px solid var(--line); font-size: 12px; cursor: pointer; }
.ul-card:hover { background: var(--bg); }
.ul-card.big { box-shadow: inset 3px 0 0 var(--accent, var(--up)); }
body.mobile .ul-card { grid-template-columns: 1fr 1fr; }
.ul-who { min-width: 0; }
.ul-coinline { display: flex; align-items: center; gap: 5px; }
.ul-icon { width: 20px; height: 20px; border-radius: 50%; background: var(--bg); color: var(--dim); display: inline-flex; align-items: center; justify-content: center; font-size: 10px; font-weight: 700; overflow: hidden; flex: none; }
.ul-icon img { width: 20px; height: 20px; }
.ul-coin { font-weight: 600; }
.ul-unlisted { color: var(--dim); }
.ul-name { color: var(--dim); font-size: 11px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.ul-mine { margin-left: 5px; border: 1px solid var(--line); border-radius: 8px; padding: 0 5px; font-size: 10px; color: var(--fg); }
.ul-docs { cursor: pointer; }
.ul-whenbox, .ul-value, .ul-share { display: flex; flex-direction: column; font-family: var(--mono); white-space: nowrap; }
.ul-whenbox span:not(.ul-when), .ul-value span, .ul-share span { color: var(--dim); font-size: 10px; }
.ul-p-hi { color: var(--down); }
.ul-p-mid { color: var(--warn, #d9a400); }
.ul-recips { display: flex; flex-wrap: wrap; gap: 3px; align-items: center; min-width: 0; }
.ul-chip { border: 1px solid var(--line); border-radius: 8px; padding: 0 6px; font-size: 10px; white-space: nowrap; max-width: 160px; overflow: hidden; text-overflow: ellipsis; }
.ul-chip.ins { border-color: var(--down); color: var(--down); }
.ul-ti { font-size: 10px; color: var(--down); white-space: nowrap; }
.ul-past { white-space: nowrap; }
.ul-foot { padding: 8px; color: var(--dim); font-size: 10px; border-top: 1px solid var(--line); }
.mu-note { color: var(--dim); font-size: 12px; margin: 0 0 8px; }
.mu-grid { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); gap: 6px; }
.mu-grid > *, .mu-recip > input, .mu-recip > select { min-width: 0; width: 100%; box-sizing: border-box; }
.mu-eyebrow { margin: 10px 0 4px; font-size: 11px; text-transform: uppercase; letter-spacing: 0.04em; color: var(--dim); }
.mu-recips { display: flex; flex-direction: column; gap: 4px; }
.mu-recip { display: grid; grid-template-columns: minmax(0, 1.4fr) minmax(0, 1fr) 80px auto; gap: 4px; align-items: center; }
/* On a phone the recipient's name takes its own line, so the share and the remove button stay on screen. */
body.mobile .mu-recip { grid-template-columns: minmax(0, 1fr) 80px auto; }
body.mobile .mu-recip > :first-child { grid-column: 1 / -1; }
.mu-buttons { display: flex; gap: 6px; margin-top: 8px; justify-content: flex-end; }
.mu-msg { min-height: 16px; margin-top: 6px; font-size: 12px; }
.mu-msg.ok { color: var(--up); }
.mu-msg.err { color: var(--down); }
.mu-list { display: flex; flex-direction: column; gap: 3px; }
.mu-item { display: flex; align-items: center; gap: 10px; font-size: 12px; }
.mu-item.past { opacity: 0.6; }
.uh-card { height: 100%; overflow: auto; padding: 10px 14px 24px; box-sizing: border-box; }
.uh-searchrow { position: relative; display: flex; align-items: center; gap: 6px; max-width: 560px; border: 1px solid var(--line); border-radius: 6px; padding: 4px 8px; background: var(--bg); color: var(--dim); }
.uh-search { flex: 1; min-width: 0; border: none; background: transparent; color: var(--text); outline: none; font-size: 13px; }
.uh-drop { position: absolute; left: 0; right: 0; top: 100%; z-index: 20; display: flex; flex-direction: column; background: var(--bg2); border: 1px solid var(--line); border-top: none; border-radius: 0 0 6px 6px; max-height: 360px; overflow: auto; }
.uh-drop:empty { display: none; }
.uh-cand { display: flex; align-items: center; gap: 8px; padding: 5px 8px; border: none; background: transparent; color: var(--text); text-align: left; cursor: pointer; font-size: 12px; }
.uh-cand:hover { background: var(--line); }
.uh-cname { color: var(--dim); flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.uh-cnext { color: var(--dim); font-family: var(--mono); font-size: 11px; white-space: nowrap; }
.uh-none { padding: 6px 8px; color: var(--dim); font-size: 12px; }
.uh-body { margin-top: 10px; }
.uh-chips { display: flex; flex-wrap: wrap; gap: 6px; }
.uh-title { display: flex; align-items: center; gap: 8px; margin: 2px 0 6px; font-size: 18px; }
.uh-lead { margin: 0 0 10px; line-height: 1.5; max-width: 900px; }
.uh-buttons { display: flex; flex-wrap: wrap; gap: 8px; margin-bottom: 12px; }
.uh-box { border: 1px solid var(--line); border-radius: 8px; padding: 10px 12px; margin-bottom: 12px; }
.uh-box h3 { margin: 0 0 8px; font-size: 13px; }
.uh-note { color: var(--dim); font-size: 12px; line-height: 1.45; margin: 6px 0 0; }
.uh-tablewrap { overflow-x: auto; }
.uh-table { border-collapse: collapse; width: 100%; font-size: 12px; }
.uh-table th { text-align: left; color: var(--dim); font-weight: 500; padding: 3px 8px 3px 0; border-bottom: 1px solid var(--line); white-space: nowrap; }
.uh-table td { padding: 3px 8px 3px 0; border-bottom: 1px solid var(--line); }
.uh-num { font-family: var(--mono); white-space: nowrap; }
.uh-to { color: var(--dim); }
.uh-svg { display: block; max-width: 100%; }
.uh-paths .uh-svg { width: 100%; max-width: 820px; height: auto; }
.uh-svg text { font-family: var(--mono); }
.uh-grid { stroke: var(--line); stroke-width: 1; }
.uh-grid.zero { stroke: var(--dim); stroke-dasharray: 2 3; }
.uh-unlock { stroke: #f5c451; stroke-width: 1; stroke-dasharray: 4 3; }
.uh-now { stroke: var(--text); stroke-width: 1; stroke-dasharray: 4 3; }
.uh-ax { fill: var(--dim); font-size: 10px; }
.uh-plabel { fill: var(--text); font-size: 11px; }
.uh-plast { fill: var(--text); font-size: 11px; font-weight: 600; }
.uh-pbox { fill: none; stroke: var(--line); }
.uh-legend { display: flex; flex-wrap: wrap; gap: 4px 14px; margin-top: 6px; font-size: 12px; }
.uh-leg { display: inline-flex; align-items: center; gap: 5px; }
.uh-swatch { display: inline-block; width: 12px; height: 3px; border-radius: 2px; }
.uh-market { min-height: 60px; }
body.mobile .uh-card { padding: 8px; }
body.mobile .uh-table { font-size: 11px; }
body.mobile .uh-paths .uh-ax { font-size: 14px; }
`;

let installed = false;

export function installUnlockStyle(): void {
  if (installed) return;
  installed = true;
  const node = document.createElement('style');
  node.textContent = CSS;
  document.head.appendChild(node);
}
