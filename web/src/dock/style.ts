// The dock widgets' own rules, added to the page once. Colours come from the palette's variables.
const CSS = `
.dw { display: flex; flex-direction: column; height: 100%; min-height: 0; overflow: hidden; font-size: 12px; }
.dock-phone > .dw { flex: 1 1 auto; }
.dw .up { color: var(--up); }
.dw .down { color: var(--down); }
.dw .alert { color: var(--alert); }
.dw-bar { display: flex; align-items: center; gap: 4px; padding: 4px 6px; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.dw-bar .icon-btn.on { color: var(--accent); background: var(--bg3); }
.dw-scroll { flex: 1 1 auto; min-height: 0; overflow: auto; }
.dw-dot { display: inline-block; width: 7px; height: 7px; border-radius: 50%; flex: 0 0 auto; }
.dw-mono { font-family: var(--mono); font-variant-numeric: tabular-nums; }
.dw-msg { padding: 10px; color: var(--dim); }
.dw-msg.down { color: var(--down); }

.wl-grid { display: grid; align-items: center; column-gap: 6px; padding: 0 6px; }
.wl-head { position: sticky; top: 0; z-index: 1; background: var(--bg2); color: var(--dim); font-size: 11px; height: 24px; border-bottom: 1px solid var(--line); }
.wl-head > span { display: inline-flex; align-items: center; gap: 2px; cursor: pointer; user-select: none; white-space: nowrap; }
.wl-head > span.r { justify-content: flex-end; }
.wl-head > span.on { color: var(--text); }
.wl-row { min-height: 30px; cursor: pointer; border-bottom: 1px solid color-mix(in srgb, var(--line) 50%, transparent); }
.wl-row:hover { background: var(--bg3); }
.wl-row.on { background: color-mix(in srgb, var(--accent) 14%, transparent); }
.wl-sym { display: flex; align-items: center; gap: 6px; min-width: 0; }
.wl-name { display: flex; flex-direction: column; min-width: 0; line-height: 1.15; }
.wl-name b { font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.wl-name small { color: var(--dim); font-size: 10px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.wl-cell { text-align: right; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.wl-cell.dimmed { color: var(--dim); }
.wl-x { padding: 2px; opacity: 0.5; }
.wl-row:hover .wl-x { opacity: 1; }
.wl-health { flex: 0 0 auto; border-top: 1px solid var(--line); padding: 6px; font-size: 11px; }
.wl-health:empty { display: none; }
.wl-health h4 { margin: 0 0 4px; font-size: 11px; font-weight: 600; color: var(--dim); }
.wl-hl { display: grid; grid-template-columns: minmax(70px, 1fr) 1fr 1fr; align-items: center; gap: 6px; height: 19px; }
.wl-hv { display: flex; align-items: center; gap: 4px; min-width: 0; }
.wl-chip { font-size: 9px; font-weight: 700; padding: 0 4px; border-radius: 3px; background: var(--down); color: #fff; letter-spacing: 0.03em; }
.wl-hc { display: flex; align-items: center; gap: 4px; white-space: nowrap; overflow: hidden; }
.wl-menu-item { display: flex; align-items: center; gap: 8px; padding: 5px 8px; border-radius: 4px; cursor: pointer; white-space: nowrap; min-width: 150px; }
.wl-menu-item:hover { background: var(--bg3); }
.wl-menu-item .ck { width: 14px; display: inline-flex; }
.wl-menu-item.off { color: var(--dim); opacity: 0.55; cursor: not-allowed; }
.wl-menu-item.off:hover { background: transparent; }
.wl-menu hr { border: 0; border-top: 1px solid var(--line); margin: 4px 0; }
.hm { position: relative; flex: 1 1 auto; min-height: 0; overflow: hidden; }
.hm-tile { position: absolute; display: flex; flex-direction: column; align-items: center; justify-content: center; overflow: hidden; border-radius: 2px; cursor: pointer; color: #fff; text-shadow: 0 1px 2px rgba(0, 0, 0, 0.45); line-height: 1.15; }
.hm-tile.on { outline: 2px solid var(--text); outline-offset: -2px; }
.hm-tile b { font-weight: 700; white-space: nowrap; }
.hm-tile span { font-size: 11px; opacity: 0.9; }
.hm-x { position: absolute; right: 1px; top: 1px; padding: 1px; color: #fff; opacity: 0.6; }
.hm-x:hover { opacity: 1; background: rgba(0, 0, 0, 0.25); }
.hm-tip { position: fixed; z-index: 960; pointer-events: none; padding: 6px 8px; border: 1px solid var(--line); border-radius: 5px; background: var(--bg2); box-shadow: 0 8px 20px rgba(0, 0, 0, 0.4); font-size: 11px; line-height: 1.5; white-space: nowrap; }

.md-upd { padding: 4px 8px; color: var(--dim); font-size: 11px; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.md-body { padding: 8px; }
.md-score { display: flex; align-items: baseline; gap: 8px; }
.md-score .n { font-size: 26px; font-weight: 700; font-family: var(--mono); }
.md-score .l { font-weight: 600; }
.md-score button { margin-left: auto; display: inline-flex; align-items: center; gap: 2px; border: 0; background: transparent; color: var(--dim); cursor: pointer; font-size: 11px; }
.md-ramp { position: relative; height: 6px; border-radius: 3px; margin: 6px 0 8px; background: linear-gradient(90deg, #2ebd85, #f0b90b, #f6465d); }
.md-mark { position: absolute; top: -2px; width: 2px; height: 10px; background: #fff; border-radius: 1px; }
.md-comp { display: flex; gap: 6px; padding: 1px 0; font-size: 11px; }
.md-comp .w { color: var(--dim); }
.md-comp .s { margin-left: auto; font-family: var(--mono); }
.md-h { margin: 10px 0 4px; font-size: 11px; font-weight: 600; color: var(--dim); text-transform: uppercase; letter-spacing: 0.05em; }
.md-nar { padding: 3px 6px; margin: 3px 0; border-left: 3px solid var(--line); line-height: 1.35; }
.md-nar.up { border-left-color: var(--up); color: var(--text); }
.md-nar.down { border-left-color: var(--down); color: var(--text); }
.md-nar.alert { border-left-color: var(--alert); color: var(--text); }
.md-class { margin: 8px 0; padding: 6px; border-radius: 4px; background: var(--bg3); color: var(--dim); line-height: 1.35; }
.md-row { display: flex; align-items: center; gap: 6px; padding: 2px 0; border-bottom: 1px solid color-mix(in srgb, var(--line) 50%, transparent); }
.md-row .k { color: var(--dim); flex: 1 1 auto; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.md-row .v { font-family: var(--mono); white-space: nowrap; }
.md-tag { font-size: 9px; font-weight: 700; padding: 0 4px; border-radius: 3px; flex: 0 0 auto; width: 52px; text-align: center; }
.md-tag.EXACT { background: color-mix(in srgb, var(--up) 22%, transparent); color: var(--up); }
.md-tag.DERIVED { background: color-mix(in srgb, var(--accent) 22%, transparent); color: var(--accent); }
.md-tag.APPROX { background: color-mix(in srgb, var(--alert) 22%, transparent); color: var(--alert); }
.md-warn { margin-top: 8px; color: var(--alert); font-size: 11px; line-height: 1.35; }

.fs-grid { display: grid; grid-template-columns: minmax(72px, 1.3fr) 32px minmax(72px, 1.4fr) minmax(50px, 1fr) 28px 16px 24px; column-gap: 5px; align-items: center; padding: 0 6px; font-size: 11px; min-width: 330px; }
.fs-head { position: sticky; top: 0; background: var(--bg2); color: var(--dim); font-size: 11px; height: 24px; border-bottom: 1px solid var(--line); }
.fs-head > span { cursor: pointer; user-select: none; white-space: nowrap; }
.fs-row { cursor: pointer; min-height: 22px; }
.fs-row:hover { background: var(--bg3); }
.fs-row.faded { opacity: 0.7; }
.fs-row > span { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.fs-badges { grid-column: 1 / -1; color: var(--dim); font-size: 10px; padding-bottom: 3px; }
.fs-r { text-align: right; }

.tp-bar { display: flex; height: 4px; margin: 0 6px; border-radius: 2px; overflow: hidden; flex: 0 0 auto; }
.tp-bar .b { background: var(--up); }
.tp-bar .s { background: var(--down); }
.tp-ctr { padding: 2px 6px 3px; font-size: 10px; color: var(--dim); font-family: var(--mono); white-space: pre; flex: 0 0 auto; }
.tp-grid { display: grid; grid-template-columns: 62px 1fr 0.8fr 20px; column-gap: 6px; padding: 0 6px; align-items: center; }
.tp-head { color: var(--dim); font-size: 11px; height: 20px; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.tp-head > span:not(:first-child), .tp-row > span:not(:first-child) { text-align: right; }
.tp-row { height: 18px; font-family: var(--mono); font-size: 11px; font-variant-numeric: tabular-nums; }
.tp-row[hidden] { display: none; }
.tp-row.up { color: var(--up); }
.tp-row.down { color: var(--down); }
.tp-row.big { font-weight: 700; background: color-mix(in srgb, currentColor 10%, transparent); }
.tp-row .t { color: var(--dim); }
.tp-row .v { color: var(--dim); }

.dm-info { margin-left: auto; color: var(--dim); font-size: 11px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.dm-grid { display: grid; grid-template-columns: 1fr 1fr 1fr; column-gap: 6px; padding: 0 6px; align-items: center; }
.dm-head { color: var(--dim); font-size: 11px; height: 20px; border-bottom: 1px solid var(--line); flex: 0 0 auto; }
.dm-head > span:nth-child(2) { text-align: center; }
.dm-head > span:nth-child(3) { text-align: right; }
.dm-body { flex: 1 1 auto; min-height: 0; overflow: hidden; }
.dm-row { position: relative; height: 22px; font-family: var(--mono); font-size: 11px; font-variant-numeric: tabular-nums; }
.dm-row > span:not(.dm-fill) { position: relative; z-index: 1; }
.dm-row .p { text-align: center; }
.dm-row .qa { text-align: right; }
.dm-fill { position: absolute; top: 2px; bottom: 2px; z-index: 0; border-radius: 1px; }
.dm-row.ask .dm-fill { right: 0; background: color-mix(in srgb, var(--down) 22%, transparent); }
.dm-row.bid .dm-fill { left: 0; background: color-mix(in srgb, var(--up) 22%, transparent); }
.dm-row.ask .p { color: var(--down); }
.dm-row.bid .p { color: var(--up); }
.dm-mid { height: 24px; display: flex; align-items: center; justify-content: center; gap: 2px; border-top: 1px solid var(--line); border-bottom: 1px solid var(--line); font-family: var(--mono); font-size: 11px; white-space: pre; }
.dm-mid .dim { font-weight: 400; }
`;

let added = false;

export function ensureDockStyles(): void {
  if (added || typeof document === 'undefined') return;
  added = true;
  const style = document.createElement('style');
  style.dataset['owner'] = 'dock-widgets';
  style.textContent = CSS;
  document.head.appendChild(style);
}
