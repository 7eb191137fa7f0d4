// The Watchlist widget: the favourites and the chart tabs' symbols as a table with market columns
// or as a heat map of their 24-hour change, and the stream health of the active symbol.
import { backendApi } from '../backend';
import { readMarkets, type MarketEntry } from '../chart/topbar/markets';
import { hooks } from '../frame/hooks';
import { el, icon, popover, type MenuItem } from '../kit';
import { chartMenu } from '../overview/helpers';
import { activeTab, appState, classOf, displayName, isChartTab, noteSymbolClasses, saveState } from '../state';
import {
  COLUMNS,
  UNAVAILABLE_COLUMNS,
  UNAVAILABLE_HINT,
  cellText,
  healthLines,
  isStale,
  nextSort,
  pairText,
  shownColumns,
  sortSymbols,
  splitTiles,
  stateColour,
  symbolSet,
  symbolStatus,
  tileChange,
  tileColour,
  tileFont,
  tileWeight,
  tooltipAt,
  tooltipLines,
  type HealthCell,
  type Snapshot,
  type SortState,
} from './watch_model';

export const MARKETS_EVERY_MS = 20_000;

function colour(name: string): string {
  return name.startsWith('#') ? name : `var(--${name})`;
}

function dot(state: string): HTMLElement {
  return el('span', { class: 'dw-dot', style: { background: colour(stateColour(state)) } });
}

export class Watchlist {
  readonly el: HTMLElement;
  private readonly bar = el('div', { class: 'dw-bar' });
  private readonly list = el('div', { class: 'dw-scroll' });
  private readonly heat = el('div', { class: 'hm' });
  private readonly health = el('div', { class: 'wl-health' });
  private markets = new Map<string, MarketEntry>();
  private sort: SortState = { key: 'symbol', dir: 1 };
  private snap: Snapshot | undefined;
  private symbols: string[] = [];
  private tip: HTMLElement | undefined;
  private closeMenu: (() => void) | undefined;
  private readonly heatObserver: ResizeObserver | undefined;

  constructor(private readonly switchSymbol: (symbol: string) => void) {
    this.el = el('div', { class: 'dw wl' }, this.bar, this.list, this.heat, this.health);
    this.heatObserver = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(() => this.isHeat() && this.drawHeat());
    this.heatObserver?.observe(this.heat);
    this.refresh();
    void this.loadMarkets();
    setInterval(() => {
      if (this.el.isConnected) void this.loadMarkets();
    }, MARKETS_EVERY_MS);
  }

  private isHeat(): boolean {
    return appState.s.watch.view === 'heatmap';
  }

  async loadMarkets(): Promise<void> {
    let reply: unknown;
    try {
      reply = await backendApi.listMarkets();
    } catch {
      return;
    }
    if (!Array.isArray(reply)) return;
    const active = activeTab(appState.s).symbol;
    const before = classOf(active);
    const changed = noteSymbolClasses(reply as { symbol?: unknown; class?: unknown }[]);
    this.markets = new Map(readMarkets(reply, (symbol) => displayName(symbol)).map((m) => [m.symbol, m]));
    this.render();
    // The top bar names the active symbol's class; rebuilding it closes its open menus, so only
    // a change it shows rebuilds it.
    if (changed && classOf(active) !== before) hooks.refreshTopbar?.();
  }

  refresh(): void {
    const tabs = appState.s.tabs.filter(isChartTab).map((t) => t.symbol);
    this.symbols = symbolSet(appState.s.watch.favs ?? [], tabs);
    this.render();
  }

  setSnap(snap: Snapshot): void {
    this.snap = snap;
    hooks.isSymbolStale = (symbol: string) => isStale(snap, symbol);
    if (this.isHeat()) return;
    this.drawHealth();
    // The dots follow the snapshot too.
    for (const row of this.list.querySelectorAll<HTMLElement>('.wl-row')) {
      const d = row.querySelector<HTMLElement>('.dw-dot');
      const symbol = row.dataset['symbol'];
      if (d && symbol) d.style.background = colour(stateColour(symbolStatus(snap, symbol)));
    }
  }

  render(): void {
    this.hideTip();
    this.drawBar();
    const heat = this.isHeat();
    this.list.hidden = heat;
    this.heat.hidden = !heat;
    this.health.hidden = heat;
    if (heat) {
      this.list.replaceChildren();
      this.health.replaceChildren();
      this.drawHeat();
    } else {
      this.heat.replaceChildren();
      this.drawTable();
      this.drawHealth();
    }
  }

