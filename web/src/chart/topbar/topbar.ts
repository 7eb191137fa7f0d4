// The chart's part of the top bar: symbol, timeframe, chart type, footprint rows and venue scope on
// the left; the STALE chip, the price box and "Add widget" on the right. The frame puts its own
// buttons after them. Every change is written into the active tab and saved; the chart is told
// through the callbacks.
import { el, icon, popover, tfLabel, toast } from '../../kit';
import { activeTab, appState, displayName, saveState, type TabRecord } from '../../state';
import { MASK_ALL, MASK_PERPS, MASK_SPOTS, venueNames } from '../../venues';
import { INVALID_TIMEFRAME, TF_MENU, parseTimeframe } from './timeframe';

export interface TopBarCallbacks {
  timeframe(minutes: number): void;
  chartType(): void;
  rowSize(): void;
  mask(): void;
  openMarkets(current: string): void;
  symbolMeta(symbol: string): Promise<unknown>;
  openIndicators?: (() => void) | undefined;
  addWidgetMenu?: ((e: MouseEvent) => void) | undefined;
}

export const CHART_TYPES: readonly { mode: string; label: string; icon: string }[] = [
  { mode: 'candles', label: 'OHLC candles', icon: 'ctype_candles' },
  { mode: 'line', label: 'Line chart', icon: 'ctype_line' },
  { mode: 'tpo', label: 'TPO / market profile', icon: 'tpo' },
  { mode: 'footprint', label: 'Footprint cluster', icon: 'ctype_fp' },
];

export const ROW_SIZES: readonly number[] = [0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];

export function rowSizeLabel(n: number): string {
  return n === 0 ? 'Auto' : `${n} tick${n >= 2 ? 's' : ''}`;
}

// The venue-scope button's text for a mask.
export function maskLabel(mask: number): string {
  if (mask === MASK_ALL) return 'All venues';
  if (mask === MASK_PERPS) return 'Perp only';
  if (mask === MASK_SPOTS) return 'Spot only';
  let n = 0;
  for (let b = 0; b < 16; b++) if ((mask >>> b) & 1) n++;
  return `${n}/16 sources`;
}

// One venue check box changed: the bit set or cleared; no source at all means every source.
export function toggleMaskBit(mask: number, bit: number, on: boolean): number {
  const next = (on ? mask | (1 << bit) : mask & ~(1 << bit)) & 0xffff;
  return next === 0 ? MASK_ALL : next;
}

// The dim figure beside the row size: the row height in price, or the tick size in auto mode.
export function rowFigure(groupMult: number, tick: number | undefined): string {
  if (tick === undefined || !Number.isFinite(tick)) return '';
  if (groupMult > 0) return `= ${Number((tick * groupMult).toPrecision(4))}`;
  return `tick ${tick}`;
}

export class TopBar {
  private staleChip: HTMLElement;
  private priceBox: HTMLElement;
  private stale = { on: false, text: '' };
  private price = '';
  private closeMenu: (() => void) | undefined;

  constructor(private readonly cb: TopBarCallbacks) {
    this.staleChip = el('span');
    this.priceBox = el('span');
  }

  private tab(): TabRecord {
    return activeTab(appState.s);
  }

  // The left and right parts for the frame's bar, built anew from the active tab.
  parts(): { left: Node[]; right: Node[] } {
    this.closeMenu?.();
    const tab = this.tab();
    const left: Node[] = [this.symbolButton(tab), this.timeframeButton(tab), this.typeButton(tab)];
    if (tab.mode === 'footprint') left.push(...this.rowControls(tab));
    left.push(this.venueButton(tab));
    if (this.cb.openIndicators) {
      const open = this.cb.openIndicators;
      left.push(
        el('button', { class: 'btn tb-ind', type: 'button', title: 'Indicators, panes, overlays and panels', onClick: () => open() }, icon('func', 14), 'Indicators'),
      );
    }
    this.staleChip = el('span', {
      class: 'tb-stale',
      hidden: !this.stale.on,
      title: this.stale.text || "A venue's stream is stale — cumulative values for the gap may be incomplete",
    }, 'STALE');
    this.priceBox = el('span', { class: 'tb-price' }, this.price);
    const right: Node[] = [this.staleChip, this.priceBox];
    if (this.cb.addWidgetMenu) {
      const menu = this.cb.addWidgetMenu;
      right.push(
        el('button', { class: 'btn', type: 'button', title: 'Add widget (watchlist, tape, market data, panes)', onClick: (e: MouseEvent) => menu(e) }, icon('plus', 14), el('span', { class: 'tb-label' }, 'Add widget')),
      );
    }
    return { left, right };
  }

