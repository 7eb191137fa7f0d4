// The page state document: its shape, its defaults, tab records, cloning, and the migration of a
// stored document into the current shape. Everything here is pure; state.ts keeps the document
// and stores it.
import { wellFormedLayout } from './layout_doc';
import { newId } from './ids';
import { DARK, copyPalette, matchingTheme, type Palette, type ThemeId } from './palette';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Indicator {
  id: string;
  type: string;
  visible: boolean;
  color: string;
  color2: string;
  color3: string;
  width: number;
  style: number;
  p: Record<string, unknown>;
  [key: string]: unknown;
}

export interface Pane {
  id: string;
  kind: string;
  h: number;
  [key: string]: unknown;
}

export interface Drawing {
  id: string;
  [key: string]: unknown;
}

export type TabKind = 'home' | 'chart' | 'scanner' | 'analysis' | 'overview' | 'analyzer' | 'backtest';
export const TAB_KINDS: readonly TabKind[] = [
  'home',
  'chart',
  'scanner',
  'analysis',
  'overview',
  'analyzer',
  'backtest',
];

// One tab. The chart fields belong to the chart code; this module fixes their names and defaults.
export interface TabRecord {
  id: string;
  kind?: TabKind | string;
  name: string;
  symbol: string;
  tfMin: number;
  mode: string;
  groupMult: number;
  mask: number;
  bubbleMin: number;
  bubbles: boolean;
  tpo: boolean;
  vpAuto: boolean;
  vpMode: string;
  vpVa: number;
  vpWidth: number;
  vpPlacement: string;
  vpSplit: boolean;
  vpRowMult: number;
  cvdMode: string;
  cvdWindowH: number;
  cvdAnchor: number;
  cvdLines: { all: boolean; perp: boolean; spot: boolean; per: boolean };
  cvdUsd: boolean;
  cvdModeChosen?: boolean;
  drawings: Drawing[];
  drawStore: Record<string, Drawing[]>;
  tapeMin: number;
  fpImbalance: number;
  fpImbalanceMin: number;
  fpNumbers: string;
  fpUnit: string;
  diverge: boolean;
  signals: boolean;
  indicators: Indicator[];
  panes: Pane[];
  view?: unknown;
  dock?: unknown;
  tool?: { widgets?: unknown; full?: boolean; [key: string]: unknown };
  alertsChart?: boolean;
  [key: string]: unknown;
}

export interface ChartStyle {
  upBody: string;
  downBody: string;
  wick: boolean;
  gridLines: boolean;
  fpFont: number;
  [key: string]: unknown;
}

export interface PageState {
  v: number;
  watch: { view: string; cols: string[]; favs?: string[]; [key: string]: unknown };
  layout: { density: 'comfortable' | 'compact' | string; [key: string]: unknown };
  tabs: TabRecord[];
  active: string;
  theme: ThemeId | string;
  palette: Palette;
  saved: Record<string, TabRecord>;
  tz: string;
  tzMigrated: boolean;
  // The main Overview tab was given once; a trader who closed it keeps it closed.
  overviewGiven: boolean;
  sound: boolean;
  unread: number;
  chartStyle: ChartStyle;
  [key: string]: unknown;
}

export const STATE_VERSION = 1;
export const DEFAULT_SYMBOL = 'BTCUSDT';

