// The symbol picker: a modal list of every market from `list_markets` with market caps, filtered by
// category and search text, sorted, and scrolled without building rows out of view.
import { contextMenu, el, fmtNum, icon, storeText, storedText, toast } from '../../kit';
import { pushKeyLayer } from '../../kit/keys';
import { pageRoot } from '../../kit/toast';
import { CLASS_LABELS, appState, displayName, noteSymbolClasses } from '../../state';
import {
  CATEGORIES,
  DEFAULT_SORT,
  SORTS,
  capOf,
  changeText,
  filterAndSort,
  footerText,
  pickerPrice,
  pickerQuery,
  readMarkets,
  typedSymbol,
  type MarketEntry,
} from './markets';

export interface PickerDeps {
  listMarkets(): Promise<unknown>;
  marketCaps(): Promise<unknown>;
  addFavourite(symbol: string): Promise<void>;
  removeFavourite(symbol: string): void;
  openInNewTab?: ((symbol: string) => void) | undefined;
}

const ROW_PX = 50;
const WINDOW_START = 30;
const WINDOW_STEP = 30;
const OVERSCAN = 3;
const RELOAD_MS = 6000;
const CAPS_DELAY_MS = 400;

function stored(key: string, fallback: string, allowed: readonly { key: string }[]): string {
  const v = storedText(key);
  return v && allowed.some((a) => a.key === v) ? v : fallback;
}

