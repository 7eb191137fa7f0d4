// Where the chart plugs into the frame: the hooks that create, resize and destroy the chart view,
// forward the live events to it, build the chart's part of the top bar, open the symbol picker, and
// the favourite helpers shared with the watchlist.
import { backendApi } from '../backend';
import { toast } from '../kit';
import { hooks } from '../frame/hooks';
import { syncView } from '../frame/shell';
import { activeTab, appState, saveState, type TabRecord } from '../state';
import { symbolsToPrune } from './topbar/favourites';
import { installDrawings } from './hooks/draw';
import { installIndicators } from './hooks/indicators';
import { installStudySettings } from './hooks/settings';
import { openPicker } from './topbar/picker';
import { attachStudies } from './hooks/studies';
import { ensureChartStyles } from './view/style';
import { TopBar } from './topbar/topbar';
import { ChartView, type FlowPayload, type SymbolMeta } from './view/view';

const PRUNE_AFTER_LOAD_MS = [2500, 20_000];
const PRUNE_AFTER_REMOVE_MS = 300;
const SUB_MINUTE_TOAST_MS = 4000;
const TICK_REFRESH_MS = 8000;

let view: ChartView | undefined;
const pruneTimers: ReturnType<typeof setTimeout>[] = [];

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// ---- favourites ----

export async function addFavourite(symbol: string): Promise<void> {
  await backendApi.addSymbol(symbol);
  const watch = appState.s.watch;
  const favs = (watch.favs ??= []);
  if (!favs.includes(symbol)) {
    favs.push(symbol);
    saveState();
  }
  hooks.refreshWatchlist?.();
}

export function removeFavourite(symbol: string): void {
  const watch = appState.s.watch;
  watch.favs = (watch.favs ?? []).filter((s) => s !== symbol);
  saveState();
  hooks.refreshWatchlist?.();
  setTimeout(() => void pruneWatchlist(), PRUNE_AFTER_REMOVE_MS);
}

// Removes from the backend's watchlist every symbol nothing on the page needs; stops quietly at
// the first error.
export async function pruneWatchlist(): Promise<void> {
  try {
    const [watchlist, alerts] = await Promise.all([backendApi.watchlist(), backendApi.alertsList()]);
    const drop = symbolsToPrune({ watchlist, alerts, favs: appState.s.watch.favs ?? [], tabs: appState.s.tabs });
    for (const symbol of drop) await backendApi.removeSymbol(symbol);
    hooks.refreshWatchlist?.();
  } catch {
    // the next chart load prunes again
  }
}

// ---- the symbol switch and the top-bar callbacks ----

export function switchSymbol(symbol: string): void {
  const tab = activeTab(appState.s);
  if (symbol === tab.symbol) return;
  const old = tab.symbol;
  tab.drawStore = { ...(tab.drawStore ?? {}), [old]: tab.drawings ?? [] };
  tab.drawings = tab.drawStore[symbol] ?? [];
  if (tab.name === old) tab.name = symbol;
  tab.symbol = symbol;
  delete tab.view;
  saveState();
  hooks.applyPhone?.();
  hooks.renderTabs?.();
  hooks.refreshTopbar?.();
  hooks.reloadView?.();
}

export function chooseTimeframe(minutes: number): void {
  const tab = activeTab(appState.s);
  tab.tfMin = minutes;
  delete tab.view;
  if (minutes < 1 && (tab.mode === 'footprint' || tab.mode === 'tpo')) {
    tab.mode = 'candles';
    toast('Sub-minute charts use plain candles (order-flow bins are per minute)', SUB_MINUTE_TOAST_MS);
  }
  saveState();
  hooks.refreshTopbar?.();
  hooks.reloadView?.();
}

function chartTypeChanged(): void {
  view?.applyMode();
  hooks.refreshTopbar?.();
}

function rowSizeChanged(): void {
  if (view) {
    view.dropFootprint();
    void view.fetchFootprint();
    view.overlay.schedule();
  }
  syncView();
  hooks.refreshTopbar?.();
}

function maskChanged(): void {
  if (view) {
    view.dropFootprint();
    void view.fetchFootprint();
    view.resetBubbles();
    view.scopeChanged();
  }
  syncView();
}