  private favs(): string[] {
    return appState.s.watch.favs ?? [];
  }

  private drawBar(): void {
    const heat = this.isHeat();
    const cols = el(
      'button',
      { class: 'icon-btn', type: 'button', title: 'Columns', onClick: () => this.openColumns(cols) },
      icon('settings', 15),
    );
    this.bar.replaceChildren(
      el(
        'button',
        {
          class: 'icon-btn',
          type: 'button',
          title: 'Add symbol',
          onClick: () =>
            hooks.openMarkets?.(activeTab(appState.s).symbol, (symbol: string) => hooks.addFavourite?.(symbol), 'Add watchlist symbol'),
        },
        icon('plus', 15),
      ),
      el(
        'button',
        {
          class: heat ? 'icon-btn on' : 'icon-btn',
          type: 'button',
          'aria-pressed': heat ? 'true' : 'false',
          title: heat ? 'Switch to table' : 'Switch to heatmap',
          onClick: () => {
            appState.s.watch.view = this.isHeat() ? 'table' : 'heatmap';
            saveState();
            this.render();
          },
        },
        icon('grid', 15),
      ),
      cols,
      el('span', { class: 'spacer' }),
    );
  }

  private openColumns(anchor: HTMLElement): void {
    this.closeMenu?.();
    const menu = el('div', { class: 'wl-menu' });
    const fill = () => {
      const cols = appState.s.watch.cols;
      menu.replaceChildren(
        ...COLUMNS.map((c) =>
          el(
            'div',
            {
              class: 'wl-menu-item',
              'data-col': c.key,
              onClick: () => {
                const watch = appState.s.watch;
                watch.cols = watch.cols.includes(c.key) ? watch.cols.filter((k) => k !== c.key) : [...watch.cols, c.key];
                saveState();
                fill();
                this.render();
              },
            },
            el('span', { class: 'ck' }, cols.includes(c.key) ? icon('check', 13) : null),
            c.label,
          ),
        ),
        el('hr'),
        ...UNAVAILABLE_COLUMNS.map((name) => el('div', { class: 'wl-menu-item off', title: UNAVAILABLE_HINT }, el('span', { class: 'ck' }), name)),
      );
    };
    fill();
    const r = anchor.getBoundingClientRect();
    this.closeMenu = popover({ x: r.left, y: r.bottom + 6 }, menu);
  }

  private menuExtra(symbol: string): MenuItem[] {
    return this.favs().includes(symbol) ? [{ label: 'Remove from watchlist', fn: () => hooks.removeFavourite?.(symbol) }] : [];
  }

