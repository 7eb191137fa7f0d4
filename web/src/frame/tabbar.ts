// The browser-like tab bar: opens, closes, renames, duplicates, reorders and switches the tabs of
// the page state, and carries the alerts bell.
import { brandMark, contextMenu, el, followPointer, icon, tfLabel } from '../kit';
import { pushKeyLayer } from '../kit/keys';
import { appState, cloneTab, isChartTab, saveState, type TabRecord } from '../state';
import { closeOthers, closeTab, moveTab, newHomeTab, renamedTo, setTabKind, templateTab, KIND_NAMES } from './tab_list';

const DRAG_PX = 6;
const LONG_PRESS_MS = 500;

export class TabBar {
  private badge: HTMLElement | null = null;
  // Until then a click on the bar is taken for the end of a long press (whose menu it would close).
  private swallowUntil = 0;
  private swallowDragEnd = false;
  onBell: (() => void) | null = null;

  constructor(
    private readonly host: HTMLElement,
    private readonly show: () => void,
  ) {
    this.installKeys();
    this.host.addEventListener(
      'click',
      (e) => {
        if (this.swallowDragEnd || Date.now() < this.swallowUntil) {
          this.swallowDragEnd = false;
          e.stopPropagation();
          e.preventDefault();
        }
      },
      true,
    );
  }

  get template(): TabRecord {
    return templateTab(appState.s);
  }

  render(): void {
    const s = appState.s;
    const tabs = s.tabs.map((t, i) => this.tabEl(t, i));
    this.badge = el('span', { class: 'badge', hidden: s.unread <= 0 }, String(s.unread));
    this.host.replaceChildren(
      el('span', { class: 'tb-brand', title: 'Tarnwick' }, brandMark(18)),
      el('div', { class: 'tb-tabs' }, tabs),
      el('button', { class: 'icon-btn tb-add', type: 'button', title: 'New tab (Ctrl/Cmd+T)', onClick: () => this.add() }, '+'),
      el('span', { class: 'spacer' }),
      // The bell belongs to the alerts module; without it there is nothing to open.
      this.onBell
        ? el(
          'button',
          { class: 'icon-btn tb-bell', type: 'button', title: 'Alerts', onClick: () => this.onBell?.() },
          icon('bell', 16),
          this.badge,
        )
        : '',
    );
    // When the tabs are more than the strip shows (a phone), the active one is scrolled into it.
    this.host.querySelector('.tab.on')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  private tabEl(t: TabRecord, index: number): HTMLElement {
    const s = appState.s;
    const base = isChartTab(t) ? `${t.symbol} · ${tfLabel(t.tfMin)}` : t.name;
    const close = el(
      'span',
      {
        class: 'tb-close',
        title: 'Close tab (Ctrl/Cmd+W)',
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          this.close(t.id);
        },
      },
      icon('close', 12),
    );
    const tab = el(
      'div',
      {
        class: t.id === s.active ? 'tab on' : 'tab',
        'data-id': t.id,
        title: `${base}  (Ctrl/Cmd+${index + 1})`,
        onClick: () => this.select(t.id),
        onDblclick: () => this.rename(t),
        onContextmenu: (e: MouseEvent) => {
          e.preventDefault();
          this.menu(t, e.clientX, e.clientY);
        },
      },
      el('span', { class: 'tb-name' }, t.name),
      close,
    );
    tab.addEventListener('pointerdown', (e) => this.press(e, t, tab, close));
    return tab;
  }

  private press(e: PointerEvent, t: TabRecord, tab: HTMLElement, close: HTMLElement): void {
    if (close.contains(e.target as Node) || tab.querySelector('input')) return;
    if (e.pointerType === 'touch') {
      const x = e.clientX;
      const y = e.clientY;
      let moved = false;
      const onMove = (m: PointerEvent) => {
        if (Math.hypot(m.clientX - x, m.clientY - y) >= 10) moved = true;
      };
      const timer = setTimeout(() => {
        if (moved) return;
        this.swallowUntil = Date.now() + 800;
        this.menu(t, x, y + 16);
      }, LONG_PRESS_MS);
      const end = () => {
        clearTimeout(timer);
        window.removeEventListener('pointermove', onMove);
      };
      window.addEventListener('pointermove', onMove);
      window.addEventListener('pointerup', end, { once: true });
      window.addEventListener('pointercancel', end, { once: true });
      return;
    }
    if (e.button !== 0) return;
    const startX = e.clientX;
    let dragging = false;
    let target: HTMLElement | null = null;
    const onMove = (m: PointerEvent) => {
      if (!dragging && Math.abs(m.clientX - startX) < DRAG_PX) return;
      dragging = true;
      const under = document.elementFromPoint(m.clientX, m.clientY)?.closest<HTMLElement>('#tabbar .tab') ?? null;
      if (target !== under) {
        target?.classList.remove('drop');
        target = under && under !== tab ? under : null;
        target?.classList.add('drop');
      }
    };
    followPointer(onMove, () => {
      if (!dragging) return;
      // The click that ends a drag does not select the tab. The browser sends it right after this
      // pointerup, in the same task; any later click (a close pressed at once) is the user's own.
      this.swallowDragEnd = true;
      setTimeout(() => {
        this.swallowDragEnd = false;
      }, 0);
      const to = target?.dataset['id'];
      target?.classList.remove('drop');
      if (to && moveTab(appState.s, t.id, to)) {
        saveState();
        this.render();
      }
    });
  }

