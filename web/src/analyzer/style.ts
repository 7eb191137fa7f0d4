// The Analyzer page's own style rules, on top of the tool pages' (tt-*), added once.
const CSS = `
.an-page { max-width: 1100px; }
.an-up { color: var(--up); }
.an-down { color: var(--down); }
.an-hot { color: var(--poc); font-weight: 700; }
.an-cold { color: var(--accent); font-weight: 700; }
.an-progress-text { overflow-wrap: anywhere; }
.an-chooser select { min-width: 0; max-width: 100%; flex: 1 1 260px; background: var(--bg2); color: var(--text); border: 1px solid var(--line); border-radius: 6px; padding: 4px 6px; font-size: 12px; }
.an-output { display: flex; flex-direction: column; gap: 10px; scroll-margin-top: 8px; }
.an-headline { font-size: 16px; }
.an-notes { display: flex; flex-direction: column; gap: 2px; }
.an-ptable td small { color: var(--dim); font-size: 10px; }
.an-ptable td:nth-child(2), .an-ptable th:nth-child(2) { text-align: right; }
.an-ptable tr.an-small td { opacity: 0.55; }
.an-moves { display: flex; flex-direction: column; gap: 8px; }
.an-move-list { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 8px; }
.an-move { text-align: left; background: var(--bg2); color: var(--text); border: 1px solid var(--line); border-radius: 8px; padding: 8px 10px; cursor: pointer; display: flex; flex-direction: column; gap: 6px; min-width: 0; }
.an-move:hover { border-color: var(--accent); }
.an-move-head { display: flex; gap: 8px; align-items: baseline; flex-wrap: wrap; }
.an-badges { display: flex; gap: 4px; flex-wrap: wrap; }
.an-badge { font-size: 10px; font-weight: 700; padding: 1px 6px; border-radius: 4px; color: var(--accent); background: color-mix(in srgb, var(--accent) 16%, transparent); }
.an-b-dim { color: var(--dim); background: var(--bg3); }
.an-b-hot { color: var(--down); background: color-mix(in srgb, var(--down) 18%, transparent); }
.an-detail { display: flex; flex-direction: column; gap: 10px; }
.an-dnav { display: flex; gap: 8px; align-items: center; }
.an-spacer { flex: 1; }
.an-dhead { font-size: 16px; overflow-wrap: anywhere; }
.an-facts { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 8px; }
.an-fact { font-variant-numeric: tabular-nums; min-width: 0; }
.an-dtitle { font-weight: 600; font-size: 13px; }
.an-chart-wrap { height: 170px; position: relative; }
.an-scaled .an-chart-wrap, .an-scaled .an-axis, .an-scaled .an-strip { margin-right: 64px; }
.an-yscale { position: absolute; top: 0; bottom: 0; left: 100%; width: 64px; pointer-events: none; font-size: 10px; color: var(--dim); }
.an-yscale span { position: absolute; left: 4px; transform: translateY(-50%); white-space: nowrap; }
.an-chart { width: 100%; height: 100%; display: block; }
.an-band-up { fill: color-mix(in srgb, var(--up) 16%, transparent); }
.an-band-down { fill: color-mix(in srgb, var(--down) 16%, transparent); }
.an-bar-up { stroke: var(--up); stroke-width: 2; vector-effect: non-scaling-stroke; }
.an-bar-down { stroke: var(--down); stroke-width: 2; vector-effect: non-scaling-stroke; }
.an-line, .an-perp, .an-spot { fill: none; stroke-width: 1.5; vector-effect: non-scaling-stroke; }
.an-line { stroke: var(--dim); }
.an-perp { stroke: var(--accent); }
.an-spot { stroke: var(--poc); }
.an-perp-key { color: var(--accent); }
.an-spot-key { color: var(--poc); }
.an-legend { display: flex; gap: 10px; font-size: 12px; flex-wrap: wrap; }
.an-axis, .an-strip { position: relative; height: 16px; font-size: 10px; color: var(--dim); }
.an-axis span, .an-strip span { position: absolute; transform: translateX(-50%); white-space: nowrap; }
.an-axis span.an-at-start, .an-strip span.an-at-start { transform: none; }
.an-axis span.an-at-end, .an-strip span.an-at-end { transform: translateX(-100%); }
.an-mark { font-weight: 700; font-size: 11px; }
.an-mark-bull { color: var(--up); }
.an-mark-bear { color: var(--down); }
.an-mtable tr.an-hl td { background: color-mix(in srgb, var(--accent) 12%, var(--bg2)); }
.an-sig, .an-unlock { display: flex; gap: 8px; flex-wrap: wrap; font-size: 12px; align-items: baseline; }
.an-sig.an-before { font-weight: 600; }
body.mobile .an-move-list { grid-template-columns: 1fr; }
body.mobile .an-axis span.an-minor { display: none; }
body.mobile .an-ptable th, body.mobile .an-ptable td { white-space: normal; padding: 4px 5px; }
body.mobile .an-ptable td:first-child { min-width: 7em; }
body.mobile .an-ptable td small { display: block; }
body.mobile .an-facts { grid-template-columns: repeat(2, minmax(0, 1fr)); }
`;

let installed = false;

export function installAnalyzerStyle(): void {
  if (installed) return;
  installed = true;
  const style = document.createElement('style');
  style.textContent = CSS;
  document.head.append(style);
}
