// The page shell: builds the frame (tab bar, top bar, dock area, tool page, action bar, status
// bar, phone navigation), starts everything in order, shows the active tab and draws the status
// bar from the backend's stream health.
import { AlertsController } from '../alerts/controller';
import { backendApi, jsLog } from '../backend';
import { confirmDialog, contextMenu, el, icon, toast, type MenuItem } from '../kit';
import { activeTab, appState, applyPalette, isChartTab, loadState, saveState, saveStateNow, type TabRecord } from '../state';
import { openAppearance } from './appearance';
import { chooserPage } from './chooser';
import { DockLayout, type Panel } from './dock';
import { deepCopy } from './dock_tree';
import { hooks } from './hooks';
import { PhoneLayout } from './phone';
import { openSettings } from './settings';
import { clockText, statusFigures, statusParts, type HealthSnapshot } from './status';
import { TabBar } from './tabbar';
import { progressText, type UpdateProgress } from './update_progress';
import { openWorkspaces } from './workspaces';
import { openFullWidget, openUnlockHistory, registerOverview, startOverviewFeeds } from '../overview';
import { installDockWidgets, type DockWidgets } from '../dock';
import { registerTools } from '../tools';
import { registerTrainer } from '../trainer';
import { registerAnalyzer } from '../analyzer';

// Side widgets in the action bar's order. A widget is offered only once its module registers it.
export const WIDGETS: readonly { id: string; icon: string; label: string }[] = [
  { id: 'dom', icon: 'list', label: 'DOM (order book)' },
  { id: 'watch', icon: 'star', label: 'Watchlist & stream health' },
  { id: 'stats', icon: 'chart', label: 'Market data' },
  { id: 'tape', icon: 'tape', label: 'Tape' },
  { id: 'signals', icon: 'ctype_fp', label: 'Footprint signals' },
  { id: 'onchain', icon: 'layers', label: 'Onchain alerts (this coin)' },
];

const HEALTH_POLL_MS = 2500;

// A page module that builds a tool tab's page; none is registered until its subsystem exists.
export interface ToolPage {
  el: HTMLElement;
  onShow?: () => void;
  run?: (tickers: string[]) => void;
}
export const toolPageBuilders = new Map<string, (tab: TabRecord) => ToolPage>();
registerOverview(toolPageBuilders);
registerTools(toolPageBuilders);
registerTrainer(toolPageBuilders);
registerAnalyzer(toolPageBuilders);

interface Frame {
  tabbar: HTMLElement;
  topbar: HTMLElement;
  main: HTMLElement;
  rail: HTMLElement;
  workspace: HTMLElement;
  toolpage: HTMLElement;
  actbar: HTMLElement;
  statusbar: HTMLElement;
  mnav: HTMLElement;
  chartCol: HTMLElement;
}

export const shell = {
  frame: undefined as Frame | undefined,
  tabBar: undefined as TabBar | undefined,
  dock: undefined as DockLayout | undefined,
  phone: undefined as PhoneLayout | undefined,
  switchSeq: 0,
  lastHealth: undefined as HealthSnapshot | undefined,
  toolPages: new Map<string, { kind: string; page: ToolPage }>(),
  // Tickers handed to an Analysis tab, run when its page is shown.
  pendingAnalysis: new Map<string, string[]>(),
  alerts: undefined as AlertsController | undefined,
  widgets: undefined as DockWidgets | undefined,
};

function buildFrame(): Frame {
  const id = (name: string, tag = 'div') => el(tag, { id: name });
  const f: Frame = {
    tabbar: id('tabbar'),
    topbar: id('topbar'),
    main: id('main'),
    rail: id('rail'),
    workspace: id('workspace'),
    toolpage: id('toolpage'),
    actbar: id('actbar'),
    statusbar: id('statusbar'),
    mnav: id('mnav', 'nav'),
    chartCol: el('div', { id: 'mainwrap', class: 'chart-col' }),
  };
  f.main.append(f.rail, f.workspace, f.toolpage, f.actbar);
  const app = document.getElementById('app') ?? document.body.appendChild(el('div', { id: 'app' }));
  app.classList.add('frame');
  app.replaceChildren(f.tabbar, f.topbar, f.main, f.statusbar, f.mnav);
  return f;
}

