// The News card, the News sources dialog and the Telegram channels pop-over. Until the news feed
// answers, the card shows its loading text and the dialogs do not open.
import { backendApi } from '../backend';
import { el, icon, modal, popover } from '../kit';
import { fmtAgo } from './format';
import { cardHead, coinChip, openLink } from './helpers';
import { stores } from './page_stores';
import type { Card, CardSettings, Save } from './registry';
import type { NewsItem } from './stores';

export const NEWS_SOURCES = [
  { key: 'all', label: 'All' },
  { key: 'listings', label: 'Listings' },
  { key: 'tg', label: 'Telegram' },
  { key: 'bwe', label: 'BWEnews' },
  { key: 'tree', label: 'Tree' },
] as const;

const SHOWN = 150;
const AGE_REFRESH_MS = 30_000;

interface Channel {
  name: string;
  role: string;
}
interface NewsCfg {
  telegram: Channel[];
  bwe: boolean;
  tree: boolean;
  tree_key: string;
  status?: Record<string, { ok?: boolean; note?: string }>;
}

export function passes(item: NewsItem, srcs: string, coinsOnly: boolean): boolean {
  const bySource = srcs === 'all' || (srcs === 'listings' && Boolean(item.tag)) || srcs === item.src;
  return bySource && (!coinsOnly || (item.coins?.length ?? 0) > 0);
}