  setPrice(price: number, decimals: number): void {
    this.price = Number.isFinite(price) ? price.toFixed(Math.max(0, decimals)) : '';
    this.priceBox.textContent = this.price;
  }

  setStale(on: boolean, text: string): void {
    this.stale = { on, text };
    this.staleChip.hidden = !on;
    this.staleChip.title = text || "A venue's stream is stale — cumulative values for the gap may be incomplete";
  }

  private symbolButton(tab: TabRecord): HTMLElement {
    const name = displayName(tab.symbol);
    return el(
      'button',
      { class: 'btn tb-sym', type: 'button', title: 'Search markets', onClick: () => this.cb.openMarkets(tab.symbol) },
      icon('search', 14),
      el('b', { class: 'tb-sym-name' }, tab.symbol),
      el('span', { class: 'tb-sym-kind' }, name ? `${name} · perp` : 'perp'),
      name ? el('span', { class: 'tb-sym-narrow' }, name) : null,
    );
  }

  private timeframeButton(tab: TabRecord): HTMLElement {
    const button: HTMLElement = el(
      'button',
      { class: 'btn tb-tf', type: 'button', onClick: () => this.openTimeframes(button, tab) },
      tfLabel(tab.tfMin),
      icon('down', 12),
    );
    return button;
  }

