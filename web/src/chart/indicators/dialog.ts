// The "Indicators" dialog: the catalogue by group with "All" and "Favourites", the search over
// names and keywords, the favourite stars, and a click that adds the entry.
import { el, icon, modal } from '../../kit';
import { appState, saveState } from '../../state';
import { emptyText, searchCatalogue, type CatalogueEntry } from './catalogue';
import { TOAST_MS } from './ops';

export interface IndicatorsDialogDeps {
  entries: () => CatalogueEntry[];
  toast: (text: string, ms?: number) => void;
  refreshTopbar: () => void;
}

function favourites(): string[] {
  const s = appState.s as { favInd?: unknown };
  if (!Array.isArray(s.favInd)) s.favInd = [];
  return s.favInd as string[];
}

export function openIndicatorsDialog(deps: IndicatorsDialogDeps): () => void {
  let favView = false;
  let close: () => void = () => {};
  const search = el('input', { type: 'search', class: 'ind-search', placeholder: 'Search indicators…', 'aria-label': 'Search indicators' });
  const list = el('div', { class: 'ind-list', role: 'list' });
  const nav = el('div', { class: 'ind-nav' });

  const renderNav = () =>
    nav.replaceChildren(
      ...[
        ['All', false],
        ['Favourites', true],
      ].map(([label, fav]) =>
        el(
          'button',
          {
            class: favView === fav ? 'ind-nav-btn on' : 'ind-nav-btn',
            type: 'button',
            onClick: () => {
              favView = fav as boolean;
              renderNav();
              renderList();
            },
          },
          fav ? icon('star', 14) : icon('list', 14),
          label as string,
        ),
      ),
    );

  const row = (e: CatalogueEntry): HTMLElement => {
    const favs = favourites();
    const fav = favs.includes(e.name);
    const on = e.single && e.on?.() === true;
    const star = el(
      'button',
      {
        class: fav ? 'icon-btn ind-star on' : 'icon-btn ind-star',
        type: 'button',
        title: fav ? 'Remove from favourites' : 'Add to favourites',
        onClick: (ev: MouseEvent) => {
          ev.stopPropagation();
          const list = favourites();
          const at = list.indexOf(e.name);
          if (at >= 0) list.splice(at, 1);
          else list.push(e.name);
          saveState();
          renderList();
        },
      },
      icon('star', 14),
    );
    return el(
      'div',
      {
        class: on ? 'ind-row on' : 'ind-row',
        role: 'listitem',
        'data-name': e.name,
        tabindex: 0,
        onClick: () => add(e),
        onKeydown: (ev: KeyboardEvent) => {
          if (ev.key === 'Enter') add(e);
        },
      },
      el('span', { class: 'ind-name' }, e.name),
      on ? el('span', { class: 'ind-on' }, openText(e)) : null,
      star,
    );
  };

  const renderList = () => {
    const shown = searchCatalogue(deps.entries(), search.value, favView ? favourites() : null);
    if (!shown.length) {
      list.replaceChildren(el('div', { class: 'ind-empty' }, emptyText(favView)));
      return;
    }
    const out: HTMLElement[] = [];
    let group = '';
    for (const e of shown) {
      if (e.group !== group) {
        group = e.group;
        out.push(el('div', { class: 'ind-group' }, group));
      }
      out.push(row(e));
    }
    list.replaceChildren(...out);
  };

  const add = (e: CatalogueEntry) => {
    if (e.closes) {
      close();
      e.add();
      return;
    }
    if (e.add() === false) return;
    deps.refreshTopbar();
    deps.toast(`Added ${e.name}`, TOAST_MS);
    renderList();
  };

  search.addEventListener('input', renderList);
  renderNav();
  renderList();
  const body = el('div', { class: 'ind-dlg' }, nav, el('div', { class: 'ind-main' }, search, list));
  close = modal({ title: 'Indicators', body, width: 640 });
  setTimeout(() => search.focus(), 0);
  return close;
}

// The badge of an entry that is on: how many panes of its kind are open, else "on".
export function openText(e: Pick<CatalogueEntry, 'count'>): string {
  const n = e.count?.() ?? 0;
  return n > 0 ? `${n} open` : 'on';
}