// A typed channel: "@name", "https://t.me/s/name?x" or a bare name -> the name.
export function cleanChannel(typed: string): string {
  let s = typed.trim();
  if (s.startsWith('@')) s = s.slice(1);
  s = s.replace(/^https?:\/\//, '');
  s = s.replace(/^t\.me\/(s\/)?/, '');
  const cut = s.search(/[/?#]/);
  return cut >= 0 ? s.slice(0, cut) : s;
}

// Where an arriving item goes among the shown ones (their times, newest first): above the first older
// one, so a backlog of old posts (a channel just added) never lands above newer news.
export function freshIndex(shownTs: number[], ts: number): number {
  const at = shownTs.findIndex((t) => t < ts);
  return at < 0 ? shownTs.length : at;
}

export function validChannel(name: string): boolean {
  return /^[A-Za-z0-9_]{4,64}$/.test(name);
}

function newsItem(n: NewsItem, fresh: boolean): HTMLElement {
  const age = el('span', { class: 'nw-age', 'data-ts': String(n.ts) }, fmtAgo(n.ts));
  const meta = el(
    'div',
    { class: 'nw-meta' },
    age,
    el('span', { class: 'nw-src' }, n.src_name ?? ''),
    n.tag ? el('span', { class: `nw-tag ${n.tag}` }, n.tag === 'listing' ? 'LISTING' : 'DELISTING') : null,
    ...(n.coins ?? []).slice(0, 4).map((c) => coinChip(c, 'ow-coin on-coin')),
  );
  const cls = ['ow-row', 'nw-item', n.tag ? 'tagged' : '', fresh ? 'fresh' : ''].filter(Boolean).join(' ');
  return el(
    'div',
    { class: cls, 'data-ts': String(n.ts), title: n.body ? `${n.title}\n\n${n.body}` : n.title, onClick: () => openLink(n.url) },
    meta,
    el('div', { class: 'nw-title' }, n.title ?? ''),
  );
}

export function newsCard(settings: CardSettings, save: Save): Card {
  const chips = el('div', { class: 'ow-chips' });
  const list = el('div', { class: 'ow-list' });
  let store: NewsItem[] = [];
  const srcs = () => (typeof settings['srcs'] === 'string' ? (settings['srcs'] as string) : 'all');
  const coinsOnly = () => settings['coinsOnly'] === true;

  const drawList = () => {
    const shown = store.filter((n) => passes(n, srcs(), coinsOnly())).slice(0, SHOWN);
    if (!shown.length) {
      list.replaceChildren(el('div', { class: 'ow-empty' }, store.length ? 'Nothing matches the filter' : 'Loading news… (sources: ⚙ → News sources)'));
      return;
    }
    list.replaceChildren(...shown.map((n) => newsItem(n, false)));
  };
  const drawChips = () =>
    chips.replaceChildren(
      ...NEWS_SOURCES.map((s) =>
        el(
          'button',
          {
            class: srcs() === s.key ? 'ow-chip on' : 'ow-chip',
            type: 'button',
            onClick: () => {
              settings['srcs'] = s.key;
              save();
              drawChips();
              drawList();
            },
          },
          s.label,
        ),
      ),
    );
  const gear = (e: MouseEvent) => {
    const box = el('input', {
      type: 'checkbox',
      checked: coinsOnly(),
      onChange: () => {
        settings['coinsOnly'] = box.checked;
        save();
        drawList();
      },
    });
    const close = popover(
      { x: e.clientX - 240, y: e.clientY + 10 },
      el(
        'div',
        { class: 'ow-pop' },
        el('label', { class: 'form-row ow-check' }, box, el('span', {}, 'Only news naming a Binance futures coin')),
        sourcesButton('News sources…', () => close()),
      ),
    );
  };
  const channel = el(
    'button',
    { class: 'btn ow-small', type: 'button', title: 'Add or remove Telegram channels', onClick: (e: MouseEvent) => void channelsPopover(e) },
    icon('plus', 12),
    'Channel',
  );
  const node = el('div', { class: 'ow-card ow-news' }, cardHead('News', [channel], gear), chips, list);
  drawChips();
  drawList();
  const off = stores.newsStore((l, fresh) => {
    store = l;
    if (fresh && list.querySelector('.nw-item')) {
      if (!passes(fresh, srcs(), coinsOnly())) return;
      const rows = [...list.querySelectorAll<HTMLElement>(':scope > .nw-item')];
      const at = freshIndex(rows.map((r) => Number(r.dataset['ts'])), fresh.ts);
      if (at >= SHOWN) return;
      list.insertBefore(newsItem(fresh, true), rows[at] ?? null);
      while (list.children.length > SHOWN) list.lastElementChild?.remove();
      return;
    }
    drawList();
  });
  const ages = window.setInterval(() => {
    if (!node.isConnected) return;
    for (const a of node.querySelectorAll<HTMLElement>('.nw-age')) a.textContent = fmtAgo(Number(a.dataset['ts']));
  }, AGE_REFRESH_MS);
  return {
    el: node,
    destroy: () => {
      off();
      window.clearInterval(ages);
    },
  };
}

// The popover button that leaves it for the news sources dialog.
function sourcesButton(label: string, closePopover: () => void): HTMLElement {
  const open = () => {
    closePopover();
    void newsSourcesDialog();
  };
  return el('button', { class: 'btn ow-wide-btn', type: 'button', onClick: open }, label);
}

function badge(cfg: NewsCfg, key: string): HTMLElement {
  const st = cfg.status?.[key];
  if (!st) return el('span', { class: 'nw-badge' }, '● waiting');
  if (st.ok) return el('span', { class: 'nw-badge ok', title: st.note ?? '' }, '● connected');
  return el('span', { class: 'nw-badge', title: st.note ?? '' }, `● ${st.note || 'waiting'}`);
}

async function loadCfg(): Promise<NewsCfg | undefined> {
  try {
    return (await backendApi.invoke('feeds_news_get')) as NewsCfg;
  } catch {
    return undefined;
  }
}

export async function newsSourcesDialog(): Promise<void> {
  const cfg = await loadCfg();
  if (!cfg) return;
  const channels: Channel[] = (cfg.telegram ?? []).map((c) => ({ ...c }));
  const rows = el('div', { class: 'nw-channels' });
  const drawRows = () =>
    rows.replaceChildren(
      ...channels.map((c, i) => {
        const name = el('input', {
          type: 'text',
          value: c.name,
          placeholder: 'channel username, e.g. binance_announcements',
          onInput: () => (c.name = name.value.trim()),
        });
        const role = el(
          'select',
          { onChange: () => (c.role = role.value) },
          el('option', { value: 'news' }, 'News'),
          el('option', { value: 'listings' }, 'Listings'),
        );
        role.value = c.role === 'listings' ? 'listings' : 'news';
        return el(
          'div',
          { class: 'nw-chrow' },
          name,
          role,
          badge(cfg, `tg:${c.name.replace(/^@/, '')}`),
          el('button', { class: 'icon-btn', type: 'button', title: 'Remove', onClick: () => (channels.splice(i, 1), drawRows()) }, icon('close', 12)),
        );
      }),
      el('button', { class: 'btn', type: 'button', onClick: () => (channels.push({ name: '', role: 'news' }), drawRows()) }, '+ Add channel'),
    );
  drawRows();
  const bwe = el('input', { type: 'checkbox', checked: cfg.bwe });
  const tree = el('input', { type: 'checkbox', checked: cfg.tree });
  // The backend shows the key masked; it is sent back unchanged unless a new one is typed.
  let keyTyped = false;
  const treeKey = el('input', { type: 'password', value: cfg.tree_key ?? '', onInput: () => (keyTyped = true) });
  modal({
    title: 'News sources',
    width: 560,
    body: el(
      'div',
      { class: 'ow-dialog' },
      el('div', { class: 'ow-label' }, 'Telegram channels'),
      el(
        'p',
        { class: 'ow-note' },
        'Only public channels (those with a public Telegram link) are read, every 20 seconds, from the channel\'s public web page without login. Every post of a channel marked "Listings" is flagged as a listing.',
      ),
      rows,
      el('div', { class: 'ow-label' }, 'Other sources'),
      el('label', { class: 'form-row ow-check' }, bwe, el('span', {}, 'BWEnews (free, real time)'), badge(cfg, 'bwe')),
      el('label', { class: 'form-row ow-check' }, tree, el('span', {}, 'Tree of Alpha: exchange announcements only (Upbit, Bithumb, Binance; no tweets)'), badge(cfg, 'tree')),
      el('label', { class: 'form-row' }, el('span', { class: 'form-label' }, 'Tree of Alpha API key (optional)'), treeKey),
    ),
    buttons: [
      { label: 'Cancel' },
      {
        label: 'Save',
        primary: true,
        onClick: () => {
          const out = {
            telegram: channels.filter((c) => c.name.trim()).map((c) => ({ name: cleanChannel(c.name), role: c.role })),
            bwe: bwe.checked,
            tree: tree.checked,
            tree_key: keyTyped ? treeKey.value.trim() : (cfg.tree_key ?? ''),
          };
          backendApi.invoke('feeds_news_set', { cfg: out }).catch((e) => window.alert(String(e)));
        },
      },
    ],
  });
}

export async function channelsPopover(e: MouseEvent): Promise<void> {
  const at = { x: e.clientX - 300, y: e.clientY + 10 };
  let cfg = await loadCfg();
  if (!cfg) return;
  const field = el('input', { type: 'text', placeholder: '@channel or t.me/channel' });
  const message = el('div', { class: 'nw-msg' });
  const list = el('div', { class: 'nw-chlist' });
  const say = (text: string, ok: boolean) => {
    message.textContent = text;
    message.className = ok ? 'nw-msg ok' : 'nw-msg err';
  };
  const store = async (text: string) => {
    const current = cfg as NewsCfg;
    try {
      cfg = (await backendApi.invoke('feeds_news_set', {
        cfg: { telegram: current.telegram, bwe: current.bwe, tree: current.tree, tree_key: current.tree_key },
      })) as NewsCfg;
      say(text, true);
    } catch (err) {
      say(String(err), false);
    }
    draw();
  };
  const add = (role: string) => {
    const name = cleanChannel(field.value);
    if (!validChannel(name)) {
      say('Type a public channel name, e.g. @WatcherGuru', false);
      return;
    }
    const current = cfg as NewsCfg;
    const same = current.telegram.find((c) => c.name.toLowerCase() === name.toLowerCase());
    if (same) same.role = role;
    else current.telegram.push({ name, role });
    field.value = '';
    void store(`@${name} added to ${role}. Its posts appear within about 20 seconds.`);
  };
  const draw = () => {
    const current = cfg as NewsCfg;
    if (!current.telegram.length) {
      list.replaceChildren(el('div', { class: 'ow-empty' }, 'No Telegram channels yet'));
      return;
    }
    list.replaceChildren(
      ...current.telegram.map((c, i) => {
        const st = current.status?.[`tg:${c.name}`];
        return el(
          'div',
          { class: 'nw-chrow' },
          el('span', { class: st?.ok ? 'nw-dot ok' : 'nw-dot', title: st?.note ?? '' }, '●'),
          el('span', null, `@${c.name}`),
          el(
            'button',
            {
              class: 'btn ow-small',
              type: 'button',
              title: 'Click to switch between news and listings',
              onClick: () => {
                c.role = c.role === 'listings' ? 'news' : 'listings';
                void store(`@${c.name} is now a ${c.role} channel.`);
              },
            },
            c.role === 'listings' ? 'Listings' : 'News',
          ),
          el(
            'button',
            {
              class: 'icon-btn',
              type: 'button',
              title: 'Remove',
              onClick: () => {
                current.telegram.splice(i, 1);
                void store(`@${c.name} removed.`);
              },
            },
            icon('close', 12),
          ),
        );
      }),
    );
  };
  field.addEventListener('keydown', (k) => {
    if (k.key === 'Enter') add('news');
  });
  draw();
  const close = popover(
    at,
    el(
      'div',
      { class: 'ow-pop nw-pop' },
      el('div', { class: 'ow-label' }, 'Telegram channels'),
      field,
      el(
        'div',
        { class: 'ow-row-btns' },
        el('button', { class: 'btn', type: 'button', onClick: () => add('news') }, '+ News'),
        el('button', { class: 'btn', type: 'button', onClick: () => add('listings') }, '+ Listings'),
      ),
      message,
      list,
      sourcesButton('BWEnews, Tree of Alpha and more…', () => close()),
    ),
  );
  field.focus();
}