// The frame's own buttons of the top bar: the dialogs this shell owns.
function renderTopBar(f: Frame): void {
  const button = (title: string, ic: string, fn: () => void) =>
    el('button', { class: 'icon-btn', type: 'button', title, onClick: fn }, icon(ic, 16));
  const alerts = shell.alerts;
  // The chart's controls, when the chart module is there, come first; its chips sit at the right.
  const chart = hooks.topbarParts?.() as { left: Node[]; right: Node[] } | undefined;
  f.topbar.replaceChildren(
    ...(chart?.left ?? []),
    el('span', { class: 'spacer' }),
    ...(chart?.right ?? []),
    alerts
      ? el('button', { class: 'btn', type: 'button', title: 'Create an alert', onClick: () => alerts.open(true) }, icon('bell', 14), el('span', { class: 'tb-label' }, 'Alert'))
      : '',
    button('Saved workspaces', 'save', openWorkspaces),
    button('Appearance', 'palette', () => openAppearance()),
    button('Settings', 'settings', () => void openSettings()),
  );
}

export function renderActionBar(): void {
  const f = shell.frame;
  const dock = shell.dock;
  if (!f || !dock) return;
  const widgets = WIDGETS.filter((w) => dock.panels.has(w.id)).map((w) => {
    const on = dock.isOpen(w.id);
    return el(
      'button',
      {
        class: on ? 'icon-btn act on' : 'icon-btn act',
        type: 'button',
        title: `${on ? 'Hide' : 'Show'} ${w.label}`,
        onClick: () => {
          dock.toggle(w.id);
          renderActionBar();
        },
      },
      icon(w.icon, 18),
    );
  });
  f.actbar.replaceChildren(
    ...widgets,
    el('span', { class: 'spacer' }),
    el('button', { class: 'icon-btn act', type: 'button', title: 'Add widget', onClick: (e: MouseEvent) => addWidgetMenu(e) }, icon('plus', 18)),
  );
}

export function addWidgetMenu(e: MouseEvent): void {
  const dock = shell.dock;
  if (!dock) return;
  const items: MenuItem[] = WIDGETS.filter((w) => dock.panels.has(w.id) && !dock.isOpen(w.id)).map((w) => ({
    label: w.label,
    fn: () => {
      dock.open(w.id);
      renderActionBar();
    },
  }));
  items.push({
    label: 'Reset layout',
    fn: () => {
      dock.setLayout(undefined, []);
      activeTab(appState.s).dock = dock.layout();
      saveState();
      renderActionBar();
    },
  });
  const button = (e.currentTarget instanceof HTMLElement ? e.currentTarget : null)?.getBoundingClientRect();
  if (!button) {
    contextMenu(e.clientX, e.clientY, items);
    return;
  }
  if (window.innerWidth - button.right < 80) {
    contextMenu(button.left - 230, Math.max(8, button.bottom - 34 * items.length), items);
  } else {
    contextMenu(button.left, button.bottom + 6, items);
  }
}

export function renderHealth(snap: HealthSnapshot | undefined): void {
  const f = shell.frame;
  if (!f) return;
  if (snap) {
    shell.lastHealth = snap;
    shell.widgets?.onHealth(snap);
  }
  const parts: HTMLElement[] = [];
  const last = shell.lastHealth;
  if (last) {
    const tab = activeTab(appState.s);
    const figures = statusFigures(last, tab.symbol);
    hooks.setStale?.(figures.stale > 0, figures.staleText);
    for (const [i, text] of statusParts(figures).entries())
      parts.push(el('span', { class: i >= 2 || (i === 1 && figures.throttled.length) ? 'sb-item warn' : 'sb-item' }, text));
  }
  parts.push(el('span', { class: 'spacer' }));
  const source = hooks.getView?.()?.source;
  if (source) parts.push(el('span', { class: 'sb-item' }, `candles: ${source}`));
  parts.push(el('span', { class: 'sb-item sb-clock' }, clockText(new Date(), appState.s.tz)));
  f.statusbar.replaceChildren(...parts);
}