  private openTimeframes(button: HTMLElement, tab: TabRecord): void {
    const r = button.getBoundingClientRect();
    const choose = (minutes: number) => {
      close();
      this.cb.timeframe(minutes);
    };
    const field = el('input', { class: 'tb-tf-field', type: 'text', placeholder: 'custom: 45s, 7, 90, 2h, 3d…' }) as HTMLInputElement;
    const submit = () => {
      const minutes = parseTimeframe(field.value);
      if (minutes === null) {
        field.classList.add('bad');
        toast(INVALID_TIMEFRAME, 3000);
        return;
      }
      choose(minutes);
    };
    field.addEventListener('input', () => field.classList.remove('bad'));
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.code === 'NumpadEnter') {
        e.preventDefault();
        submit();
      }
    });
    const menu = el(
      'div',
      { class: 'tb-menu', style: { minWidth: '170px' } },
      TF_MENU.map((t) =>
        el(
          'div',
          { class: 'ctx-item tb-menu-item', role: 'menuitem', onClick: () => choose(t.min) },
          el('span', { class: 'tb-check' }, Math.abs(t.min - tab.tfMin) < 1e-9 ? icon('check', 12) : null),
          t.label,
        ),
      ),
      el('div', { class: 'tb-tf-custom' }, field, el('button', { class: 'btn', type: 'button', title: 'Use this timeframe', onClick: submit }, 'Set')),
    );
    const close = popover({ x: r.left, y: r.bottom + 6 }, menu);
    this.closeMenu = close;
    setTimeout(() => field.focus(), 30);
  }

  private typeButton(tab: TabRecord): HTMLElement {
    const current = CHART_TYPES.find((t) => t.mode === tab.mode) ?? (CHART_TYPES[0] as (typeof CHART_TYPES)[number]);
    const button: HTMLElement = el(
      'button',
      {
        class: 'btn tb-type',
        type: 'button',
        title: 'Chart type',
        onClick: () => {
          const r = button.getBoundingClientRect();
          const menu = el(
            'div',
            { class: 'tb-menu' },
            CHART_TYPES.map((t) =>
              el(
                'div',
                {
                  class: 'ctx-item tb-menu-item',
                  role: 'menuitem',
                  onClick: () => {
                    close();
                    if (tab.mode === t.mode) return;
                    tab.mode = t.mode;
                    saveState();
                    this.cb.chartType();
                  },
                },
                el('span', { class: 'tb-check' }, t.mode === tab.mode ? icon('check', 12) : null),
                icon(t.icon, 14),
                t.label,
              ),
            ),
          );
          const close = popover({ x: r.left, y: r.bottom + 6 }, menu);
          this.closeMenu = close;
        },
      },
      icon(current.icon, 15),
      icon('down', 12),
    );
    return button;
  }

  private rowControls(tab: TabRecord): Node[] {
    const group = typeof tab.groupMult === 'number' && tab.groupMult > 0 ? tab.groupMult : 0;
    const select = el(
      'select',
      {
        class: 'tb-rows',
        title: 'Footprint row size: how many price ticks are merged into one row. Auto picks a readable size for the zoom level.',
        onChange: () => {
          tab.groupMult = Number(select.value) || 0;
          saveState();
          this.cb.rowSize();
        },
      },
      ROW_SIZES.map((n) => el('option', { value: String(n), selected: n === group }, rowSizeLabel(n))),
    ) as HTMLSelectElement;
    select.value = String(ROW_SIZES.includes(group) ? group : 0);
    const figure = el('span', { class: 'tb-rows-fig dim' });
    const symbol = tab.symbol;
    this.cb.symbolMeta(symbol).then(
      (meta) => {
        const tick = (meta as { tick_size?: unknown } | null)?.tick_size;
        if (this.tab().symbol === symbol && typeof tick === 'number') figure.textContent = rowFigure(group, tick);
      },
      () => {},
    );
    return [el('span', { class: 'tb-label dim' }, 'Rows'), select, figure];
  }

  private venueButton(tab: TabRecord): HTMLElement {
    const label = el('span', null, maskLabel(tab.mask));
    const button = el(
      'button',
      {
        class: 'btn tb-venues',
        type: 'button',
        title: 'Exchange / market scope for footprint, profile, CVD, delta, bubbles',
        onClick: (e: MouseEvent) => this.openVenues(e, tab, label),
      },
      icon('layers', 14),
      label,
    );
    return button;
  }

  private openVenues(e: MouseEvent, tab: TabRecord, label: HTMLElement): void {
    const box = el('div', { class: 'tb-venue-box' });
    const set = (mask: number) => {
      tab.mask = mask === 0 ? MASK_ALL : mask;
      label.textContent = maskLabel(tab.mask);
      saveState();
      this.cb.mask();
      build();
    };
    const build = () => {
      const check = (bit: number) =>
        el('input', {
          type: 'checkbox',
          checked: ((tab.mask >>> bit) & 1) === 1,
          'data-bit': String(bit),
          onChange: (ev: Event) => set(toggleMaskBit(tab.mask, bit, (ev.target as HTMLInputElement).checked)),
        });
      box.replaceChildren(
        el(
          'div',
          { class: 'tb-venue-presets' },
          el('button', { class: 'btn', type: 'button', onClick: () => set(MASK_ALL) }, 'All'),
          el('button', { class: 'btn', type: 'button', onClick: () => set(MASK_PERPS) }, 'Perp only'),
          el('button', { class: 'btn', type: 'button', onClick: () => set(MASK_SPOTS) }, 'Spot only'),
        ),
        el(
          'table',
          { class: 'tb-venue-table' },
          el('tr', null, el('th'), el('th', null, 'perp'), el('th', null, 'spot')),
          venueNames.map((name, i) => el('tr', null, el('td', null, name), el('td', null, check(2 * i)), el('td', null, check(2 * i + 1)))),
        ),
      );
    };
    build();
    this.closeMenu = popover({ x: e.clientX - 10, y: e.clientY + 14 }, box);
  }
}
