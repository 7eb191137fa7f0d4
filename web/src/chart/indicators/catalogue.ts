// The catalogue behind the "Indicators" dialog: every indicator type, the two VWAP entries, the
// panes, the order-flow studies (tab flags) and the dock panels, in the dialog's order and groups,
// with their search keywords; its search, and the list of active studies the chart legend shows.
import type { TabRecord } from '../../state/document';
import { IND_TYPES } from './types';
import { addIndicator, addPane, hasPane, paneCount, removePaneOfKind, TOAST_MS, type IndDeps, type IndView } from './ops';

export type CatGroup = 'Overlays' | 'Oscillators' | 'Panes' | 'Order flow' | 'Panels';

export interface CatalogueEntry {
  name: string;
  group: CatGroup;
  keywords: string;
  // Single entries are on or off; the others add one more each time.
  single: boolean;
  on?: () => boolean;
  // How many are open, for the entries of panes.
  count?: () => number;
  // False when the add was refused.
  add: () => boolean | void;
  // The dialog closes first (the entry waits for a press on the chart).
  closes?: boolean;
  remove?: () => void;
  settings?: () => void;
}

// What the studies' flags tell besides the tab record.
export interface StudyView extends IndView {
  redrawOverlay(): void;
  resetBubbles(): void;
  rebuildPaneOfKind(kind: string): void;
  // The footprint signal display and the liquidation loader, once they exist.
  signalsChanged?: () => void;
  refetchLiqs?: () => void;
}

export interface CatalogueDeps extends IndDeps {
  setPanel: (id: string, open: boolean) => void;
  panelOpen: (id: string) => boolean;
  // Starts the anchor pick; the callback gets the anchor bar's open (ms).
  pickAnchor: (done: (anchorTime: number) => void) => void;
  // The settings dialog of a study or overlay, by catalogue name.
  studySettings: (name: string) => void;
}

const VWAP_SESSION = 'VWAP (session, ±σ bands)';
export const VWAP_ANCHORED = 'VWAP (anchored to a bar)';

const PANE_ENTRIES: readonly { kind: string; name: string; keywords: string }[] = [
  { kind: 'volume', name: 'Volume', keywords: 'volume histogram bars' },
  { kind: 'cvd', name: 'CVD (spot / perp / combined)', keywords: 'cvd cumulative volume delta spot perp' },
  { kind: 'delta', name: 'Delta', keywords: 'delta bar aggressive' },
  { kind: 'oi', name: 'Open interest', keywords: 'open interest oi derivatives' },
  { kind: 'funding', name: 'Funding rate', keywords: 'funding rate derivatives' },
  { kind: 'netpos', name: 'Net Positioning (ratio proxy)', keywords: 'net positioning long short ratio nl ns accounts top traders' },
  { kind: 'dvol', name: 'Delta Volume', keywords: 'delta volume buy sell split' },
];

type StudyEffect = 'profiles' | 'bubbles' | 'diverge' | 'plain';

interface StudyDef {
  key: string;
  name: string;
  flag: string;
  keywords: string;
  effect: StudyEffect;
}