  private removeButton(symbol: string, cls: string): HTMLElement {
    return el(
      'button',
      {
        class: `icon-btn ${cls}`,
        type: 'button',
        title: 'Remove from watchlist',
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          hooks.removeFavourite?.(symbol);
        },
      },
      icon('close', 12),
    );
  }

  private drawTable(): void {
    const cols = shownColumns(appState.s.watch.cols);
    const template = ['minmax(90px,1.5fr)', ...cols.map(() => '1fr'), '22px'].join(' ');
    const active = activeTab(appState.s).symbol;
    const favs = new Set(this.favs());
    const header = (key: string, label: string, right: boolean) =>
      el(
        'span',
        {
          class: `${right ? 'r' : ''}${this.sort.key === key ? ' on' : ''}`,
          'data-sort': key,
          onClick: () => {
            this.sort = nextSort(this.sort, key);
            this.render();
          },
        },
        label,
        icon('sort', 10),
      );
    const head = el(
      'div',
      { class: 'wl-grid wl-head', style: { gridTemplateColumns: template } },
      header('symbol', 'Symbol', false),
      ...cols.map((c) => header(c.key, c.label, true)),
      el('span'),
    );
    const rows = sortSymbols(this.symbols, this.sort, this.markets).map((symbol) => {
      const m = this.markets.get(symbol);
      const name = displayName(symbol);
      const cells = cols.map((c) => {
        const text = cellText(c, m);
        let tone = 'dimmed';
        if (c.key === 'price') tone = '';
        else if (c.key === 'change' && text !== '—') tone = (m?.change ?? 0) >= 0 ? 'up' : 'down';
        return el('span', { class: `wl-cell dw-mono ${tone}`, 'data-col': c.key }, text);
      });
      const row = el(
        'div',
        {
          class: symbol === active ? 'wl-grid wl-row on' : 'wl-grid wl-row',
          style: { gridTemplateColumns: template },
          'data-symbol': symbol,
          onClick: () => this.switchSymbol(symbol),
        },
        el(
          'span',
          { class: 'wl-sym' },
          dot(symbolStatus(this.snap, symbol)),
          el('span', { class: 'wl-name' }, el('b', null, pairText(symbol)), name ? el('small', null, name) : null),
        ),
        ...cells,
        favs.has(symbol) ? this.removeButton(symbol, 'wl-x') : el('span'),
      );
      chartMenu(row, symbol, this.menuExtra(symbol));
      return row;
    });
    this.list.replaceChildren(head, ...rows);
  }

  private healthCell(c: HealthCell | null): HTMLElement {
    if (!c) return el('span', { class: 'wl-hc dim' }, '–');
    return el('span', { class: 'wl-hc', title: c.title, 'data-state': c.state }, dot(c.state), el('span', { class: 'dw-mono' }, c.text));
  }

  private drawHealth(): void {
    const lines = healthLines(this.snap, activeTab(appState.s).symbol);
    if (!lines.length) {
      this.health.replaceChildren();
      return;
    }
    this.health.replaceChildren(
      el('h4', null, 'Stream health · perp / spot'),
      ...lines.map((l) =>
        el(
          'div',
          { class: 'wl-hl', 'data-venue': l.venue },
          el('span', { class: 'wl-hv' }, l.venue, l.throttled ? el('span', { class: 'wl-chip' }, 'THROTTLED') : null),
          this.healthCell(l.perp),
          this.healthCell(l.spot),
        ),
      ),
    );
  }

  private drawHeat(): void {
    const tiles = this.symbols
      .map((s) => this.markets.get(s))
      .filter((m): m is MarketEntry => m !== undefined)
      .sort((a, b) => tileWeight(b) - tileWeight(a));
    const w = this.heat.clientWidth || 300;
    const h = this.heat.clientHeight || 400;
    const rects = splitTiles(
      tiles.map((m) => tileWeight(m)),
      { x: 0, y: 0, w, h },
    );
    const active = activeTab(appState.s).symbol;
    const favs = new Set(this.favs());
    this.heat.replaceChildren(
      ...tiles.map((m, i) => {
        const r = rects[i] as { x: number; y: number; w: number; h: number };
        const tw = Math.max(0, r.w - 2);
        const th = Math.max(0, r.h - 2);
        const tile = el(
          'div',
          {
            class: m.symbol === active ? 'hm-tile on' : 'hm-tile',
            'data-symbol': m.symbol,
            style: {
              left: `${r.x + 1}px`,
              top: `${r.y + 1}px`,
              width: `${tw}px`,
              height: `${th}px`,
              background: tileColour(m.change),
            },
            onClick: () => this.switchSymbol(m.symbol),
            onPointerenter: (e: PointerEvent) => this.showTip(m, e),
            onPointermove: (e: PointerEvent) => this.placeTip(e),
            onPointerleave: () => this.hideTip(),
          },
          el('b', { style: { fontSize: `${tileFont(tw, th)}px` } }, pairText(m.symbol)),
          el('span', { class: 'dw-mono' }, tileChange(m.change)),
          favs.has(m.symbol) ? this.removeButton(m.symbol, 'hm-x') : null,
        );
        chartMenu(tile, m.symbol, this.menuExtra(m.symbol));
        return tile;
      }),
    );
  }

  private showTip(m: MarketEntry, e: PointerEvent): void {
    this.hideTip();
    this.tip = el(
      'div',
      { class: 'hm-tip' },
      el('div', { class: 'dim' }, `${pairText(m.symbol)} @ ${m.venue || 'binance'} perp`),
      ...tooltipLines(m).map(([label, value]) => el('div', null, `${label}: `, el('b', null, value))),
    );
    document.body.append(this.tip);
    this.placeTip(e);
  }

  private placeTip(e: PointerEvent): void {
    if (!this.tip) return;
    const at = tooltipAt(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
    this.tip.style.left = `${at.left}px`;
    this.tip.style.top = `${at.top}px`;
  }

  private hideTip(): void {
    this.tip?.remove();
    this.tip = undefined;
  }
}

