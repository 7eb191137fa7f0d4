// Names of saved workspaces: a typed name overwrites its entry; a generated one never does.
import { tfLabel } from '../kit/format';
import { cloneTab, defaultTab, type TabRecord } from '../state';

export function workspaceName(typed: string, tab: TabRecord, taken: (name: string) => boolean): string {
  const name = typed.trim();
  if (name) return name;
  const base = `${tab.symbol} ${tfLabel(tab.tfMin)}`;
  if (!taken(base)) return base;
  for (let n = 2; ; n++) {
    const next = `${base} (${n})`;
    if (!taken(next)) return next;
  }
}

// A new tab from a saved entry: chart defaults overlaid with a clone that keeps its drawings.
export function tabFromWorkspace(entry: TabRecord, name: string): TabRecord {
  const clone = cloneTab(entry, true);
  return { ...defaultTab(clone.symbol), ...clone, name };
}

// The active tab takes the entry's fields but keeps its own id.
export function loadWorkspaceInto(tab: TabRecord, entry: TabRecord): void {
  const clone = cloneTab(entry, true);
  const id = tab.id;
  for (const k of Object.keys(tab)) delete tab[k];
  Object.assign(tab, clone, { id });
}
