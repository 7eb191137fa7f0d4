// The docking layout as data: tab groups inside row and column splits, floating windows, and
// the operations on them. No drawing here; dock.ts draws the tree.

import { wellFormedLayout } from '../state/layout_doc';

export interface TabsNode {
  t: 'tabs';
  tabs: string[];
  active: string;
  w: number;
}

export interface SplitNode {
  t: 'split';
  dir: 'row' | 'col';
  w: number;
  children: DockNode[];
}

export type DockNode = TabsNode | SplitNode;

export interface FloatWin {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  z: number;
}

export interface LayoutDoc {
  v: 2;
  root: DockNode;
  floats: FloatWin[];
}

export type Zone = 'center' | 'left' | 'right' | 'top' | 'bottom';
export type Edge = Exclude<Zone, 'center'>;

export const ANCHOR_DEFAULT_GROUPS: readonly (readonly string[])[] = [['watch', 'stats'], ['tape']];

export function group(tabs: string[], w = 1): TabsNode {
  return { t: 'tabs', tabs, active: tabs[0] ?? '', w };
}

export function emptyRoot(): TabsNode {
  return { t: 'tabs', tabs: [], active: '', w: 1 };
}

export function isTmp(id: string): boolean {
  return id.startsWith('tmp:');
}

// A stored document counts only in its current version, with a root, and in the shape the dock
// reads throughout (anything else falls back to the default layout).
export function usableLayout(doc: unknown): doc is LayoutDoc {
  return wellFormedLayout(doc);
}

export function defaultLayout(anchor: string | undefined, ids: readonly string[]): DockNode {
  if (anchor === 'chart') {
    return {
      t: 'split',
      dir: 'row',
      w: 1,
      children: [
        { t: 'split', dir: 'col', w: 3, children: [group(['chart'], 3), ...ids.map((id) => group([id], 1))] },
        { t: 'split', dir: 'col', w: 1, children: ANCHOR_DEFAULT_GROUPS.map((g) => group([...g], 1)) },
      ],
    };
  }
  if (ids.length === 0) return emptyRoot();
  const rows: DockNode[] = [];
  for (let i = 0; i < ids.length; i += 3) {
    const row = ids.slice(i, i + 3).map((id) => group([id], 1));
    rows.push(row.length === 1 ? (row[0] as TabsNode) : { t: 'split', dir: 'row', w: 1, children: row });
  }
  return rows.length === 1 ? (rows[0] as DockNode) : { t: 'split', dir: 'col', w: 1, children: rows };
}

function normaliseNode(node: DockNode): DockNode | null {
  if (node.t === 'tabs') return node.tabs.length === 0 ? null : node;
  const children: DockNode[] = [];
  for (const child of node.children) {
    const n = normaliseNode(child);
    if (!n) continue;
    if (n.t === 'split' && n.dir === node.dir) {
      const factor = n.w / Math.max(1, n.children.length);
      for (const inner of n.children) children.push({ ...inner, w: inner.w * factor });
    } else {
      children.push(n);
    }
  }
  if (children.length === 0) return null;
  if (children.length === 1) return { ...(children[0] as DockNode), w: node.w };
  return { ...node, children };
}

export function normalise(root: DockNode): DockNode {
  return normaliseNode(root) ?? emptyRoot();
}

export function groups(root: DockNode): TabsNode[] {
  if (root.t === 'tabs') return [root];
  return root.children.flatMap(groups);
}

export function groupOf(root: DockNode, id: string): TabsNode | undefined {
  return groups(root).find((g) => g.tabs.includes(id));
}

export function panelIds(root: DockNode): string[] {
  return groups(root).flatMap((g) => g.tabs);
}

// Removes a panel from every group (not normalised).
export function stripFromTree(root: DockNode, id: string): void {
  for (const g of groups(root)) {
    const at = g.tabs.indexOf(id);
    if (at < 0) continue;
    g.tabs.splice(at, 1);
    if (g.active === id) g.active = g.tabs[0] ?? '';
  }
}

// Replaces `target` inside the tree by `by`; returns the new root.
function replaceNode(root: DockNode, target: DockNode, by: DockNode): DockNode {
  if (root === target) return by;
  if (root.t === 'split') root.children = root.children.map((c) => replaceNode(c, target, by));
  return root;
}

function sideSplit(zone: Edge, a: DockNode, b: DockNode, w: number): SplitNode {
  const dir = zone === 'left' || zone === 'right' ? 'row' : 'col';
  const first = zone === 'left' || zone === 'top';
  return { t: 'split', dir, w, children: first ? [b, a] : [a, b] };
}