function store(key: string, value: string): void {
  // a page without storage keeps the choice for this opening only
  storeText(key, value);
}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Opens the picker; `onPick` gets the chosen symbol after the picker closed.
export function openPicker(deps: PickerDeps, current: string, onPick: (symbol: string) => void, title = 'Select chart symbol'): () => void {
  let sort = stored('ms:sort', DEFAULT_SORT, SORTS);
  let category = stored('ms:cat', 'all', CATEGORIES);
  let entries: MarketEntry[] = [];
  let shown: MarketEntry[] = [];
  let caps: Record<string, unknown> | undefined;
  let capsAsked = false;
  let favs = new Set<string>(appState.s.watch.favs ?? []);
  let selected = 0;
  let windowRows = WINDOW_START;
  let loadError = '';
  // Until the list has arrived the footer says so, rather than "0 of 0 shown".
  let listed = false;
  let closed = false;
  const forWatchlist = /watchlist/i.test(title);

  const search = el('input', { class: 'mp-search', type: 'text', placeholder: 'Search symbol or name (e.g. gold, nvidia)' }) as HTMLInputElement;
  const sortSelect = el(
    'select',
    { class: 'mp-sort', title: 'Order' },
    SORTS.map((s) => el('option', { value: s.key }, s.label)),
  ) as HTMLSelectElement;
  sortSelect.value = sort;
  const cats = el('div', { class: 'mp-cats' });
  const body = el('div', { class: 'mp-body' });
  const sizer = el('div', { class: 'mp-sizer' });
  body.append(sizer);
  const footer = el('div', { class: 'mp-foot dim' });
  const head = el(
    'div',
    { class: 'mp-cols' },
    ['Symbol', 'Exchange', 'Type', 'Contract', 'Price', '24H %', '24H Vol', 'Market cap'].map((h) => el('span', null, h)),
  );
  const box = el(
    'div',
    { class: 'mp', role: 'dialog', 'aria-label': title },
    el(
      'div',
      { class: 'modal-head' },
      el('span', { class: 'modal-title' }, title),
      el('span', { class: 'spacer' }),
      el('button', { class: 'icon-btn modal-x', type: 'button', title: 'Close', onClick: () => close() }, icon('close', 14)),
    ),
    el('div', { class: 'mp-tools' }, search, sortSelect),
    cats,
    head,
    body,
    footer,
  );
  const backdrop = el('div', {
    class: 'backdrop mp-backdrop',
    onPointerdown: (e: PointerEvent) => {
      if (e.target === backdrop) close();
    },
  });
  backdrop.append(box);

  const renderCats = () => {
    cats.replaceChildren(
      ...CATEGORIES.map((c) =>
        el(
          'button',
          {
            class: c.key === category ? 'btn mp-cat on' : 'btn mp-cat',
            type: 'button',
            onClick: () => {
              category = c.key;
              store('ms:cat', category);
              renderCats();
              refilter(true);
            },
          },
          c.label,
        ),
      ),
    );
  };

  const capsLoading = () => sort.startsWith('mc') && !entries.some((e) => e.mcap !== undefined);

  const refilter = (reset: boolean, resetSelection = false) => {
    shown = filterAndSort(entries, { query: pickerQuery(search.value), category, sort, favs });
    if (reset) {
      windowRows = WINDOW_START;
      body.scrollTop = 0;
      if (resetSelection) selected = 0;
    }
    selected = Math.max(0, Math.min(selected, shown.length - 1));
    drawRows();
  };

  const footerLine = () => {
    footer.textContent = loadError
      ? `Could not load markets: ${loadError}`
      : footerText({ kept: shown.length, all: entries.length, window: windowRows, capsLoading: capsLoading(), listed });
  };

  const toggleFav = async (symbol: string) => {
    try {
      if (favs.has(symbol)) {
        deps.removeFavourite(symbol);
        favs.delete(symbol);
      } else {
        await deps.addFavourite(symbol);
        favs.add(symbol);
      }
    } catch (e) {
      toast(errText(e));
    }
    if (!closed) drawRows();
  };

  const row = (e: MarketEntry, i: number): HTMLElement => {
    const fav = favs.has(e.symbol);
    const cls = ['mp-row'];
    if (i === selected) cls.push('sel');
    if (e.symbol === current) cls.push('cur');
    const ch = e.change;
    const node = el(
      'div',
      {
        class: cls.join(' '),
        style: { top: `${i * ROW_PX}px` },
        'data-symbol': e.symbol,
        onPointerenter: () => {
          if (selected === i) return;
          selected = i;
          for (const n of body.querySelectorAll('.mp-row.sel')) n.classList.remove('sel');
          node.classList.add('sel');
        },
        onClick: () => choose(e.symbol),
        onAuxclick: (ev: MouseEvent) => {
          if (ev.button === 1 && !forWatchlist) deps.openInNewTab?.(e.symbol);
        },
        onContextmenu: (ev: MouseEvent) => {
          if (forWatchlist || !deps.openInNewTab) return;
          ev.preventDefault();
          const open = deps.openInNewTab;
          contextMenu(ev.clientX, ev.clientY, [{ label: 'Open in new tab', fn: () => open(e.symbol) }]);
        },
      },
      el(
        'button',
        {
          class: fav ? 'icon-btn mp-star on' : 'icon-btn mp-star',
          type: 'button',
          title: fav ? 'Remove from watchlist' : 'Add to watchlist',
          onClick: (ev: MouseEvent) => {
            ev.stopPropagation();
            void toggleFav(e.symbol);
          },
        },
        icon('star', 14),
      ),
      el('span', { class: 'mp-pair' }, el('span', null, `${e.base.toLowerCase()}/usdt`), e.name ? el('small', { class: 'dim' }, e.name) : null),
      el('span', null, `${e.venue}f`),
      el('span', null, CLASS_LABELS[e.class as keyof typeof CLASS_LABELS] ?? e.class),
      el('span', null, 'USD Perp'),
      el('span', { class: 'mp-num' }, pickerPrice(e.price)),
      el('span', { class: ch === null ? 'mp-num' : ch >= 0 ? 'mp-num up' : 'mp-num down' }, changeText(ch)),
      el('span', { class: 'mp-num' }, e.volume === null ? '—' : `$${fmtNum(e.volume, 1)}`),
      el('span', { class: 'mp-num' }, e.mcap === undefined ? '—' : `$${fmtNum(e.mcap, 1)}`),
    );
    return node;
  };

  // Only the rows in view (and three more each side) exist.
  function drawRows(): void {
    const count = Math.min(shown.length, windowRows);
    sizer.style.height = `${count * ROW_PX}px`;
    const top = body.scrollTop;
    const height = body.clientHeight || 500;
    const first = Math.max(0, Math.floor(top / ROW_PX) - OVERSCAN);
    const last = Math.min(count - 1, Math.ceil((top + height) / ROW_PX) + OVERSCAN);
    const rows: HTMLElement[] = [];
    for (let i = first; i <= last; i++) rows.push(row(shown[i] as MarketEntry, i));
    body.replaceChildren(sizer, ...rows);
    footerLine();
  }

  const grow = () => {
    if (windowRows >= shown.length) return;
    windowRows += WINDOW_STEP;
    drawRows();
  };

  body.addEventListener('scroll', () => {
    const count = Math.min(shown.length, windowRows);
    if ((body.scrollTop + body.clientHeight) / ROW_PX >= count - 4) grow();
    else drawRows();
  });

  const applyCaps = () => {
    if (!caps) return;
    for (const e of entries) e.mcap = capOf(e, caps);
  };

  const loadCaps = async () => {
    if (capsAsked) return;
    capsAsked = true;
    try {
      const reply = await deps.marketCaps();
      if (closed) return;
      caps = typeof reply === 'object' && reply !== null && !Array.isArray(reply) ? (reply as Record<string, unknown>) : {};
      applyCaps();
      refilter(false);
    } catch {
      // without caps the order by cap keeps saying it is loading
    }
  };

  const loadMarkets = async () => {
    try {
      const reply = await deps.listMarkets();
      if (closed) return;
      if (Array.isArray(reply)) noteSymbolClasses(reply as { symbol?: unknown; class?: unknown }[]);
      favs = new Set<string>(appState.s.watch.favs ?? []);
      const before = new Map(entries.map((e) => [e.symbol, e.mcap]));
      entries = readMarkets(reply, (symbol) => displayName(symbol));
      listed = true;
      for (const e of entries) e.mcap = e.class === 'crypto' ? (caps ? capOf(e, caps) : before.get(e.symbol)) : undefined;
      loadError = '';
      refilter(false);
    } catch (e) {
      if (closed) return;
      loadError = errText(e);
      footerLine();
    }
  };

  function choose(symbol: string): void {
    close();
    onPick(symbol);
  }

  const onKey = (e: KeyboardEvent): boolean => {
    if (e.key === 'Escape') {
      close();
      return true;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!shown.length) return true;
      selected = Math.max(0, Math.min(shown.length - 1, selected + (e.key === 'ArrowDown' ? 1 : -1)));
      if (selected >= windowRows - 3) windowRows += WINDOW_STEP;
      const y = selected * ROW_PX;
      if (y < body.scrollTop) body.scrollTop = y;
      else if (y + ROW_PX > body.scrollTop + body.clientHeight) body.scrollTop = y + ROW_PX - body.clientHeight;
      drawRows();
      return true;
    }
    if (e.key === 'Enter') {
      const entry = shown[selected];
      if (entry) choose(entry.symbol);
      else {
        const typed = typedSymbol(pickerQuery(search.value));
        if (typed) choose(typed);
      }
      return true;
    }
    return false;
  };

  search.addEventListener('input', () => refilter(true, true));
  sortSelect.addEventListener('change', () => {
    sort = sortSelect.value;
    store('ms:sort', sort);
    if (sort.startsWith('mc')) void loadCaps();
    refilter(true);
  });

  const dropKeys = pushKeyLayer(onKey);
  const reload = setInterval(() => void loadMarkets(), RELOAD_MS);
  const capsTimer = setTimeout(() => void loadCaps(), sort.startsWith('mc') ? 0 : CAPS_DELAY_MS);

  function close(): void {
    if (closed) return;
    closed = true;
    clearInterval(reload);
    clearTimeout(capsTimer);
    dropKeys();
    backdrop.remove();
  }

  renderCats();
  pageRoot('modal-root').appendChild(backdrop);
  drawRows();
  void loadMarkets();
  search.focus();
  return close;
}