// In catalogue order; `key` is the legend's key of the study.
export const STUDIES: readonly StudyDef[] = [
  { key: 'vp', name: 'Volume profile (sessions / visible range)', flag: 'vpAuto', keywords: 'volume profile vp poc value area', effect: 'profiles' },
  { key: 'tpo', name: 'TPO / Market profile', flag: 'tpo', keywords: 'tpo market profile letters', effect: 'profiles' },
  { key: 'bubbles', name: 'Volume bubbles', flag: 'bubbles', keywords: 'bubbles large trades whale', effect: 'bubbles' },
  { key: 'diverge', name: 'Delta-divergence markers', flag: 'diverge', keywords: 'divergence delta markers', effect: 'diverge' },
  {
    key: 'sessions',
    name: 'Sessions (Tokyo / London / New York)',
    flag: 'sessions',
    keywords: 'sessions session asia tokyo london new york ny range high low box killzone',
    effect: 'plain',
  },
  {
    key: 'signals',
    name: 'Footprint Signals',
    flag: 'signals',
    keywords: 'footprint signals stacked imbalance absorption divergence exhaustion unfinished auction trapped poc naked poc',
    effect: 'plain',
  },
  { key: 'barstats', name: 'Bar Stats', flag: 'barStats', keywords: 'bar stats statistics ohlc volume buy sell delta trades legend', effect: 'plain' },
  { key: 'obheat', name: 'Order Book Heatmap', flag: 'obHeat', keywords: 'order book heatmap liquidity resting depth', effect: 'plain' },
  { key: 'obdepth', name: 'OB Depth', flag: 'obDepth', keywords: 'order book depth ladder dom cumulative curve', effect: 'plain' },
  { key: 'obprof', name: 'OB Profile', flag: 'obProf', keywords: 'order book profile resting liquidity walls histogram', effect: 'plain' },
  { key: 'liqs', name: 'Liquidations (sampled)', flag: 'liqs', keywords: 'liquidations liquidation forced orders markers feed rekt', effect: 'plain' },
  {
    key: 'liqheat',
    name: 'Liquidation Heatmap (estimate)',
    flag: 'liqHeat',
    keywords: 'liquidation heatmap estimate leverage clusters liq levels',
    effect: 'plain',
  },
];

// The legend's active studies: the key, the start of the catalogue name, the flag.
export const ACTIVE_STUDIES: readonly { key: string; match: string; flag: string }[] = [
  { key: 'vp', match: 'Volume profile', flag: 'vpAuto' },
  { key: 'tpo', match: 'TPO', flag: 'tpo' },
  { key: 'bubbles', match: 'Volume bubbles', flag: 'bubbles' },
  { key: 'diverge', match: 'Delta-divergence', flag: 'diverge' },
  { key: 'sessions', match: 'Sessions', flag: 'sessions' },
  { key: 'barstats', match: 'Bar Stats', flag: 'barStats' },
  { key: 'obheat', match: 'Order Book Heatmap', flag: 'obHeat' },
  { key: 'obdepth', match: 'OB Depth', flag: 'obDepth' },
  { key: 'obprof', match: 'OB Profile', flag: 'obProf' },
  { key: 'signals', match: 'Footprint Signals', flag: 'signals' },
  { key: 'liqs', match: 'Liquidations', flag: 'liqs' },
  { key: 'liqheat', match: 'Liquidation Heatmap', flag: 'liqHeat' },
];

const PANELS: readonly { id: string; name: string; keywords: string }[] = [
  { id: 'watch', name: 'Watchlist & stream health', keywords: 'watchlist health streams' },
  { id: 'tape', name: 'Tape (time & sales)', keywords: 'tape time sales prints' },
  { id: 'stats', name: 'Market data (funding, L/S, stress…)', keywords: 'market data stats stress funding long short' },
];

function flagOn(ws: TabRecord, flag: string): boolean {
  return ws[flag] === true;
}

function setStudy(view: StudyView, deps: CatalogueDeps, s: StudyDef, on: boolean): void {
  const ws = view.ws;
  ws[s.flag] = on;
  switch (s.effect) {
    case 'profiles':
      view.redrawOverlay();
      deps.refreshTopbar();
      break;
    case 'bubbles':
      view.resetBubbles();
      deps.refreshTopbar();
      break;
    case 'diverge':
      if (on && !hasPane(view, 'delta')) {
        addPane(view, deps, 'delta');
        return;
      }
      view.rebuildPaneOfKind('delta');
      break;
    default:
      if (on && (typeof ws.so !== 'object' || ws.so === null)) ws.so = {};
      if (s.flag === 'signals') view.signalsChanged?.();
      if (s.flag === 'liqs') view.refetchLiqs?.();
      view.redrawOverlay();
      deps.refreshTopbar();
  }
  deps.save();
}