export function syncView(): void {
  const view = hooks.getView?.();
  if (!view) return;
  const tab = activeTab(appState.s);
  backendApi
    .setView({ symbol: tab.symbol, tf_min: Math.max(1, Math.round(tab.tfMin)), group: Math.max(1, Number(view['groupTicks'] ?? 1)), mask: tab.mask })
    .catch(() => {});
}

export function showToolPage(tab: TabRecord): void {
  const f = shell.frame;
  if (!f) return;
  const live = new Set(appState.s.tabs.map((t) => t.id));
  for (const id of [...shell.toolPages.keys()]) if (!live.has(id)) shell.toolPages.delete(id);
  const kind = String(tab.kind);
  let entry = shell.toolPages.get(tab.id);
  if (!entry || entry.kind !== kind) {
    let page: ToolPage | undefined;
    if (kind === 'home') {
      page = { el: chooserPage((k) => k === 'chart' || toolPageBuilders.has(k), (k) => shell.tabBar?.setKind(tab.id, k)) };
    } else {
      page = toolPageBuilders.get(kind)?.(tab);
    }
    // A tool whose page does not exist in this build shows nothing.
    entry = { kind, page: page ?? { el: el('div') } };
    shell.toolPages.set(tab.id, entry);
  }
  f.toolpage.classList.toggle('fill', kind === 'backtest' || kind === 'overview');
  f.toolpage.replaceChildren(entry.page.el);
  entry.page.onShow?.();
  const pending = shell.pendingAnalysis.get(tab.id);
  if (pending && entry.page.run) {
    shell.pendingAnalysis.delete(tab.id);
    entry.page.run(pending);
  }
}

// The Analysis tab (made when there is none), given the tickers to analyse once it is shown.
function openAnalysis(tabBar: TabBar, tickers: string[]): void {
  const tab = tabBar.toolTab('analysis');
  shell.pendingAnalysis.set(tab.id, [...tickers]);
  if (activeTab(appState.s).id === tab.id) showToolPage(tab);
  else tabBar.select(tab.id);
}

// What the Overview's hooks need of the tab bar.
function overviewTabs(tabBar: TabBar) {
  return {
    tabs: () => appState.s.tabs,
    select: (id: string) => tabBar.select(id),
    overviewTab: (name: string, widgets: unknown, full?: boolean) => tabBar.overviewTab(name, widgets, full),
  };
}

export async function switchToActiveTab(): Promise<void> {
  const f = shell.frame;
  const dock = shell.dock;
  if (!f || !dock) return;
  const seq = ++shell.switchSeq;
  const tab = activeTab(appState.s);
  dock.unregisterPanes();
  hooks.destroyView?.();
  shell.tabBar?.render();
  shell.widgets?.onTabSwitch();
  if (!isChartTab(tab)) {
    document.body.classList.add('tool-tab');
    f.chartCol.replaceChildren();
    showToolPage(tab);
    shell.phone?.renderNav();
    return;
  }
  document.body.classList.remove('tool-tab');
  f.toolpage.replaceChildren();
  f.chartCol.replaceChildren(el('div', { class: 'chart-msg dim' }, 'Connecting…'));
  adoptLayout(tab);
  // A tab picked on the phone shows its chart.
  if (shell.phone?.on) shell.phone.show('chart');
  let meta: unknown;
  try {
    meta = await backendApi.addSymbol(tab.symbol);
  } catch (e) {
    if (seq !== shell.switchSeq) return;
    f.chartCol.replaceChildren(el('div', { class: 'chart-msg down' }, `Cannot load ${tab.symbol}: ${String(e)}`));
    toast(String(e));
    return;
  }
  if (seq !== shell.switchSeq) return;
  f.chartCol.replaceChildren();
  // The chart view itself belongs to the chart module; it hooks in through createView.
  const loaded = hooks.createView ? await hooks.createView(tab, f.chartCol, seq, meta) : undefined;
  if (seq !== shell.switchSeq || loaded === false) return;
  syncView();
  feedWidgets(tab.symbol, meta);
  adoptLayout(tab);
}

