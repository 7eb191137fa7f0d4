import { describe, expect, it } from 'vitest';

import {
  activeTab,
  cloneTab,
  defaultState,
  defaultTab,
  isChartTab,
  migrateState,
  usableDocument,
  type TabRecord,
} from './document';
import { newId } from './ids';
import { DARK, PELLUM, WHITE, cssVarName, matchingTheme } from './palette';

// A stored document as an earlier version wrote it: fewer fields, tabs without panes.
function olderDocument(extra: Record<string, unknown> = {}) {
  return {
    v: 1,
    theme: 'dark',
    palette: { ...DARK, cvdPerp: '#f0b90b', cvdSpot: '#b57bff', cvdAll: '#4c8dff' },
    tabs: [
      { id: 'tabA', symbol: 'ETHUSDT', name: 'ETHUSDT', tfMin: 15, cvdMode: 'session' },
      { id: 'tabB', kind: 'scanner', name: 'Scanner', panes: [{ id: 'p1', kind: 'oi', h: 100 }] },
      { id: 'tabC', kind: 'heatmap-lab', name: 'Lab' },
    ],
    active: 'tabB',
    tz: 'UTC',
    ...extra,
  };
}

describe('defaults', () => {
  it('a new document has a BTCUSDT chart tab that is active, and the main Overview tab', () => {
    const s = defaultState();
    expect(s.tabs.map((t) => [t.kind ?? 'chart', t.name])).toEqual([
      ['chart', 'BTCUSDT'],
      ['overview', 'Overview'],
    ]);
    expect(s.tabs[1]!.tool).toBeUndefined();
    expect(s.active).toBe(s.tabs[0]!.id);
    expect(s.tabs[0]).toMatchObject({ symbol: 'BTCUSDT', name: 'BTCUSDT', tfMin: 5, mask: 65535, mode: 'candles' });
    expect(s.tabs[0]!.panes.map((p) => [p.kind, p.h])).toEqual([
      ['volume', 90],
      ['cvd', 120],
      ['delta', 90],
    ]);
    expect(s.tabs[0]!.indicators[0]).toMatchObject({
      type: 'ema',
      color: '#f0b90b',
      p: { period: 20, source: 'close' },
    });
    expect(s.palette).toEqual(DARK);
    expect(s.palette).not.toBe(DARK);
    expect(isChartTab(s.tabs[0]!)).toBe(true);
    expect(isChartTab({ kind: 'scanner' })).toBe(false);
  });

  it('identifiers carry their prefix and never repeat', () => {
    const ids = new Set(Array.from({ length: 200 }, () => newId('tab')));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^tab[0-9a-z]+$/);
    expect(newId()).toMatch(/^id/);
  });

  it('the active tab falls back to the first', () => {
    const s = defaultState();
    expect(activeTab({ tabs: s.tabs, active: 'gone' })).toBe(s.tabs[0]);
  });
});

describe('palette', () => {
  it('names the style-sheet variables in lower case with hyphens', () => {
    expect(['bg2', 'deltaPos', 'cvdAll', 'sevHigh'].map(cssVarName)).toEqual([
      '--bg2',
      '--delta-pos',
      '--cvd-all',
      '--sev-high',
    ]);
  });

  it('matches a built-in theme ignoring case and sevHigh, Pellum first', () => {
    const upper = Object.fromEntries(Object.entries(WHITE).map(([k, v]) => [k, v.toUpperCase()]));
    expect(matchingTheme({ ...upper, sevHigh: '#123456' })).toBe('light');
    expect(matchingTheme(PELLUM)).toBe('pellum');
    expect(matchingTheme({ ...DARK, bg: '#000000' })).toBeUndefined();
  });
});