export function defaultTab(symbol: string = DEFAULT_SYMBOL): TabRecord {
  return {
    id: newId('tab'),
    name: symbol,
    symbol,
    tfMin: 5,
    mode: 'candles',
    groupMult: 0,
    mask: 65535,
    bubbleMin: 250000,
    bubbles: false,
    tpo: false,
    vpAuto: false,
    vpMode: 'session',
    vpVa: 70,
    vpWidth: 160,
    vpPlacement: 'right',
    vpSplit: true,
    vpRowMult: 1,
    cvdMode: 'continuous',
    cvdWindowH: 24,
    cvdAnchor: 0,
    cvdLines: { all: true, perp: true, spot: true, per: false },
    cvdUsd: false,
    drawings: [],
    drawStore: {},
    tapeMin: 20000,
    fpImbalance: 3,
    fpImbalanceMin: 0,
    fpNumbers: 'bidask',
    fpUnit: 'base',
    diverge: false,
    signals: false,
    indicators: [
      {
        id: newId('i'),
        type: 'ema',
        visible: true,
        color: '#f0b90b',
        color2: '#fff',
        color3: '#fff',
        width: 1,
        style: 0,
        p: { period: 20, source: 'close' },
      },
    ],
    panes: [
      { id: newId('p'), kind: 'volume', h: 90 },
      { id: newId('p'), kind: 'cvd', h: 120 },
      { id: newId('p'), kind: 'delta', h: 90 },
    ],
  };
}

// The main Overview tab: the board of cards, filled with the default cards when first shown.
export function mainOverviewTab(): TabRecord {
  const tab = defaultTab();
  tab.kind = 'overview';
  tab.name = 'Overview';
  return tab;
}

export function defaultState(): PageState {
  const tab = defaultTab();
  return {
    v: STATE_VERSION,
    watch: { view: 'table', cols: ['price', 'change', 'volume'] },
    layout: { density: 'comfortable' },
    tabs: [tab, mainOverviewTab()],
    active: tab.id,
    theme: 'dark',
    palette: copyPalette(DARK),
    saved: {},
    tz: 'local',
    tzMigrated: true,
    overviewGiven: true,
    sound: true,
    unread: 0,
    chartStyle: { upBody: '', downBody: '', wick: true, gridLines: true, fpFont: 12 },
  };
}

export function isChartTab(tab: { kind?: unknown }): boolean {
  return tab.kind === undefined || tab.kind === 'chart';
}

