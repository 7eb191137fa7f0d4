// The state operations the workspaces dialog needs.
import type { TabRecord } from '../state';

export { activeTab, appState, saveState } from '../state';

export function deepCopyTab(tab: TabRecord): TabRecord {
  return JSON.parse(JSON.stringify(tab)) as TabRecord;
}