describe('stored documents', () => {
  it.each([
    ['version 2', { ...olderDocument(), v: 2 }],
    ['no tabs', { ...olderDocument(), tabs: [] }],
    ['tabs that are not records', { ...olderDocument(), tabs: [null, 3, 'x'] }],
    ['not an object', [1, 2]],
    ['null', null],
  ])('a document with %s is not used', (_, doc) => expect(usableDocument(doc)).toBe(false));

  it('an older document is merged onto the defaults and migrated', () => {
    const { state: s, save } = migrateState(olderDocument() as never);
    // Missing top-level fields get their defaults; stored ones win.
    expect(s.layout).toEqual({ density: 'comfortable' });
    expect(s.chartStyle.fpFont).toBe(12);
    expect(s.sound).toBe(true);
    // The earlier CVD colours give way to the Dark ones.
    expect([s.palette.cvdAll, s.palette.cvdPerp, s.palette.cvdSpot]).toEqual(['#9aa4b8', '#f6465d', '#4c8dff']);
    const [a, b, c] = s.tabs as [TabRecord, TabRecord, TabRecord];
    expect(a.id).toBe('tabA');
    expect(a).toMatchObject({ symbol: 'ETHUSDT', tfMin: 15, vpVa: 70, cvdMode: 'continuous', bubbleMin: 250000 });
    expect(a.panes.map((p) => p.kind)).toEqual(['volume', 'cvd', 'delta']);
    expect(b.panes).toEqual([{ id: 'p1', kind: 'oi', h: 100 }]);
    expect(c).toMatchObject({ id: 'tabC', kind: 'home', name: 'New tab' });
    expect(s.active).toBe('tabB');
    // The one-time time-zone migration.
    expect(s.tz).toBe('local');
    expect(s.tzMigrated).toBe(true);
    expect(save).toBe(true);
  });

  it.each([
    ['without an Overview tab gets the main one once, after its own tabs', {}, ['tabA', 'tabB', 'tabC', 'overview'], true],
    ['whose Overview tab was closed keeps it closed', { overviewGiven: true, tzMigrated: true }, ['tabA', 'tabB', 'tabC'], false],
    [
      'with only a full-screen Overview tab gets the main one',
      { tabs: [{ id: 'tabF', kind: 'overview', name: 'Top gainers', tool: { widgets: {}, full: true } }] },
      ['tabF', 'overview'],
      true,
    ],
    ['with its own Overview tab keeps its tabs', { tabs: [{ id: 'tabO', kind: 'overview', name: 'Board' }] }, ['tabO'], true],
  ])('a stored state %s', (_name, extra, want, save) => {
    const { state: s, save: saved } = migrateState(olderDocument(extra) as never);
    expect(s.tabs.map((t) => (t.kind === 'overview' && t.name === 'Overview' ? 'overview' : t.id))).toEqual(want);
    expect(s.overviewGiven).toBe(true);
    expect(saved).toBe(save);
  });

  it('a chosen session CVD and a migrated UTC zone stay', () => {
    const doc = olderDocument({ tzMigrated: true, overviewGiven: true });
    (doc.tabs[0] as Record<string, unknown>).cvdModeChosen = true;
    const { state: s, save } = migrateState(doc as never);
    expect(s.tabs[0]!.cvdMode).toBe('session');
    expect(s.tz).toBe('UTC');
    expect(save).toBe(false);
  });

  it('a custom theme that equals a built-in palette becomes that theme', () => {
    const white = Object.fromEntries(Object.entries(WHITE).map(([k, v]) => [k, v.toUpperCase()]));
    expect(migrateState(olderDocument({ theme: 'custom', palette: white }) as never).state.theme).toBe('light');
    const edited = { ...DARK, accent: '#ff00ff' };
    const kept = migrateState(olderDocument({ theme: 'custom', palette: edited }) as never).state;
    expect(kept.theme).toBe('custom');
    expect(kept.palette.accent).toBe('#ff00ff');
  });

  it('a palette missing keys takes the defaults for them', () => {
    const { state } = migrateState(olderDocument({ palette: { bg: '#000000', oi: 7 } }) as never);
    expect(state.palette.bg).toBe('#000000');
    expect(state.palette.oi).toBe(DARK.oi);
    expect(state.palette.sevHigh).toBe(DARK.sevHigh);
  });

  it('an unknown active id makes the first tab active; odd tab entries are dropped', () => {
    const { state } = migrateState(
      olderDocument({
        overviewGiven: true,
        active: 'nope',
        tabs: [7, { id: 'tabX', symbol: 'SOLUSDT' }, { id: 'tabX' }, { symbol: 5 }],
      }) as never,
    );
    expect(state.active).toBe('tabX');
    expect(state.tabs).toHaveLength(3);
    // A repeated or missing id gets a fresh one; a symbol that is not text falls back to BTCUSDT.
    expect(new Set(state.tabs.map((t) => t.id)).size).toBe(3);
    expect(state.tabs[2]).toMatchObject({ symbol: 'BTCUSDT', name: 'BTCUSDT' });
  });
});