// The tab whose id is `active`, or the first tab when none matches.
export function activeTab(s: Pick<PageState, 'tabs' | 'active'>): TabRecord {
  return s.tabs.find((t) => t.id === s.active) ?? (s.tabs[0] as TabRecord);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function idsOf(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((item) => (isObject(item) && typeof item.id === 'string' && item.id ? [item.id] : []));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function clonePrefix(oldId: string): string {
  if (oldId.startsWith('i')) return 'i';
  if (oldId.startsWith('d')) return 'd';
  if (oldId.startsWith('tab')) return 'tab';
  return 'p';
}

// A deep copy of a tab with fresh ids for the tab, its panes, indicators and drawings. Every
// reference to those ids elsewhere in the record (such as "pane:" panel ids in the dock layout)
// follows. Unless asked to keep them, the drawings and the visible range are dropped.
export function cloneTab(tab: TabRecord, keepDrawings = false): TabRecord {
  const ids = new Set<string>([
    ...(typeof tab.id === 'string' && tab.id ? [tab.id] : []),
    ...idsOf(tab.panes),
    ...idsOf(tab.indicators),
    ...idsOf(tab.drawings),
  ]);
  let text = JSON.stringify(tab);
  // Longest first, and only whole ids: "p1" must not rewrite part of "p12" or of an unrelated word.
  for (const id of [...ids].sort((a, b) => b.length - a.length)) {
    const escaped = JSON.stringify(id).slice(1, -1);
    const whole = new RegExp(`(?<![A-Za-z0-9_])${escapeRegExp(escaped)}(?![A-Za-z0-9_])`, 'g');
    const fresh = newId(clonePrefix(id));
    text = text.replace(whole, () => fresh);
  }
  const copy = JSON.parse(text) as TabRecord;
  if (!keepDrawings) {
    copy.drawings = [];
    copy.drawStore = {};
    delete copy.view;
  }
  return copy;
}

// Key-by-key overlay of a stored object on its defaults (stored keys win).
function overlay<T extends object>(defaults: T, stored: unknown): T {
  return isObject(stored) ? { ...defaults, ...stored } : defaults;
}

function paletteOverlay(defaults: Palette, stored: unknown): Palette {
  const out = { ...defaults };
  if (!isObject(stored)) return out;
  for (const [key, value] of Object.entries(stored)) {
    if (typeof value === 'string') (out as Record<string, string>)[key] = value;
  }
  return out;
}

// Whether a parsed value is a document this version uses: an object of version 1 with tabs.
export function usableDocument(stored: unknown): stored is Record<string, unknown> & { tabs: unknown[] } {
  return (
    isObject(stored) &&
    stored.v === STATE_VERSION &&
    Array.isArray(stored.tabs) &&
    stored.tabs.some((t) => isObject(t))
  );
}

export interface Migrated {
  state: PageState;
  // The migration changed something that should be written back.
  save: boolean;
  // Tabs whose stored layout was malformed and now use the default layout.
  droppedLayouts: number;
}

// Merges a stored document (already parsed and usable) onto the defaults and brings it up to
// date. Never throws on odd content: entries that are not tab records are dropped.
export function migrateState(stored: Record<string, unknown> & { tabs: unknown[] }): Migrated {
  const base = defaultState();
  const s: PageState = { ...base, ...stored } as PageState;
  s.palette = paletteOverlay(base.palette, stored.palette);
  s.layout = overlay(base.layout, stored.layout);
  s.watch = overlay(base.watch, stored.watch);
  s.chartStyle = overlay(base.chartStyle, stored.chartStyle);
  if (!isObject(stored.saved)) s.saved = {};

  if (s.theme === 'custom') {
    const match = matchingTheme(s.palette);
    if (match) s.theme = match;
  }
  // The earlier default CVD colours give way to the current ones.
  if (s.palette.cvdPerp.toLowerCase() === '#f0b90b') {
    s.palette.cvdPerp = DARK.cvdPerp;
    s.palette.cvdSpot = DARK.cvdSpot;
    s.palette.cvdAll = DARK.cvdAll;
  }

  const seen = new Set<string>();
  let droppedLayouts = 0;
  s.tabs = stored.tabs.filter(isObject).map((storedTab) => {
    const symbol = typeof storedTab.symbol === 'string' && storedTab.symbol ? storedTab.symbol : DEFAULT_SYMBOL;
    const tab: TabRecord = { ...defaultTab(symbol), ...storedTab } as TabRecord;
    // A tab keeps its stored id; one without a usable id (or a repeated one) gets a new id.
    if (typeof storedTab.id !== 'string' || !storedTab.id || seen.has(storedTab.id)) tab.id = newId('tab');
    seen.add(tab.id);
    if (typeof tab.symbol !== 'string' || !tab.symbol) tab.symbol = symbol;
    if (typeof tab.name !== 'string') tab.name = tab.symbol;
    if (tab.cvdMode === 'session' && tab.cvdModeChosen !== true) tab.cvdMode = 'continuous';
    if (tab.kind !== undefined && !TAB_KINDS.includes(tab.kind as TabKind)) {
      tab.kind = 'home';
      tab.name = 'New tab';
    }
    // A layout of the current version that is not in shape would stop the dock: the tab takes the
    // default layout instead (an older version is simply not used, as the dock does by itself).
    if (tab.dock !== undefined && (!isObject(tab.dock) || tab.dock.v === 2) && !wellFormedLayout(tab.dock)) {
      delete tab.dock;
      droppedLayouts++;
    }
    return tab;
  });
  if (!s.tabs.some((t) => t.id === s.active)) s.active = (s.tabs[0] as TabRecord).id;

  let save = droppedLayouts > 0;
  if (!('tzMigrated' in stored)) {
    if (s.tz === 'UTC') s.tz = 'local';
    s.tzMigrated = true;
    save = true;
  }
  // A state from before the main Overview tab gets it once, after its own tabs.
  if (stored.overviewGiven !== true) {
    if (!s.tabs.some((t) => t.kind === 'overview' && t.tool?.full !== true)) s.tabs.push(mainOverviewTab());
    s.overviewGiven = true;
    save = true;
  }
  return { state: s, save, droppedLayouts };
}
