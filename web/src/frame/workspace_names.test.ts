import { describe, expect, it } from 'vitest';
import { defaultTab } from '../state';
import { loadWorkspaceInto, tabFromWorkspace, workspaceName } from './workspace_names';

describe('saved workspaces', () => {
  it('a generated name never overwrites; a typed one does', () => {
    const tab = defaultTab('ETHUSDT');
    const taken = new Set(['ETHUSDT 5m', 'ETHUSDT 5m (2)', 'Mine']);
    expect(workspaceName('', tab, (n) => taken.has(n))).toBe('ETHUSDT 5m (3)');
    expect(workspaceName(' Mine ', tab, (n) => taken.has(n))).toBe('Mine');
  });

  it('opening keeps the drawings with fresh ids; loading keeps the tab’s own id', () => {
    const entry = defaultTab('SOLUSDT');
    entry.drawings = [{ id: 'd1', kind: 'hline' }];
    const opened = tabFromWorkspace(entry, 'W');
    expect([opened.name, opened.symbol, opened.drawings.length]).toEqual(['W', 'SOLUSDT', 1]);
    expect(opened.id).not.toBe(entry.id);
    const active = defaultTab('BTCUSDT');
    const id = active.id;
    loadWorkspaceInto(active, entry);
    expect([active.id, active.symbol, active.drawings.length]).toEqual([id, 'SOLUSDT', 1]);
  });
});