  private menu(t: TabRecord, x: number, y: number): void {
    contextMenu(x, y, [
      { label: 'Rename', fn: () => this.rename(t) },
      { label: 'Duplicate', fn: () => this.duplicate(t.id) },
      {
        label: 'Close others',
        fn: () => {
          const changed = closeOthers(appState.s, t.id);
          saveState();
          this.render();
          if (changed) this.show();
        },
      },
      { label: 'Close', fn: () => this.close(t.id) },
    ]);
  }

  select(id: string): void {
    const s = appState.s;
    if (s.active === id || !s.tabs.some((t) => t.id === id)) return;
    s.active = id;
    saveState();
    this.render();
    this.show();
  }

  add(tab: TabRecord = newHomeTab(appState.s), background = false): void {
    const s = appState.s;
    s.tabs.push(tab);
    if (!background) s.active = tab.id;
    saveState();
    this.render();
    if (!background) this.show();
  }

  setKind(id: string, kind: string): void {
    if (!setTabKind(appState.s, id, kind)) return;
    saveState();
    this.render();
    this.show();
  }

  openChart(symbol: string, background = false, tfMin?: number): void {
    const tab = cloneTab(this.template);
    tab.kind = 'chart';
    tab.symbol = symbol;
    tab.name = symbol;
    if (tfMin !== undefined) {
      tab.tfMin = tfMin;
      delete tab.view;
      if (tfMin < 1 && (tab.mode === 'footprint' || tab.mode === 'tpo')) tab.mode = 'candles';
    }
    this.add(tab, background);
  }

  toolTab(kind: string): TabRecord {
    const s = appState.s;
    const existing = s.tabs.find((t) => t.kind === kind);
    if (existing) return existing;
    const tab = cloneTab(this.template);
    tab.kind = kind;
    tab.name = kind === 'scanner' || kind === 'analysis' ? (KIND_NAMES[kind] ?? kind) : 'Overview';
    s.tabs.push(tab);
    saveState();
    this.render();
    return tab;
  }

  overviewTab(name: string, widgets: unknown, full = false): void {
    const tab = cloneTab(this.template);
    tab.kind = 'overview';
    tab.name = name;
    delete tab.dock;
    tab.tool = full ? { widgets, full: true } : { widgets };
    this.add(tab);
  }

  duplicate(id: string): void {
    const t = appState.s.tabs.find((x) => x.id === id);
    if (!t) return;
    const copy = cloneTab(t, true);
    copy.name = `${t.name} copy`;
    this.add(copy);
  }

  close(id: string): void {
    const { closed, activeChanged } = closeTab(appState.s, id);
    if (!closed) return;
    saveState();
    this.render();
    if (activeChanged) this.show();
  }

  rename(t: TabRecord): void {
    const tab = this.host.querySelector<HTMLElement>(`.tab[data-id="${CSS.escape(t.id)}"]`);
    if (!tab) return;
    const old = t.name;
    let done = false;
    const commit = (text: string) => {
      if (done) return;
      done = true;
      t.name = renamedTo(t, text);
      saveState();
      this.render();
    };
    const field = el('input', {
      type: 'text',
      class: 'tb-rename',
      value: old,
      style: { width: '100px' },
      onClick: (e: MouseEvent) => e.stopPropagation(),
      onDblclick: (e: MouseEvent) => e.stopPropagation(),
      onBlur: () => commit(field.value),
      onKeydown: (e: KeyboardEvent) => {
        if (e.key === 'Enter') commit(field.value);
        else if (e.key === 'Escape') commit(old);
      },
    });
    tab.replaceChildren(field);
    field.focus();
    field.select();
  }

  setUnread(n: number): void {
    appState.s.unread = n;
    saveState();
    if (this.badge) {
      this.badge.textContent = String(n);
      this.badge.hidden = n <= 0;
    }
  }

  private installKeys(): void {
    // Below any dialog's layer: a key layer pushed now stays under the ones opened later.
    pushKeyLayer((e) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return false;
      const key = e.key.toLowerCase();
      if (key === 't') {
        this.add();
        return true;
      }
      if (key === 'w') {
        this.close(appState.s.active);
        return true;
      }
      if (/^[1-9]$/.test(key)) {
        const focus = document.activeElement;
        if (focus instanceof HTMLInputElement || focus instanceof HTMLTextAreaElement || focus instanceof HTMLSelectElement)
          return false;
        const tab = appState.s.tabs[Number(key) - 1];
        if (tab) this.select(tab.id);
        return true;
      }
      return false;
    });
  }
}
