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
.mu-grid { display: grid; grid-template-columns: 1fr 1fr; gap: 6px; }
.mu-eyebrow { margin: 10px 0 4px; font-size: 11px; text-transform: uppercase; letter-spacing: 0.04em; color: var(--dim); }
.mu-recips { display: flex; flex-direction: column; gap: 4px; }
.mu-recip { display: grid; grid-template-columns: 1.4fr 1fr 80px auto; gap: 4px; align-items: center; }
.mu-buttons { display: flex; gap: 6px; margin-top: 8px; justify-content: flex-end; }
.mu-msg { min-height: 16px; margin-top: 6px; font-size: 12px; }
.mu-msg.ok { color: var(--up); }
.mu-msg.err { color: var(--down); }
.mu-list { display: flex; flex-direction: column; gap: 3px; }
.mu-item { display: flex; align-items: center; gap: 10px; font-size: 12px; }
.mu-item.past { opacity: 0.6; }
`;

let installed = false;

export function installUnlockStyle(): void {
  if (installed) return;
  installed = true;
  const node = document.createElement('style');
  node.textContent = CSS;
  document.head.appendChild(node);
}
