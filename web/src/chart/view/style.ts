// The chart's own rules (chart view, top bar controls, symbol picker), added to the page once.
// Colours come from the palette's variables like the rest of the page.
const CSS = `
/* Panes never squeeze the price chart below its floor: past it they scroll. */
.cv { position: absolute; inset: 0; overflow-x: hidden; overflow-y: auto; scrollbar-width: thin; display: flex; flex-direction: column; }
.cv-main { position: relative; flex: 1 0 auto; min-height: max(60px, 40%); }
body.mobile .cv-main { min-height: max(60px, 50%); }
.cv-plot { position: absolute; inset: 0; }
.pn-split { flex: 0 0 5px; cursor: row-resize; background: var(--line); opacity: 0.6; touch-action: none; }
.pn-split:hover, .pn-split.drag { background: var(--accent); opacity: 1; }
.pn { position: relative; flex: 0 0 auto; overflow: hidden; }
.pn-plot { position: absolute; inset: 0; }
.pn-legend { position: absolute; left: 6px; top: 3px; z-index: 3; font-size: 11px; color: var(--dim); text-shadow: 0 0 3px var(--bg), 0 0 2px var(--bg); display: flex; flex-direction: column; gap: 1px; max-width: 70%; pointer-events: none; }
.pn-title { color: var(--text); white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.pn-title .down { color: var(--down); font-weight: 600; }
.pn-row { display: flex; align-items: center; gap: 4px; white-space: nowrap; pointer-events: auto; }
.pn-row.off .pn-name, .pn-row.off .pn-val { opacity: 0.45; }
.pn-head .pn-name { color: var(--text); font-weight: 600; }
.pn-sw { width: 10px; height: 3px; border-radius: 1px; flex: 0 0 auto; }
.pn-val { font-family: var(--mono); color: var(--text); min-width: 40px; }
.pn-btn { height: 16px; min-width: 16px; padding: 0 2px; display: inline-flex; align-items: center; justify-content: center; border: 0; background: transparent; color: var(--dim); cursor: pointer; border-radius: 3px; font-size: 10px; opacity: 0; }
.pn:hover .pn-btn, .pn-fold { opacity: 1; }
.pn-btn:hover { color: var(--text); background: var(--bg3); }
.sb { position: absolute; bottom: 30px; z-index: 4; display: flex; gap: 2px; opacity: 0.35; }
.pn .sb { bottom: 4px; }
.cv-main:hover .sb, .pn:hover .sb { opacity: 1; }
.sb-btn { width: 18px; height: 18px; padding: 0; font-size: 10px; font-weight: 700; border: 1px solid var(--line); border-radius: 3px; background: var(--bg2); color: var(--dim); cursor: pointer; }
.sb-btn.on { color: var(--accent); border-color: var(--accent); }
.sb-btn:disabled { opacity: 0.4; cursor: not-allowed; }
.cv-overlay { position: absolute; left: 0; top: 0; pointer-events: none; z-index: 2; }
.cv-msg { position: absolute; left: 50%; top: 40%; transform: translate(-50%, -50%); padding: 8px 14px; color: var(--dim); background: var(--bg2); border: 1px solid var(--line); border-radius: 4px; pointer-events: none; z-index: 3; max-width: 80%; overflow-wrap: anywhere; }
.cv-msg.down { color: var(--down); }
.cv-msg[hidden] { display: none; }
.cv-legend { position: absolute; left: 8px; top: 6px; z-index: 3; font-size: 11px; color: var(--dim); pointer-events: none; display: flex; flex-direction: column; gap: 1px; max-width: calc(100% - 90px); text-shadow: 0 0 3px var(--bg), 0 0 2px var(--bg); }
.cv-price { display: flex; gap: 8px; align-items: baseline; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.cv-price b { color: var(--text); }
.cv-time, .cv-vol, .cv-ohlc { font-family: var(--mono); }
.cv-ohlc.up { color: var(--up); }
.cv-ohlc.down { color: var(--down); }
.cv-inds { display: flex; flex-direction: column; gap: 1px; align-items: flex-start; max-width: 100%; }
.cv-inds .pn-row { pointer-events: auto; max-width: 100%; }
/* A row too long for the legend shortens its value, never its name or buttons. */
.cv-inds .pn-name, .cv-inds .pn-btn { flex: 0 0 auto; }
.cv-inds .pn-val { min-width: 0; overflow: hidden; text-overflow: ellipsis; }
/* On a phone the rows take three lines and scroll, leaving the plot below them to the studies. */
body.mobile .cv-inds { max-height: calc(3 * 16px + 2px); overflow-y: auto; overscroll-behavior: contain; scrollbar-width: none; pointer-events: auto; }
.cv-main:hover .cv-inds .pn-btn, .cv-fold { opacity: 1; }
/* Legend rows stand on a translucent backing of the chart's background: the cells and lines under them never mix with their text. */
.cv-price, .cv-inds .pn-row, .cv-fold, .pn-legend .pn-title, .pn-legend .pn-row { background: color-mix(in srgb, var(--bg) 78%, transparent); border-radius: 3px; padding: 0 4px; width: fit-content; max-width: 100%; box-sizing: border-box; }
.cv-fold { pointer-events: auto; padding: 0 4px; }
/* A phone's legend folds to one line: the top bar above names the symbol and timeframe, so the
   price row keeps the close and change, and the folded indicators' button stands beside it. */
body.mobile .cv-legend { max-width: calc(100% - 70px); }
body.mobile .cv-price > b, body.mobile .cv-time, body.mobile .cv-ohl, body.mobile .cv-vol, body.mobile .cv-src { display: none; }
body.mobile .cv-legend.folded { flex-direction: row; align-items: baseline; gap: 6px; }
body.mobile .cv-legend.folded .cv-price { flex: 0 1 auto; min-width: 0; }
body.mobile .cv-legend.folded .cv-inds { flex: 0 0 auto; }
body.mobile .cv-fold-verb { display: none; }
.cv-countdown { position: absolute; z-index: 4; display: flex; flex-direction: column; align-items: center; justify-content: center; padding: 1px 0; font: 600 11px/1.15 var(--mono); border-radius: 2px; pointer-events: none; }
.cv-countdown .cd-left { font-weight: 500; font-size: 10px; }
.cv-countdown[hidden] { display: none; }
.cv-main.hover-ind canvas { cursor: pointer !important; }
.cv-main.picking, .cv-main.picking canvas { cursor: crosshair !important; }
.cv-pick { position: absolute; left: 50%; top: 34px; transform: translateX(-50%); z-index: 6; padding: 6px 12px; border: 1px solid var(--accent); border-radius: 4px; background: var(--bg2); color: var(--text); font-size: 12px; cursor: pointer; white-space: nowrap; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.4); }
body.mobile .cv-pick { white-space: normal; max-width: 90%; text-align: center; }
.ind-toolbar { position: absolute; right: 96px; top: 6px; z-index: 6; display: flex; gap: 2px; align-items: center; padding: 3px; border: 1px solid var(--line); border-radius: 5px; background: var(--bg2); box-shadow: 0 4px 16px rgba(0, 0, 0, 0.4); }
.ind-toolbar .icon-btn.on { color: var(--accent); }
.ind-w { width: 24px; height: 24px; padding: 0; display: inline-flex; align-items: center; justify-content: center; }
.ind-w.on { border-color: var(--accent); }
.ind-w-line { display: block; width: 14px; background: var(--text); border-radius: 1px; }
.ind-handle { position: absolute; z-index: 5; width: 14px; height: 14px; margin: -7px 0 0 -7px; border: 2px solid var(--accent); border-radius: 50%; background: var(--bg); cursor: ew-resize; touch-action: none; }
.ind-handle.drag { background: var(--accent); }
.ind-handle[hidden] { display: none; }
.backdrop:has(.ind-dlg) { align-items: flex-start; padding-top: 6vh; }
body.mobile .backdrop:has(.ind-dlg) { padding-top: 0; }
.ind-dlg { display: flex; gap: 12px; height: min(520px, 70vh); }
.ind-nav { display: flex; flex-direction: column; gap: 4px; flex: 0 0 120px; }
.ind-nav-btn { display: flex; gap: 6px; align-items: center; height: 28px; padding: 0 8px; border: 1px solid transparent; border-radius: 4px; background: transparent; color: var(--dim); cursor: pointer; text-align: left; }
.ind-nav-btn.on { color: var(--text); background: var(--bg3); border-color: var(--line); }
.ind-main { display: flex; flex-direction: column; gap: 8px; flex: 1; min-width: 0; }
.ind-search { height: 30px; }
.ind-list { flex: 1; overflow-y: auto; }
.ind-group { padding: 8px 6px 3px; color: var(--dim); font-size: 10px; text-transform: uppercase; letter-spacing: 0.06em; }
.ind-row { display: flex; align-items: center; gap: 8px; height: 30px; padding: 0 4px 0 8px; border-radius: 4px; cursor: pointer; }
.ind-row:hover, .ind-row:focus { background: var(--bg3); outline: none; }
.ind-name { flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.ind-on { font-size: 10px; color: var(--accent); }
.ind-star { color: var(--dim); }
.ind-star.on { color: var(--poc); }
.ind-star.on svg { fill: var(--poc); }
.ind-empty { padding: 24px 8px; color: var(--dim); text-align: center; }
body.mobile .ind-dlg { flex-direction: column; height: auto; flex: 1; }
body.mobile .ind-nav { flex-direction: row; flex: 0 0 auto; }
body.mobile .ind-list { max-height: none; }
.cv-xline { position: absolute; top: 0; bottom: 26px; width: 0; border-left: 1px dashed var(--dim); opacity: 0.6; pointer-events: none; z-index: 2; }
.cv-xline[hidden], .cv-plus[hidden] { display: none; }
.cv-plus { position: absolute; z-index: 4; width: 20px; height: 20px; margin-top: -10px; padding: 0; display: flex; align-items: center; justify-content: center; border: 1px solid var(--line); border-radius: 4px; background: var(--bg2); color: var(--text); cursor: pointer; }
.cv-plus:hover { border-color: var(--accent); color: var(--accent); }
#topbar .btn { height: 24px; padding: 0 8px; }
.tb-sym { gap: 6px; }
.tb-sym-name { font-weight: 600; }
.tb-sym-kind { color: var(--dim); font-size: 10px; }
.tb-sym-narrow { display: none; }
body.mobile .tb-sym-kind { display: none; }
body.mobile .tb-sym-narrow { display: inline; color: var(--dim); font-size: 10px; }
.tb-label { font-size: 11px; margin-left: 4px; }
.tb-rows { height: 24px; }
.tb-rows-fig { font-size: 11px; font-family: var(--mono); }
.tb-stale { padding: 1px 6px; border-radius: 3px; background: var(--down); color: #fff; font-size: 10px; font-weight: 700; letter-spacing: 0.04em; }
.tb-stale[hidden] { display: none; }
.tb-price { font-family: var(--mono); font-weight: 600; min-width: 70px; text-align: right; padding: 0 6px; }
.tb-menu { display: flex; flex-direction: column; margin: -6px; }
.tb-menu-item { gap: 8px; }
.tb-check { display: inline-flex; width: 12px; }
.tb-tf-custom { display: flex; gap: 6px; padding: 6px 4px 2px; border-top: 1px solid var(--line); margin-top: 4px; }
.tb-tf-field { width: 130px; }
.tb-tf-field.bad { border-color: var(--down); outline: 1px solid var(--down); }
.tb-venue-presets { display: flex; gap: 6px; margin-bottom: 8px; }
.tb-venue-table { border-collapse: collapse; width: 100%; }
.tb-venue-table th { color: var(--dim); font-weight: 500; font-size: 11px; padding: 2px 8px; }
.tb-venue-table td { padding: 2px 8px; }
.tb-venue-table td:not(:first-child) { text-align: center; }
.mp-backdrop { align-items: flex-start; padding-top: 8vh; }
.mp { display: flex; flex-direction: column; width: min(920px, 96vw); height: min(640px, 84vh); border: 1px solid var(--line); border-radius: 6px; background: var(--bg2); box-shadow: 0 16px 48px rgba(0, 0, 0, 0.45); }
.mp-tools { display: flex; gap: 8px; padding: 0 16px 8px; }
.mp-search { flex: 1; height: 30px; }
.mp-cats { display: flex; gap: 6px; padding: 0 16px 8px; flex-wrap: wrap; }
.mp-cat.on { border-color: var(--accent); color: var(--accent); }
.mp-cols, .mp-row { display: grid; grid-template-columns: 30px 2fr 1fr 1fr 1fr 1.1fr 0.9fr 1fr 1fr; align-items: center; gap: 6px; padding: 0 16px 0 10px; }
.mp-cols { color: var(--dim); font-size: 11px; padding-bottom: 4px; border-bottom: 1px solid var(--line); }
.mp-cols span:first-child { grid-column: 2; }
.mp-body { position: relative; flex: 1; overflow-y: auto; }
.mp-sizer { width: 1px; }
.mp-row { position: absolute; left: 0; right: 0; height: 50px; border-bottom: 1px solid var(--line); cursor: pointer; }
.mp-row.sel { background: var(--bg3); }
.mp-row.cur { box-shadow: inset 3px 0 0 var(--accent); }
.mp-pair { display: flex; flex-direction: column; }
.mp-pair small { font-size: 10px; }
.mp-num { font-family: var(--mono); text-align: right; }
.mp-num.up { color: var(--up); }
.mp-num.down { color: var(--down); }
.mp-star.on { color: var(--poc); }
.mp-foot { padding: 6px 16px 10px; font-size: 11px; border-top: 1px solid var(--line); }
body.mobile .mp { width: 100vw; height: 100%; border-radius: 0; }
body.mobile .mp-cols, body.mobile .mp-row { grid-template-columns: 30px 2fr 1fr 1fr 1fr; }
body.mobile .mp-cols > :nth-child(n + 2):nth-child(-n + 4), body.mobile .mp-row > :nth-child(n + 3):nth-child(-n + 5), body.mobile .mp-cols > :nth-child(8), body.mobile .mp-row > :nth-child(9) { display: none; }
`;

let added = false;

export function ensureChartStyles(): void {
  if (added || typeof document === 'undefined') return;
  added = true;
  document.head.appendChild(Object.assign(document.createElement('style'), { textContent: CSS }));
}
