// The rules of the tool rail, the drawing toolbar and the layer's cursors, added to the page once.
const CSS = `
#rail.dw-rail { display: flex; flex-direction: column; align-items: center; gap: 2px; padding: 6px 0; background: var(--bg2); border-right: 1px solid var(--line); overflow-y: auto; overflow-x: hidden; }
.dw-rb { position: relative; width: 30px; height: 30px; display: flex; align-items: center; justify-content: center; border: 0; border-radius: 4px; background: transparent; color: var(--dim); cursor: pointer; padding: 0; }
.dw-rb:hover { background: var(--bg3, rgba(127,127,127,0.15)); color: var(--text); }
.dw-rb.on { color: var(--accent); background: rgba(76,141,255,0.14); }
.dw-rb .dw-arrow { position: absolute; right: 0; bottom: 0; width: 9px; height: 9px; background: linear-gradient(135deg, transparent 55%, currentColor 56%); opacity: 0.7; }
.dw-rsep { width: 22px; height: 1px; background: var(--line); margin: 4px 0; flex: 0 0 1px; }
.dw-rspace { flex: 1 1 auto; }
.dw-fly { position: fixed; z-index: 200; min-width: 190px; padding: 6px 0; background: var(--bg2); border: 1px solid var(--line); border-radius: 6px; box-shadow: 0 6px 20px rgba(0,0,0,0.45); }
.dw-fly-title { padding: 2px 12px 6px; font-size: 10px; letter-spacing: 0.08em; color: var(--dim); }
.dw-fly-item { display: flex; gap: 8px; align-items: center; width: 100%; padding: 6px 12px; border: 0; background: transparent; color: var(--text); font-size: 12px; text-align: left; cursor: pointer; }
.dw-fly-item:hover, .dw-fly-item.on { background: rgba(76,141,255,0.14); }
.dw-tb { position: absolute; z-index: 7; display: flex; flex-wrap: wrap; align-items: center; gap: 2px; padding: 3px 4px; background: var(--bg2); border: 1px solid var(--line); border-radius: 6px; box-shadow: 0 4px 14px rgba(0,0,0,0.4); }
.dw-tb[hidden] { display: none; }
.dw-b { height: 24px; min-width: 24px; display: inline-flex; align-items: center; justify-content: center; border: 0; border-radius: 3px; background: transparent; color: var(--dim); cursor: pointer; padding: 0 4px; font-size: 12px; }
.dw-b:hover, .dw-b.on { color: var(--accent); background: rgba(76,141,255,0.14); }
.dw-grip { cursor: move; color: var(--dim); padding: 0 3px; font-size: 10px; letter-spacing: -2px; touch-action: none; }
.dw-sel { height: 24px; background: var(--bg); color: var(--text); border: 1px solid var(--line); border-radius: 3px; font-size: 11px; }
.dw-sep { width: 1px; height: 18px; background: var(--line); margin: 0 2px; }
.dw-resize { width: 6px; align-self: stretch; cursor: ew-resize; touch-action: none; }
.dw-col { display: inline-flex; }
.dw-level { display: flex; gap: 8px; align-items: center; }
.cv-main[data-dw-cursor="crosshair"] canvas, .cv-main[data-dw-cursor="crosshair"] { cursor: crosshair !important; }
.cv-main[data-dw-cursor="grab"] canvas { cursor: grab !important; }
.cv-main[data-dw-cursor="pointer"] canvas { cursor: pointer !important; }
`;

let added = false;

export function ensureDrawStyles(): void {
  if (added || typeof document === 'undefined') return;
  added = true;
  document.head.appendChild(Object.assign(document.createElement('style'), { textContent: CSS }));
}
