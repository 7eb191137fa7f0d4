import { describe, expect, it } from 'vitest';
import {
  defaultLayout,
  dropAtEdge,
  dropAtGroup,
  floatRect,
  groupOf,
  groups,
  gutterWeights,
  normalise,
  placeDefault,
  tempRect,
  usableLayout,
  type DockNode,
} from './dock_tree';

const shape = (n: DockNode): unknown =>
  n.t === 'tabs' ? n.tabs : { [n.dir]: n.children.map(shape) };

describe('dock tree', () => {
  it('the default layout with the chart anchor', () => {
    expect(shape(defaultLayout('chart', ['pane:p1']))).toEqual({
      row: [{ col: [['chart'], ['pane:p1']] }, { col: [['watch', 'stats'], ['tape']] }],
    });
  });

  it('without an anchor: three per row, rows stacked', () => {
    expect(shape(defaultLayout(undefined, ['a', 'b', 'c', 'd']))).toEqual({ col: [{ row: [['a'], ['b'], ['c']] }, ['d']] });
    expect(shape(defaultLayout(undefined, []))).toEqual([]);
  });

  it('normalising drops empty groups, flattens same-direction splits and collapses single children', () => {
    const root: DockNode = {
      t: 'split',
      dir: 'row',
      w: 2,
      children: [
        { t: 'tabs', tabs: [], active: '', w: 1 },
        { t: 'split', dir: 'row', w: 4, children: [{ t: 'tabs', tabs: ['a'], active: 'a', w: 1 }, { t: 'tabs', tabs: ['b'], active: 'b', w: 3 }] },
        { t: 'split', dir: 'col', w: 1, children: [{ t: 'tabs', tabs: ['c'], active: 'c', w: 1 }] },
      ],
    };
    const n = normalise(root);
    expect(shape(n)).toEqual({ row: [['a'], ['b'], ['c']] });
    expect(n.t === 'split' && n.children.map((c) => c.w)).toEqual([2, 6, 1]);
    expect(normalise({ t: 'split', dir: 'col', w: 1, children: [] })).toEqual({ t: 'tabs', tabs: [], active: '', w: 1 });
  });

  it('dropping a panel on the centre of its own single group changes nothing', () => {
    const root = defaultLayout('chart', []);
    const before = JSON.stringify(root);
    const tape = groupOf(root, 'tape')!;
    expect(JSON.stringify(dropAtGroup(root, 'tape', tape, 'center'))).toBe(before);
  });

  it('a side drop splits the group, the new panel first for left and top', () => {
    const root = defaultLayout('chart', []);
    const next = dropAtGroup(root, 'tape', groupOf(root, 'chart')!, 'left');
    // The row split inside the root row is flattened into it.
    expect(shape(next)).toEqual({ row: [['tape'], ['chart'], ['watch', 'stats']] });
    const base = defaultLayout('chart', []);
    const top = dropAtGroup(base, 'watch', groupOf(base, 'chart')!, 'top');
    expect(shape(top)).toEqual({ row: [{ col: [['watch'], ['chart']] }, { col: [['stats'], ['tape']] }] });
  });

  it('the only panel of a group dragged to an edge leaves no empty group', () => {
    const root = defaultLayout('chart', []);
    const next = dropAtEdge(root, 'tape', 'bottom');
    expect(shape(next)).toEqual({ col: [{ row: [['chart'], ['watch', 'stats']] }, ['tape']] });
    expect(groups(next).every((g) => g.tabs.length > 0)).toBe(true);
  });

  it('default placement: dom joins the watch group, chart goes left with weight 3, panes below the chart', () => {
    let root = defaultLayout('chart', []);
    root = placeDefault(root, 'dom', 'chart');
    expect(groupOf(root, 'dom')).toMatchObject({ tabs: ['watch', 'stats', 'dom'], active: 'dom' });
    const noChart = placeDefault({ t: 'tabs', tabs: ['watch'], active: 'watch', w: 1 }, 'chart', 'chart');
    expect(noChart).toMatchObject({ t: 'split', dir: 'row', children: [{ tabs: ['chart'], w: 3 }, { tabs: ['watch'] }] });
    const withPane = placeDefault(defaultLayout('chart', []), 'pane:p9', 'chart');
    expect(shape(withPane)).toEqual({ row: [{ col: [['chart'], ['pane:p9']] }, { col: [['watch', 'stats'], ['tape']] }] });
  });

  it('only a version 2 document with a root counts', () => {
    expect(usableLayout({ v: 1, root: { t: 'tabs', tabs: [] } })).toBe(false);
    expect(usableLayout({ v: 2 })).toBe(false);
    expect(usableLayout({ v: 2, root: { t: 'tabs', tabs: [], active: '', w: 1 }, floats: [] })).toBe(true);
    // Shapes the dock cannot walk: a node of no known kind, children that are not a list, floats
    // that are not a list, a float without a position.
    const tabs = { t: 'tabs', tabs: ['chart'], active: 'chart', w: 1 };
    expect(usableLayout({ v: 2, root: { t: 'grid', tabs: ['chart'] }, floats: [] })).toBe(false);
    expect(usableLayout({ v: 2, root: { t: 'split', dir: 'row', w: 1, children: { 0: tabs } }, floats: [] })).toBe(false);
    expect(usableLayout({ v: 2, root: tabs, floats: 'dom' })).toBe(false);
    expect(usableLayout({ v: 2, root: tabs, floats: [{ id: 'dom' }] })).toBe(false);
    expect(usableLayout({ v: 2, root: { t: 'split', dir: 'col', w: 1, children: [tabs, { t: 'tabs', tabs: [7], active: '', w: 1 }] } })).toBe(false);
  });

  it('windows: tearing off is clamped, temporary windows cascade 26 px apart', () => {
    expect(floatRect({ w: 1000, h: 700 }, undefined, undefined)).toEqual({ x: 80, y: 80, w: 420, h: 320 });
    expect(floatRect({ w: 300, h: 200 }, undefined, { x: 900, y: -5 })).toEqual({ x: 180, y: 0, w: 320, h: 220 });
    const [a, b, c] = [0, 1, 2].map((n) => tempRect({ w: 1200, h: 800 }, n, 560, 460));
    expect([a!.x - b!.x, b!.x - c!.x, b!.y - a!.y, c!.y - b!.y]).toEqual([26, 26, 26, 26]);
  });

  it('a gutter keeps 70 px on both sides and the weight sum', () => {
    const [a, b] = gutterWeights(1, 3, 100, 300, -80);
    expect(a + b).toBeCloseTo(4);
    expect(a).toBeCloseTo((4 * 70) / 400);
  });
});