describe('cloning a tab', () => {
  function tabWithDock(): TabRecord {
    const tab = defaultTab('BTCUSDT');
    tab.drawings = [{ id: 'd1', kind: 'hline' }];
    tab.view = { from: 1, to: 2 };
    const pane = tab.panes[1]!;
    tab.dock = { v: 2, root: { t: 'tabs', tabs: ['chart', `pane:${pane.id}`], active: 'chart', w: 1 }, floats: [] };
    return tab;
  }

  it('gives fresh ids that the dock layout follows', () => {
    const tab = tabWithDock();
    const copy = cloneTab(tab);
    expect(copy.id).not.toBe(tab.id);
    expect(copy.id.startsWith('tab')).toBe(true);
    copy.panes.forEach((p, i) => {
      expect(p.id).not.toBe(tab.panes[i]!.id);
      expect(p.id.startsWith('p')).toBe(true);
    });
    expect(copy.indicators[0]!.id.startsWith('i')).toBe(true);
    expect(copy.indicators[0]!.id).not.toBe(tab.indicators[0]!.id);
    const dockTabs = (copy.dock as { root: { tabs: string[] } }).root.tabs;
    expect(dockTabs).toEqual(['chart', `pane:${copy.panes[1]!.id}`]);
    // Without keepDrawings the drawings and the view go.
    expect(copy.drawings).toEqual([]);
    expect(copy.drawStore).toEqual({});
    expect('view' in copy).toBe(false);
    // The original is untouched.
    expect((tab.dock as { root: { tabs: string[] } }).root.tabs[1]).toBe(`pane:${tab.panes[1]!.id}`);
  });

  it('keeps drawings with new ids when asked', () => {
    const copy = cloneTab(tabWithDock(), true);
    expect(copy.drawings).toHaveLength(1);
    expect(copy.drawings[0]!.id).toMatch(/^d[0-9a-z]+$/);
    expect(copy.drawings[0]!.id).not.toBe('d1');
    expect(copy.view).toEqual({ from: 1, to: 2 });
  });

  it('rewrites only whole ids', () => {
    const tab = defaultTab('BTCUSDT');
    tab.panes = [
      { id: 'p1', kind: 'cvd', h: 90 },
      { id: 'p12', kind: 'oi', h: 90 },
    ];
    tab.note = 'keep p1 and p12 out of words like help1';
    tab.dock = { v: 2, root: { t: 'tabs', tabs: ['pane:p1', 'pane:p12'], active: 'pane:p12', w: 1 } };
    const copy = cloneTab(tab);
    const [p1, p12] = copy.panes.map((p) => p.id);
    expect(p1).not.toBe(p12);
    expect((copy.dock as { root: { tabs: string[]; active: string } }).root).toMatchObject({
      tabs: [`pane:${p1}`, `pane:${p12}`],
      active: `pane:${p12}`,
    });
    expect(copy.note).toBe(`keep ${p1} and ${p12} out of words like help1`);
  });
});
