// What the tab bar does to the page state's tab list, without any drawing: the template new tabs
// are cloned from, closing, reordering and turning a New tab into a kind.
import { cloneTab, defaultTab, isChartTab, type PageState, type TabRecord } from '../state';

// The kinds this build can show. A kind whose page does not exist yet is not offered.
export const KIND_NAMES: Record<string, string> = {
  scanner: 'Scanner',
  analysis: 'Analysis',
  overview: 'Overview',
  analyzer: 'Analyzer',
  backtest: 'Backtest',
  home: 'New tab',
};

type Tabs = Pick<PageState, 'tabs' | 'active'>;

// The active tab when it is a chart, else the last chart tab, else a new default chart.
export function templateTab(s: Tabs): TabRecord {
  const active = s.tabs.find((t) => t.id === s.active);
  if (active && isChartTab(active)) return active;
  for (let i = s.tabs.length - 1; i >= 0; i--) {
    const t = s.tabs[i];
    if (t && isChartTab(t)) return t;
  }
  return defaultTab();
}

export function newHomeTab(s: Tabs): TabRecord {
  const tab = cloneTab(templateTab(s));
  tab.kind = 'home';
  tab.name = 'New tab';
  return tab;
}

// Removes a tab; the last one stays. Returns whether the active tab changed.
export function closeTab(s: Tabs, id: string): { closed: boolean; activeChanged: boolean } {
  const at = s.tabs.findIndex((t) => t.id === id);
  if (at < 0 || s.tabs.length <= 1) return { closed: false, activeChanged: false };
  const wasActive = s.active === id;
  s.tabs.splice(at, 1);
  if (wasActive) {
    const next = s.tabs[Math.max(0, at - 1)] ?? s.tabs[0];
    if (next) s.active = next.id;
  }
  return { closed: true, activeChanged: wasActive };
}

// Moves the dragged tab to the index the target had before the move: dragged right it lands
// after the target, dragged left before it.
export function moveTab(s: Tabs, fromId: string, toId: string): boolean {
  const from = s.tabs.findIndex((t) => t.id === fromId);
  const to = s.tabs.findIndex((t) => t.id === toId);
  if (from < 0 || to < 0 || from === to) return false;
  const [tab] = s.tabs.splice(from, 1);
  if (!tab) return false;
  s.tabs.splice(to, 0, tab);
  return true;
}

// Turns a tab into a kind. Only one Backtest tab exists: choosing it again removes this tab and
// makes the existing one active.
export function setTabKind(s: Tabs, id: string, kind: string): boolean {
  const tab = s.tabs.find((t) => t.id === id);
  if (!tab) return false;
  if (kind === 'backtest') {
    const existing = s.tabs.find((t) => t.kind === 'backtest' && t.id !== id);
    if (existing) {
      s.tabs.splice(s.tabs.indexOf(tab), 1);
      s.active = existing.id;
      return true;
    }
  }
  tab.kind = kind;
  tab.name = kind === 'chart' ? tab.symbol : (KIND_NAMES[kind] ?? kind);
  return true;
}

// The committed text of a rename: the trimmed text, or the symbol when that is empty.
export function renamedTo(tab: TabRecord, text: string): string {
  const name = text.trim();
  return name === '' ? tab.symbol : name;
}

// Keeps only one tab. Returns whether the active tab changed.
export function closeOthers(s: Tabs, id: string): boolean {
  const tab = s.tabs.find((t) => t.id === id);
  if (!tab) return false;
  s.tabs.splice(0, s.tabs.length, tab);
  const changed = s.active !== id;
  s.active = id;
  return changed;
}