const topBar = new TopBar({
  timeframe: chooseTimeframe,
  chartType: chartTypeChanged,
  rowSize: rowSizeChanged,
  mask: maskChanged,
  openMarkets: (current) => hooks.openMarkets?.(current, switchSymbol),
  symbolMeta: (symbol) => backendApi.symbolMeta(symbol),
  get openIndicators() {
    const open = hooks.openIndicators;
    return open ? () => open() : undefined;
  },
  get addWidgetMenu() {
    const menu = hooks.addWidgetMenu;
    return menu ? (e: MouseEvent) => menu(e) : undefined;
  },
});

// ---- the view's life ----

async function createView(tab: TabRecord, host: HTMLElement, _seq: number, meta?: unknown): Promise<boolean> {
  ensureChartStyles();
  destroyView();
  const m: SymbolMeta = typeof meta === 'object' && meta !== null ? (meta as SymbolMeta) : {};
  const v = new ChartView(host, tab, m, {
    api: backendApi,
    openAlertFor: (price) => hooks.openAlertFor?.(price),
    tz: () => appState.s.tz,
    chartStyle: () => appState.s.chartStyle,
  });
  view = v;
  attachStudies(v, backendApi);
  v.onPrice = (price) => {
    topBar.setPrice(price, v.precision);
    hooks.domSetLast?.(price);
  };
  v.onAutoGroup = () => hooks.autoGroup?.();
  hooks.refreshTopbar?.();
  try {
    const settings = (await backendApi.getSettings()) as { session_off_ms?: unknown };
    v.sessionOffsetMs = typeof settings?.session_off_ms === 'number' ? settings.session_off_ms : 0;
  } catch {
    v.sessionOffsetMs = 0;
  }
  if (v.destroyed) return false;
  // Without a chart there is nothing for the live view to draw into: no set_view then.
  const loaded = await v.loadInitial();
  if (v.destroyed || !loaded) return false;
  if (backendApi.transport.isNative) {
    while (pruneTimers.length) clearTimeout(pruneTimers.pop());
    for (const ms of PRUNE_AFTER_LOAD_MS) pruneTimers.push(setTimeout(() => void pruneWatchlist(), ms));
  }
  return true;
}

function destroyView(): void {
  view?.destroy();
  view = undefined;
}

function onChartEvent(name: string, payload: unknown): void {
  const v = view;
  if (!v || v.destroyed) return;
  const p = (payload ?? {}) as { symbol?: unknown; tfMin?: unknown };
  if (name === 'flow') {
    v.onFlow(payload as FlowPayload);
    return;
  }
  if (p.symbol !== v.ws.symbol) return;
  if (name === 'replayed') {
    v.fpCover = undefined;
    void v.fetchFootprint(true);
    v.studies?.signals.refresh();
    v.buildPanes();
    v.overlay.schedule();
    if (v.subMinute) setTimeout(() => void (view === v && v.refreshTickCandles()), TICK_REFRESH_MS);
  } else if (name === 'candles-filled' && p.tfMin === v.ws.tfMin && v.partialCandles) {
    hooks.reloadView?.();
  }
}

// Installs the chart's hooks; the frame calls them once it shows a chart tab.
export function installChart(): void {
  ensureChartStyles();
  Object.assign(hooks, {
    createView,
    destroyView,
    resizeView: () => view?.resizeAll(),
    getView: () => view,
    onChartEvent,
    setStale: (on: boolean, text: string) => topBar.setStale(on, text),
    // The top bar's refresh redraws the indicator legend too.
    topbarParts: () => {
      view?.renderIndLegend();
      return topBar.parts();
    },
    openMarkets: (current: string, onPick: (symbol: string) => void, title?: string) =>
      openPicker(
        {
          listMarkets: () => backendApi.listMarkets(),
          marketCaps: () => backendApi.marketCaps(),
          addFavourite,
          removeFavourite,
          openInNewTab: (symbol) => hooks.openChart?.(symbol),
        },
        current,
        onPick,
        title,
      ),
    addFavourite: (symbol: string) => addFavourite(symbol).catch((e) => toast(errText(e))),
    removeFavourite,
    pruneWatchlist,
    autoGroup: () => syncView(),
    switchSymbol,
  });
  installIndicators();
  installDrawings();
  installStudySettings();
}
