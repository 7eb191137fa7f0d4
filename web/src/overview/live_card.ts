// The Live feed card (the live market detector's events as they happen) and the Live feed
// thresholds dialog.
import { backendApi } from '../backend';
import { el, formFields, modal } from '../kit';
import { fmtPct, fmtPrice, fmtTime, fmtUsd, upDownClass } from './format';
import { cardHead, chartRow, coinChip, liveDot } from './helpers';
import { stores } from './page_stores';
import type { Card, CardSettings, Save } from './registry';
import type { Board } from './search';
import type { LiveEv } from './stores';

export const LIVE_KINDS = [
  { key: 'price', label: 'Price' },
  { key: 'volume', label: 'Volume' },
  { key: 'funding', label: 'Funding' },
  { key: 'oi', label: 'OI' },
  { key: 'ls', label: 'Long/short' },
] as const;

const SHOWN = 150;

// The description of an event and its colour class.
export function liveText(e: Pick<LiveEv, 'kind' | 'window' | 'value' | 'extra'>): { text: string; cls: string } {
  const v = e.value ?? 0;
  switch (e.kind) {
    case 'price':
      return { text: `${fmtPct(e.value)} in ${e.window}`, cls: upDownClass(v) };
    case 'volume':
      return { text: `${v.toFixed(v >= 100 ? 0 : 1)}× volume in 1m (${fmtUsd(e.extra)})`, cls: 'ow-accent' };
    case 'funding':
      return { text: `funding ${v >= 0 ? '+' : ''}${v.toFixed(3)}% /${e.extra || 8}h`, cls: upDownClass(v) };
    case 'oi':
      return { text: `OI ${fmtPct(e.value)} in 5m (${fmtUsd(e.extra)})`, cls: upDownClass(v) };
    case 'ls':
      return { text: `long/short ${v.toFixed(2)} · ${v >= 1 ? 'crowded long' : 'crowded short'}`, cls: v >= 1 ? 'tl-up' : 'tl-down' };
    default:
      return { text: e.kind, cls: '' };
  }
}

export function selectedKinds(s: CardSettings): string[] {
  const k = s['kinds'];
  const all = LIVE_KINDS.map((x) => x.key as string);
  if (!Array.isArray(k)) return all;
  const chosen = all.filter((x) => k.includes(x));
  return chosen.length ? chosen : all;
}

// A click on a kind chip: selects it, or deselects it unless it is the only one.
export function toggleKind(kinds: string[], key: string): string[] {
  if (!kinds.includes(key)) return LIVE_KINDS.map((x) => x.key as string).filter((x) => x === key || kinds.includes(x));
  if (kinds.length === 1) return kinds;
  return kinds.filter((x) => x !== key);
}

// How long without a board answer before the card stops saying it receives (the board is polled
// every 2 s while the page shows).
export const LIVE_STALE_MS = 10_000;

// The head's dot: "real time" only while the market stream delivers and the board answers.
export function liveState(board: Pick<Board, 'connected'> | undefined, sinceAnswerMs: number): { on: boolean; text: string } {
  if (!board) return { on: false, text: 'connecting' };
  if (sinceAnswerMs > LIVE_STALE_MS) return { on: false, text: 'no answer' };
  return board.connected === true ? { on: true, text: 'real time' } : { on: false, text: 'not receiving' };
}

function row(e: LiveEv, fresh: boolean): HTMLElement {
  const { text, cls } = liveText(e);
  const r = chartRow(
    fresh ? 'ow-row ow-lrow fresh' : 'ow-row ow-lrow',
    e.symbol,
    el('span', { class: 'ow-time' }, fmtTime(e.ts)),
    coinChip(e.symbol),
    el('span', { class: `ow-desc ${cls}` }, text),
    el('span', { class: 'ow-price' }, fmtPrice(e.price)),
  );
  return r;
}