// Docks a panel at a zone of a group. The panel must already be out of the tree (or in it: it is
// taken out first). Returns the new root.
export function dropAtGroup(root: DockNode, id: string, target: TabsNode, zone: Zone): DockNode {
  if (target.tabs.length === 1 && target.tabs[0] === id) return root;
  stripFromTree(root, id);
  if (zone === 'center') {
    target.tabs.push(id);
    target.active = id;
    return normalise(root);
  }
  if (target.tabs.length === 0) {
    // The target was this panel's own group with nothing else left: keep it where it was.
    target.tabs.push(id);
    target.active = id;
    return normalise(root);
  }
  const w = target.w;
  const moved: TabsNode = { ...target, w: 1 };
  const split = sideSplit(zone, moved, group([id], 1), w);
  return normalise(replaceNode(root, target, split));
}

export function dropAtEdge(root: DockNode, id: string, edge: Edge): DockNode {
  stripFromTree(root, id);
  const rest = normalise(root);
  const fresh = group([id], 1);
  if (rest.t === 'tabs' && rest.tabs.length === 0) return fresh;
  return normalise(sideSplit(edge, { ...rest, w: 3 }, fresh, 1));
}

// Where a panel goes by default. Returns the new root.
export function placeDefault(root: DockNode, id: string, anchor: string | undefined): DockNode {
  const empty = root.t === 'tabs' && root.tabs.length === 0;
  if (!anchor) {
    if (empty) return group([id], 1);
    return normalise({ t: 'split', dir: 'row', w: 1, children: [{ ...root, w: 1 }, group([id], 1)] });
  }
  if (id === anchor) {
    if (empty) return group([id], 1);
    return normalise({ t: 'split', dir: 'row', w: 1, children: [group([id], 3), { ...root, w: 1 }] });
  }
  const anchorGroup = groupOf(root, anchor);
  if (id.startsWith('pane:')) {
    if (anchorGroup) return dropAtGroup(root, id, anchorGroup, 'bottom');
    return normalise({ t: 'split', dir: 'col', w: 1, children: [{ ...root, w: 1 }, group([id], 1)] });
  }
  for (const home of ['watch', 'stats', 'tape']) {
    const g = groupOf(root, home);
    if (g && !g.tabs.includes(id)) {
      g.tabs.push(id);
      g.active = id;
      return root;
    }
  }
  if (anchorGroup) return dropAtGroup(root, id, anchorGroup, 'right');
  if (empty) return group([id], 1);
  return normalise({ t: 'split', dir: 'row', w: 1, children: [{ ...root, w: 1 }, group([id], 1)] });
}

// The rectangle a floating window gets when a panel is torn off.
export function floatRect(
  host: { w: number; h: number },
  current: { x: number; y: number; w: number; h: number } | undefined,
  at: { x: number; y: number } | undefined,
): { x: number; y: number; w: number; h: number } {
  const w = Math.max(320, Math.min(current?.w ?? 420, host.w - 40));
  const h = Math.max(220, Math.min(current?.h ?? 320, host.h - 40));
  let x = at ? at.x : current ? current.x + 24 : 80;
  let y = at ? at.y : current ? current.y + 24 : 80;
  x = Math.min(Math.max(0, x), Math.max(0, host.w - 120));
  y = Math.min(Math.max(0, y), Math.max(0, host.h - 60));
  return { x, y, w, h };
}

// Where the n-th temporary window opens (cascading by 26 px).
export function tempRect(host: { w: number; h: number }, n: number, w: number, h: number) {
  return {
    x: Math.max(8, host.w - w - 24 - 26 * n),
    y: 40 + 26 * n,
    w: Math.min(w, host.w - 16),
    h: Math.min(h, host.h - 60),
  };
}

// A gutter move between two neighbours: the first grows by delta, both keep 70 px, the two
// weights keep their sum.
export function gutterWeights(wa: number, wb: number, sizeA: number, sizeB: number, delta: number): [number, number] {
  const total = sizeA + sizeB;
  const a = Math.min(Math.max(70, sizeA + delta), Math.max(70, total - 70));
  const sum = wa + wb;
  if (total <= 0) return [wa, wb];
  return [(sum * a) / total, (sum * (total - a)) / total];
}

export function deepCopy<T>(x: T): T {
  return JSON.parse(JSON.stringify(x)) as T;
}
