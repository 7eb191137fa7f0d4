// The tool rail at the left of the window: the cursor, the tool groups with their fly-outs, the
// magnet, undo and redo, hide or show all, and remove all. Built once; it follows the shared tool
// state and acts on the layer of the chart on screen.
import { confirmDialog, el, icon, type IconName } from '../../kit';
import { onToolChange, setTool, tools } from './tools';
import { ensureDrawStyles } from './style';
import type { DrawType } from './types';

export const REMOVE_ALL_QUESTION = 'Remove all drawings on this tab?';

interface RailTool { id: DrawType | 'avwap'; label: string; icon: IconName }
interface RailGroup { title: string; tools: RailTool[]; sepBefore?: boolean }

export const GROUPS: RailGroup[] = [
  { title: 'Lines', tools: [
    { id: 'trend', label: 'Trend line', icon: 'trend' },
    { id: 'ray', label: 'Ray', icon: 'ray' },
    { id: 'extended', label: 'Extended line', icon: 'extended' },
    { id: 'hline', label: 'Horizontal line', icon: 'hline' },
    { id: 'hray', label: 'Horizontal ray', icon: 'hray' },
    { id: 'vline', label: 'Vertical line', icon: 'vline' },
  ] },
  { title: 'Fibonacci', tools: [
    { id: 'fibret', label: 'Fib retracement', icon: 'fibret' },
    { id: 'fibext', label: 'Fib extension', icon: 'fibext' },
  ] },
  { title: 'Volume', sepBefore: true, tools: [
    { id: 'avwap', label: 'Anchored VWAP', icon: 'avwap' },
    { id: 'frvp', label: 'Fixed range volume profile', icon: 'frvp' },
    { id: 'tpo', label: 'TPO / market profile', icon: 'tpo' },
  ] },
  { title: 'Shapes', sepBefore: true, tools: [
    { id: 'rect', label: 'Rectangle / zone', icon: 'rect' },
    { id: 'brush', label: 'Freehand / pencil', icon: 'brush' },
  ] },
  { title: 'Text', tools: [{ id: 'text', label: 'Text label', icon: 'text' }] },
  { title: 'Measure', tools: [{ id: 'measure', label: 'Measure (Shift + click on the chart)', icon: 'ruler' }] },
];

export interface RailDeps {
  // Runs the anchor pick of a new anchored VWAP on the chart on screen.
  anchoredVwap: () => void;
}

const phone = () => document.body.classList.contains('mobile');

export function buildRail(rail: HTMLElement, deps: RailDeps): void {
  if (rail.dataset['built']) return;
  rail.dataset['built'] = '1';
  ensureDrawStyles();
  rail.classList.add('dw-rail');
  const current = new Map<RailGroup, RailTool>(GROUPS.map((g) => [g, g.tools[0]!]));
  let fly: HTMLElement | null = null;
  const closeFly = () => {
    fly?.remove();
    fly = null;
  };
  document.addEventListener('pointerdown', (e) => {
    if (fly && !(e.target instanceof Node && (fly.contains(e.target) || rail.contains(e.target)))) closeFly();
  }, true);

  const choose = (g: RailGroup, t: RailTool) => {
    closeFly();
    current.set(g, t);
    if (t.id === 'avwap') {
      setTool(null);
      deps.anchoredVwap();
    } else setTool(t.id);
    if (phone()) {
      document.body.classList.remove('rail-open');
      window.dispatchEvent(new Event('tw:rail'));
    }
    render();
  };

  const cursor = el('button', { class: 'dw-rb', type: 'button', title: 'Cursor (Esc)', 'aria-label': 'Cursor (Esc)', onClick: () => {
    closeFly();
    setTool(null);
  } }, icon('cursor', 17));
  const groupBtns = GROUPS.map((g) => {
    const b = el('button', { class: 'dw-rb', type: 'button', 'data-group': g.title });
    b.addEventListener('click', (e) => {
      const t = current.get(g)!;
      if (e.target instanceof Element && e.target.closest('.dw-arrow')) {
        if (fly) closeFly();
        else openFly(g, b);
        return;
      }
      if (t.id !== 'avwap' && tools.tool === t.id) {
        closeFly();
        setTool(null);
        return;
      }
      choose(g, t);
    });
    if (g.tools.length > 1)
      b.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        openFly(g, b);
      });
    return { g, b };
  });
  const openFly = (g: RailGroup, b: HTMLElement) => {
    closeFly();
    const r = b.getBoundingClientRect();
    fly = el('div', { class: 'dw-fly', role: 'menu' },
      el('div', { class: 'dw-fly-title' }, g.title.toUpperCase()),
      g.tools.map((t) => el('button', { class: tools.tool === t.id ? 'dw-fly-item on' : 'dw-fly-item', type: 'button', 'data-tool': t.id, onClick: () => choose(g, t) }, icon(t.icon, 15), t.label)),
    );
    fly.style.left = `${r.right + 8}px`;
    fly.style.top = `${Math.max(4, r.top - 6)}px`;
    document.body.append(fly);
  };

  const magnet = el('button', { class: 'dw-rb', type: 'button', title: 'Magnet: snap to OHLC', 'aria-label': 'Magnet: snap to OHLC', onClick: () => {
    tools.magnet = !tools.magnet;
    render();
  } }, icon('magnet', 17));
  const undo = el('button', { class: 'dw-rb', type: 'button', title: 'Undo (Cmd/Ctrl+Z)', 'aria-label': 'Undo', onClick: () => tools.layer?.undo() }, icon('undo', 17));
  const redo = el('button', { class: 'dw-rb', type: 'button', title: 'Redo (Shift+Cmd/Ctrl+Z)', 'aria-label': 'Redo', onClick: () => tools.layer?.redo() }, icon('redo', 17));
  const eye = el('button', { class: 'dw-rb', type: 'button', title: 'Hide / show all drawings', 'aria-label': 'Hide / show all drawings', onClick: () => {
    const l = tools.layer;
    if (!l) return;
    l.setAllHidden(!l.allHidden());
    render();
  } });
  const trash = el('button', { class: 'dw-rb', type: 'button', title: 'Remove all drawings', 'aria-label': 'Remove all drawings', onClick: async () => {
    if (await confirmDialog(REMOVE_ALL_QUESTION, 'Remove')) tools.layer?.clearAll();
  } }, icon('trash', 17));

  const render = () => {
    cursor.classList.toggle('on', !tools.tool);
    for (const { g, b } of groupBtns) {
      const t = current.get(g)!;
      b.title = g.tools.length > 1 ? t.label : t.label;
      b.setAttribute('aria-label', t.label);
      b.replaceChildren(icon(t.icon, 17));
      if (g.tools.length > 1) b.append(el('span', { class: 'dw-arrow', title: `More ${g.title.toLowerCase()} tools` }));
      b.classList.toggle('on', g.tools.some((x) => x.id === tools.tool));
    }
    magnet.classList.toggle('on', tools.magnet);
    const hidden = tools.layer?.allHidden() ?? false;
    eye.replaceChildren(icon(hidden ? 'eyeoff' : 'eye', 17));
  };

  const parts: HTMLElement[] = [cursor];
  for (const { g, b } of groupBtns) {
    if (g.sepBefore) parts.push(el('div', { class: 'dw-rsep' }));
    parts.push(b);
  }
  parts.push(el('div', { class: 'dw-rspace' }), magnet, undo, redo, eye, trash);
  rail.replaceChildren(...parts);
  onToolChange(render);
  render();
}