export function liveCard(settings: CardSettings, save: Save): Card {
  const chips = el('div', { class: 'ow-chips' });
  const list = el('div', { class: 'ow-list' });
  let store: LiveEv[] = [];

  const drawList = () => {
    const kinds = selectedKinds(settings);
    const shown = store.filter((e) => kinds.includes(e.kind)).slice(0, SHOWN);
    if (!shown.length) {
      list.replaceChildren(el('div', { class: 'ow-empty' }, 'Nothing yet. Extreme moves show up here as they happen (thresholds: ⚙).'));
      return;
    }
    list.replaceChildren(...shown.map((e) => row(e, false)));
  };
  const drawChips = () => {
    const kinds = selectedKinds(settings);
    chips.replaceChildren(
      ...LIVE_KINDS.map((k) =>
        el(
          'button',
          {
            class: kinds.includes(k.key) ? 'ow-chip on' : 'ow-chip',
            type: 'button',
            onClick: () => {
              settings['kinds'] = toggleKind(selectedKinds(settings), k.key);
              save();
              drawChips();
              drawList();
            },
          },
          k.label,
        ),
      ),
    );
  };

  const dotHolder = el('span', { class: 'ow-live-holder' }, liveDot(false, 'connecting'));
  let board: Board | undefined;
  let answeredAt = 0;
  const drawDot = () => {
    const st = liveState(board, board ? Date.now() - answeredAt : 0);
    dotHolder.replaceChildren(liveDot(st.on, st.text));
  };
  const node = el(
    'div',
    { class: 'ow-card ow-livecard' },
    cardHead('Live feed', [dotHolder], () => void thresholdsDialog()),
    chips,
    list,
  );
  drawChips();
  drawList();
  const offBoard = stores.onBoard((b) => {
    board = b;
    answeredAt = Date.now();
    drawDot();
  });
  // The board is polled only while the page shows; a hidden page keeps its last word.
  const staleTimer = window.setInterval(() => {
    if (node.isConnected && document.visibilityState === 'visible') drawDot();
  }, 5_000);
  const off = stores.liveStore((l, fresh) => {
    store = l;
    if (fresh && list.querySelector('.ow-lrow')) {
      if (!selectedKinds(settings).includes(fresh.kind)) return;
      list.prepend(row(fresh, true));
      while (list.children.length > SHOWN) list.lastElementChild?.remove();
      return;
    }
    drawList();
  });
  return {
    el: node,
    destroy: () => {
      off();
      offBoard();
      window.clearInterval(staleTimer);
    },
  };
}

// The rules as the dialog edits them: volumes in thousands and millions of dollars.
export function rulesForDialog(rules: Record<string, unknown>): Record<string, unknown> {
  return { ...rules, vol_min_usd: Number(rules['vol_min_usd']) / 1000, min_vol24_usd: Number(rules['min_vol24_usd']) / 1e6 };
}

export function rulesFromDialog(loaded: Record<string, unknown>, edited: Record<string, unknown>): Record<string, unknown> {
  const n = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return {
    ...loaded,
    ...edited,
    vol_min_usd: n(edited['vol_min_usd']) * 1000,
    min_vol24_usd: n(edited['min_vol24_usd']) * 1e6,
    sweep_top: Math.round(n(edited['sweep_top'])),
    include_tradfi: edited['include_tradfi'] === true,
  };
}

export async function thresholdsDialog(): Promise<void> {
  let loaded: Record<string, unknown>;
  try {
    loaded = (await backendApi.invoke('feeds_rules_get')) as Record<string, unknown>;
  } catch {
    return;
  }
  const edited = rulesForDialog(loaded);
  const form = formFields(
    [
      { key: 'price_1m_pct', label: 'Price move in 1 min, % (0 = off)', type: 'number', step: 0.5, min: 0 },
      { key: 'price_5m_pct', label: 'Price move in 5 min, %', type: 'number', step: 0.5, min: 0 },
      { key: 'vol_mult', label: '1-min volume vs average minute, ×', type: 'number', step: 1, min: 0 },
      { key: 'vol_min_usd', label: '… and at least, $K in that minute', type: 'number', step: 50, min: 0 },
      { key: 'funding_pct', label: 'Funding at or beyond ±, % per interval', type: 'number', step: 0.05, min: 0 },
      { key: 'oi_5m_pct', label: 'Open interest change in 5 min, %', type: 'number', step: 0.5, min: 0 },
      { key: 'ls_high', label: 'Long/short ratio at or above', type: 'number', step: 0.1, min: 0 },
      { key: 'ls_low', label: 'Long/short ratio at or below', type: 'number', step: 0.05, min: 0 },
      { key: 'sweep_top', label: 'OI and long/short: top N coins by volume', type: 'number', step: 10, min: 0, max: 250 },
      { key: 'min_vol24_usd', label: 'Ignore coins under $M 24h volume', type: 'number', step: 1, min: 0 },
      { key: 'cooldown_min', label: "Don't repeat a coin's event for, min", type: 'number', step: 1, min: 0 },
      { key: 'include_tradfi', label: 'Include TradFi contracts', type: 'bool' },
    ],
    edited,
    () => {},
  );
  modal({
    title: 'Live feed thresholds',
    width: 460,
    body: el(
      'div',
      { class: 'ow-dialog' },
      el(
        'p',
        { class: 'ow-note' },
        'These apply to every Live feed widget. Price, volume and funding are checked every second for all Binance futures; OI and long/short every 5 minutes for the most traded coins.',
      ),
      form,
    ),
    buttons: [
      { label: 'Cancel' },
      {
        label: 'Save',
        primary: true,
        onClick: () => {
          backendApi.invoke('feeds_rules_set', { rules: rulesFromDialog(loaded, edited) }).catch((e) => window.alert(String(e)));
        },
      },
    ],
  });
}