// The dock widgets follow the chart that just loaded.
function feedWidgets(symbol: string, meta: unknown): void {
  const widgets = shell.widgets;
  if (!widgets) return;
  const view = hooks.getView?.();
  const tick = (meta as { tick_size?: unknown } | null)?.tick_size;
  const decimals = view?.['precision'];
  widgets.chartLoaded(symbol, typeof tick === 'number' ? tick : NaN, typeof decimals === 'number' ? decimals : 2);
  if (typeof view?.lastPrice === 'number') widgets.dom.setLast(view.lastPrice);
}

function adoptLayout(tab: TabRecord): void {
  const dock = shell.dock;
  if (!dock) return;
  document.body.classList.toggle('compact', appState.s.layout.density === 'compact');
  dock.setLayout(tab.dock, []);
  renderActionBar();
}

function moreMenu(): MenuItem[] {
  const items: MenuItem[] = [];
  items.push({ label: 'Add widget…', fn: () => addWidgetMenu(new MouseEvent('click', { clientX: innerWidth / 2, clientY: innerHeight / 2 })) });
  const alerts = shell.alerts;
  if (alerts) {
    items.push({ label: 'Alerts', fn: () => alerts.open() });
    items.push({ label: 'New alert', fn: () => alerts.open(true) });
  }
  items.push({ label: 'Saved workspaces', fn: openWorkspaces });
  items.push({ label: 'Appearance', fn: () => openAppearance() });
  items.push({ label: 'Settings', fn: () => void openSettings() });
  return items;
}

function rect(id: string): string {
  const n = document.getElementById(id);
  if (!n) return 'none';
  const r = n.getBoundingClientRect();
  return `${Math.round(r.width)}x${Math.round(r.height)}@${Math.round(r.left)},${Math.round(r.top)}`;
}

// The page's geometry (and the chart's figures, once there is a chart) for the log.
export function diag(): void {
  const view = hooks.getView?.();
  if (!view) return;
  const geometry = Object.fromEntries(
    ['app', 'tabbar', 'topbar', 'main', 'rail', 'left', 'center', 'mainwrap', 'mainchart', 'right'].map((id) => [id, rect(id)]),
  );
  jsLog('diag', { symbol: activeTab(appState.s).symbol, ...geometry });
}

export async function updatePrompt(): Promise<void> {
  let r: { available?: boolean; version?: string; current?: string; notes?: string };
  try {
    r = (await backendApi.invoke('update_check')) as typeof r;
  } catch (e) {
    console.warn('update check:', e);
    return;
  }
  if (!r?.available || !r.version) return;
  const notes = (r.notes ?? '').trim();
  const ok = await confirmDialog(
    `Tarnwick ${r.version} is out (you have ${r.current ?? ''}).${notes ? ` What's new: ${notes}` : ''} Update now? It takes a minute, then Tarnwick restarts.`,
    'Update',
  );
  if (!ok) return;
  const bar = el('div');
  const pct = el('div', { class: 'upd-pct' }, 'starting…');
  const box = el('div', { class: 'upd' }, el('b', null, `Updating to ${r.version}`), el('div', { class: 'upd-bar' }, bar), pct);
  document.body.append(box);
  const stop = await backendApi.listen('update-progress', (p) => {
    const { text, width } = progressText(p as UpdateProgress);
    pct.textContent = text;
    if (width !== undefined) bar.style.width = `${width}%`;
  });
  try {
    await backendApi.invoke('update_install');
  } catch (e) {
    stop();
    box.remove();
    toast(String(e), 8000);
  }
}

