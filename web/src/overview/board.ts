// The page of an Overview tab: the board of cards under the ticker search and the "Moving now"
// chips, or, for a card opened full screen, the docked full-page view.
import { confirmDialog, contextMenu, el, icon, toast } from '../kit';
import { DockLayout } from '../frame/dock';
import { deepCopy } from '../frame/dock_tree';
import { hooks } from '../frame/hooks';
import { newId, saveState, type TabRecord } from '../state';
import { shortSymbol } from './format';
import { openChart } from './helpers';
import { stores } from './page_stores';
import { buildCard, CARD_TYPES, cardType, DEFAULT_CARDS, type Card, type CardSettings } from './registry';
import { movingNow, searchTarget, searchText } from './search';

export type Widgets = Record<string, CardSettings>;

export const newCardId = () => `w:${newId('w')}`;

// The tab's cards, made when missing: a new Overview gets the default cards.
export function tabWidgets(tab: TabRecord): Widgets {
  const tool = (tab.tool ??= {});
  if (!tool.widgets || typeof tool.widgets !== 'object') {
    delete tab.dock;
    const widgets: Widgets = {};
    for (const type of DEFAULT_CARDS) widgets[newCardId()] = { type };
    tool.widgets = widgets;
    saveState();
  }
  return tool.widgets as Widgets;
}

// Cards whose type is not in the registry go; a registry type without a builder in this build keeps
// its settings.
export function dropUnknownCards(widgets: Widgets): boolean {
  let dropped = false;
  for (const [id, s] of Object.entries(widgets)) {
    if (!s || typeof s !== 'object' || !cardType(s.type)) {
      delete widgets[id];
      dropped = true;
    }
  }
  return dropped;
}

export function wantsFullView(tab: TabRecord, widgets: Widgets): boolean {
  const cards = Object.values(widgets);
  return tab.tool?.full === true || (cards.length === 1 && cards[0]?.type === 'unlockhist');
}

function searchBox(): HTMLElement {
  const input = el('input', { class: 'ovb-search', type: 'text', placeholder: 'Search a ticker' });
  const go = () => {
    const target = searchTarget(input.value, stores.lastBoard());
    if (!searchText(input.value)) return;
    if (!target) {
      toast(`No Binance futures market for ${searchText(input.value)}`, 3000);
      return;
    }
    input.value = '';
    openChart(target, false);
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') go();
  });
  const chips = el('div', { class: 'ovb-moving' });
  // The chips live as long as their page.
  stores.onBoard((b) => {
    const moving = movingNow(b);
    chips.replaceChildren(
      moving.length ? el('span', { class: 'ovb-moving-label' }, 'Moving now') : '',
      ...moving.map((r) =>
        el(
          'button',
          { class: 'ovb-chip', type: 'button', title: `Open the ${r[0]} chart`, onClick: () => openChart(r[0], false) },
          el('b', null, `$${shortSymbol(r[0])}`),
          el('span', { class: (r[2] ?? 0) >= 0 ? 'tl-up' : 'tl-down' }, `${(r[2] ?? 0) >= 0 ? '+' : ''}${(r[2] ?? 0).toFixed(1)}%`),
        ),
      ),
    );
  });
  return el(
    'div',
    { class: 'ovb-searchbar' },
    el('div', { class: 'ovb-searchbox' }, icon('search', 14), input, el('button', { class: 'btn', type: 'button', onClick: go }, 'Open chart')),
    chips,
  );
}

// The board card around a card: title bar (opens it full screen), the card, the footer link.
function frameCard(id: string, settings: CardSettings, card: Card, onRemove: () => void): HTMLElement {
  const t = cardType(settings.type);
  const full = () => hooks.openFullWidget?.(settings);
  const head = card.el.querySelector(':scope > .ow-head');
  const bar = el(
    'div',
    { class: 'ovb-title', title: 'Open full screen in its own tab', onClick: full },
    icon(t?.icon ?? 'grid', 14),
    el('span', { class: 'ovb-name' }, t?.title ?? String(settings.type)),
    el('span', { class: 'ow-spacer' }),
  );
  if (head && !document.body.classList.contains('mobile')) {
    head.addEventListener('click', (e) => e.stopPropagation());
    bar.append(head);
  }
  bar.append(
    el('span', { class: 'ovb-open' }, 'Open', icon('popout', 12)),
    el(
      'button',
      {
        class: 'icon-btn ovb-remove',
        type: 'button',
        title: 'Remove this card',
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          onRemove();
        },
      },
      icon('close', 14),
    ),
  );
  return el(
    'section',
    { class: `ovb-card${t?.wide ? ' ovb-wide' : ''} ovb-${String(settings.type)}`, 'data-card': id },
    bar,
    el('div', { class: 'ovb-body' }, card.el),
    el('button', { class: 'ovb-foot', type: 'button', onClick: full }, `${t?.open ?? 'Open'} →`),
  );
}