export function catalogue(view: StudyView, deps: CatalogueDeps): CatalogueEntry[] {
  const ws = view.ws;
  const out: CatalogueEntry[] = [];
  for (const t of IND_TYPES) {
    const group: CatGroup = t.group === 'overlay' ? 'Overlays' : 'Oscillators';
    if (t.type === 'vwap') {
      out.push({
        name: VWAP_SESSION,
        group,
        keywords: 'vwap volume weighted average price session sigma bands',
        single: false,
        add: () => void addIndicator(view, deps, 'vwap'),
      });
      out.push({
        name: VWAP_ANCHORED,
        group,
        keywords: 'vwap anchored anchor',
        single: false,
        closes: true,
        add: () =>
          deps.pickAnchor((anchorTime) => {
            if (view.destroyed) return;
            const ind = addIndicator(view, deps, 'vwap', { p: { mode: 'anchored', sigma: 3, anchorTime } });
            deps.refreshTopbar();
            view.selectIndicator(ind.id);
            deps.toast(`Added ${VWAP_ANCHORED}`, TOAST_MS);
          }),
      });
      continue;
    }
    out.push({ name: t.label, group, keywords: `${t.type} ${t.label}`, single: false, add: () => void addIndicator(view, deps, t.type) });
  }
  for (const p of PANE_ENTRIES) {
    out.push({
      name: p.name,
      group: p.kind === 'volume' ? 'Panes' : 'Order flow',
      keywords: p.keywords,
      single: true,
      on: () => hasPane(view, p.kind),
      // A click adds one more pane of the kind; the row says how many are open.
      count: () => paneCount(view, p.kind),
      add: () => addPane(view, deps, p.kind),
      remove: () => removePaneOfKind(view, p.kind),
    });
  }
  for (const s of STUDIES) {
    out.push({
      name: s.name,
      group: 'Order flow',
      keywords: s.keywords,
      single: true,
      on: () => flagOn(ws, s.flag),
      add: () => setStudy(view, deps, s, true),
      remove: () => setStudy(view, deps, s, false),
      settings: () => deps.studySettings(s.name),
    });
  }
  for (const p of PANELS) {
    out.push({
      name: p.name,
      group: 'Panels',
      keywords: p.keywords,
      single: true,
      on: () => deps.panelOpen(p.id),
      add: () => deps.setPanel(p.id, true),
      remove: () => deps.setPanel(p.id, false),
    });
  }
  return out;
}

// The dialog's list: no panels; the search text (trimmed, lower case) inside name and keywords;
// under "Favourites" only the favourite names.
export function searchCatalogue(entries: readonly CatalogueEntry[], text: string, favourites: readonly string[] | null): CatalogueEntry[] {
  const q = text.trim().toLowerCase();
  return entries.filter(
    (e) => e.group !== 'Panels' && (!favourites || favourites.includes(e.name)) && `${e.name} ${e.keywords}`.toLowerCase().includes(q),
  );
}

export const NO_FAVOURITES = 'No favourites yet — click the star on any indicator.';
export const NOTHING_MATCHES = 'Nothing matches.';

export function emptyText(favouritesView: boolean): string {
  return favouritesView ? NO_FAVOURITES : NOTHING_MATCHES;
}

export interface ActiveStudy {
  key: string;
  name: string;
  val: string;
  settings?: (() => void) | undefined;
  remove?: (() => void) | undefined;
}

const NO_VALUE = new Set(['vp', 'tpo', 'bubbles', 'diverge']);

// The studies whose flag is on, with their entry and, for most, the studies engine's value text.
export function activeStudies(entries: readonly CatalogueEntry[], ws: TabRecord, values: ReadonlyMap<string, string>): ActiveStudy[] {
  const out: ActiveStudy[] = [];
  for (const a of ACTIVE_STUDIES) {
    if (!flagOn(ws, a.flag)) continue;
    const entry = entries.find((e) => e.name.startsWith(a.match));
    if (!entry) continue;
    out.push({ key: a.key, name: entry.name, val: NO_VALUE.has(a.key) ? '' : (values.get(a.key) ?? ''), settings: entry.settings, remove: entry.remove });
  }
  return out;
}