export async function init(): Promise<void> {
  try {
    if (backendApi.transport.isNative) void updatePrompt();
    await loadState();
    const s = appState.s;
    if (!s.watch.favs) {
      let favs: string[] = [];
      try {
        const w = await backendApi.watchlist();
        favs = Array.isArray(w) ? (w as string[]) : [];
      } catch {
        favs = [];
      }
      s.watch.favs = favs;
      saveState();
    }
    applyPalette(s.palette);
    startOverviewFeeds(s.tabs);
    const f = buildFrame();
    shell.frame = f;
    const tabBar = new TabBar(f.tabbar, () => void switchToActiveTab());
    shell.tabBar = tabBar;
    const alerts = new AlertsController(tabBar, () => hooks.getView?.());
    shell.alerts = alerts;
    renderTopBar(f);
    const resize = () => hooks.resizeView?.();
    const dock = new DockLayout(
      f.workspace,
      () => {
        activeTab(appState.s).dock = deepCopy(dock.layout());
        saveState();
        renderActionBar();
      },
      () => {
        requestAnimationFrame(resize);
        setTimeout(resize, 90);
      },
      'chart',
    );
    shell.dock = dock;
    const chartPanel: Panel = { id: 'chart', title: 'Chart', icon: 'chart', el: f.chartCol };
    dock.register(chartPanel);
    shell.widgets = installDockWidgets(dock, (symbol) => {
      if (shell.phone?.on) shell.phone.show('chart');
      hooks.switchSymbol?.(symbol);
    });
    Object.assign(hooks, {
      getView: hooks.getView,
      reloadView: () => void switchToActiveTab(),
      // A theme or chart-style change reaches the canvases (they hold colours, not CSS variables).
      applyAll: () => {
        const view = hooks.getView?.() as { applyTheme?: () => void } | undefined;
        view?.applyTheme?.();
        void shell.widgets?.stats.refresh();
      },
      openFloat: (panel: Panel, w?: number, h?: number) => dock.openTemp(panel, w, h),
      setPanel: (id: string, open: boolean) => (open ? dock.open(id) : dock.close(id)),
      panelOpen: (id: string) => dock.isOpen(id),
      openChart: (symbol: string, background?: boolean) => tabBar.openChart(symbol, background),
      addWidgetMenu,
      renderTabs: () => tabBar.render(),
      applyPhone: () => shell.phone?.apply(),
      openAlertFor: (price?: number) => alerts.openCreate(price),
      refreshTopbar: () => renderTopBar(f),
      openFullWidget: (settings: Record<string, unknown>) => openFullWidget(overviewTabs(tabBar), settings),
      openUnlockHistory: (slug: string, name: string) => openUnlockHistory(overviewTabs(tabBar), slug, name),
      openAnalysis: (tickers: string[]) => openAnalysis(tabBar, tickers),
    });
    document.body.classList.toggle('compact', s.layout.density === 'compact');
    alerts.attachBell();
    shell.phone = new PhoneLayout({
      dock,
      nav: f.mnav,
      more: moreMenu,
      changed: () => {
        resize();
        renderActionBar();
      },
      toolTab: () => !isChartTab(activeTab(appState.s)),
      hideNav: () => activeTab(appState.s).kind === 'backtest',
      toChartTab: () => {
        const chart = appState.s.tabs.find((t) => isChartTab(t));
        if (chart) tabBar.select(chart.id);
      },
    });
    void backendApi.listen('health', (p) => renderHealth(p as HealthSnapshot)).catch(() => {});
    // The live chart events go to the chart module, once there is one.
    for (const name of ['flow', 'candles-filled', 'replayed']) {
      void backendApi
        .listen(name, (p) => {
          hooks.onChartEvent?.(name, p);
          if (name === 'flow') shell.widgets?.onFlow(p);
        })
        .catch(() => {});
    }
    // The poll fails quietly until the live hub answers it.
    setInterval(() => {
      backendApi.health().then(
        (snap) => renderHealth(snap as HealthSnapshot),
        () => renderHealth(undefined),
      );
    }, HEALTH_POLL_MS);
    window.addEventListener('pagehide', saveStateNow);
    window.addEventListener('beforeunload', saveStateNow);
    (window as unknown as { diag: typeof diag }).diag = diag;
    tabBar.render();
    renderHealth(undefined);
    await switchToActiveTab();
  } catch (e) {
    console.error(e);
    const pre = el('pre', { class: 'startup-error' }, String((e as Error)?.stack ?? e));
    document.body.prepend(pre);
  }
}
