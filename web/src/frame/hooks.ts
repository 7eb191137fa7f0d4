// The page's hook registry: how its modules reach each other without importing each other. Each
// key is set once at start by the shell; a module whose subsystem is absent leaves its keys unset.
import type { Panel } from './dock';

export interface ChartViewLike {
  lastPrice?: number;
  source?: string;
  [key: string]: unknown;
}

export interface Hooks {
  getView?: () => ChartViewLike | undefined;
  reloadView?: () => void;
  openFloat?: (panel: Panel, w?: number, h?: number) => () => void;
  setPanel?: (id: string, open: boolean) => void;
  panelOpen?: (id: string) => boolean;
  openChart?: (symbol: string, background?: boolean) => void;
  addWidgetMenu?: (e: MouseEvent) => void;
  applyAll?: () => void;
  applyPhone?: () => void;
  // The alert editor for a new price rule at a price (the chart's right-click and its "+" button).
  openAlertFor?: (price?: number) => void;
  // The chart's alert display settings, for the current view.
  alertsChartSettings?: (view: ChartViewLike) => void;
  // An Overview card full screen in a tab of its own (the open one holding its type, or a new one).
  openFullWidget?: (settings: Record<string, unknown>) => void;
  // The Analysis tab (made when missing), selected, analysing these tickers.
  openAnalysis?: (tickers: string[]) => void;
  // A full-screen Overview tab with the past unlocks of one token.
  openUnlockHistory?: (slug: string, name: string) => void;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  [key: string]: ((...args: any[]) => unknown) | undefined;
}

export const hooks: Hooks = {};