function boardPage(tab: TabRecord): { el: HTMLElement; onShow: () => void } {
  const widgets = tabWidgets(tab);
  const cards = new Map<string, Card>();
  const grid = el('div', { class: 'ovb-grid' });
  const page = el('div', { class: 'ovb-page' });

  // Each card is built and framed once; a rebuild only lays the kept frames out again.
  const frames = new Map<string, HTMLElement>();
  const forget = (id: string) => {
    cards.get(id)?.destroy();
    cards.delete(id);
    frames.delete(id);
  };
  const rebuild = () => {
    if (dropUnknownCards(widgets)) saveState();
    for (const id of [...cards.keys()]) if (!widgets[id]) forget(id);
    const nodes = Object.entries(widgets).map(([id, settings]) => {
      let frame = frames.get(id);
      if (!frame) {
        const card = buildCard(settings, saveState);
        cards.set(id, card);
        frame = frameCard(id, settings, card, () => {
          forget(id);
          delete widgets[id];
          saveState();
          rebuild();
        });
        frames.set(id, frame);
      }
      return frame;
    });
    grid.replaceChildren(...(nodes.length ? nodes : [el('div', { class: 'ow-empty ovb-none' }, 'No cards. Add one with + Add card.')]));
  };

  const addCard = (e: MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenu(
      Math.max(8, r.right - 260),
      r.bottom + 6,
      CARD_TYPES.filter((t) => t.type !== 'unlockhist').map((t) => ({
        label: t.title,
        fn: () => {
          widgets[newCardId()] = { type: t.type };
          saveState();
          rebuild();
        },
      })),
    );
  };
  const more = (e: MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenu(Math.max(8, r.right - 220), r.bottom + 6, [
      {
        label: 'Reset to the default cards',
        fn: () =>
          void confirmDialog('Remove every card on this Overview and put the default ones back?', 'Reset').then((yes) => {
            if (!yes) return;
            for (const id of Object.keys(widgets)) {
              forget(id);
              delete widgets[id];
            }
            for (const type of DEFAULT_CARDS) widgets[newCardId()] = { type };
            saveState();
            rebuild();
          }),
      },
    ]);
  };

  page.append(
    el(
      'div',
      { class: 'ovb-top' },
      el('span', { class: 'ovb-word' }, 'Overview'),
      el('span', { class: 'ow-spacer' }),
      el('button', { class: 'btn ovb-add', type: 'button', onClick: addCard }, icon('plus', 14), 'Add card'),
      el('button', { class: 'icon-btn ovb-more', type: 'button', title: 'More', onClick: more }, icon('more', 16)),
    ),
    searchBox(),
    grid,
  );
  rebuild();
  return { el: page, onShow: () => stores.boardPoll(() => page.isConnected) };
}

function fullPage(tab: TabRecord): { el: HTMLElement; onShow: () => void } {
  const widgets = tabWidgets(tab);
  if (dropUnknownCards(widgets)) saveState();
  const host = el('div', { class: 'ovf-dock' });
  const stack = el('div', { class: 'ovf-stack' });
  const page = el('div', { class: 'ovf-page' }, host, stack);
  const dock = new DockLayout(
    host,
    () => {
      tab.dock = deepCopy(dock.layout());
      saveState();
    },
    () => {},
  );
  const ids: string[] = [];
  const elements: HTMLElement[] = [];
  for (const [id, settings] of Object.entries(widgets)) {
    const t = cardType(settings.type);
    const card = buildCard(settings, saveState);
    dock.register({ id, title: t?.title ?? String(settings.type), icon: t?.icon ?? 'grid', el: card.el });
    ids.push(id);
    elements.push(card.el);
  }
  let phone: boolean | undefined;
  const applyPhone = () => {
    const now = document.body.classList.contains('mobile');
    if (now === phone) return;
    phone = now;
    host.hidden = now;
    stack.hidden = !now;
    if (now) stack.replaceChildren(...elements);
    else dock.setLayout(tab.dock ?? null, ids);
  };
  new MutationObserver(applyPhone).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  applyPhone();
  return {
    el: page,
    onShow: () => {
      applyPhone();
      stores.boardPoll(() => page.isConnected);
    },
  };
}

export function overviewPage(tab: TabRecord): { el: HTMLElement; onShow: () => void } {
  const widgets = tabWidgets(tab);
  return wantsFullView(tab, widgets) ? fullPage(tab) : boardPage(tab);
}
