// The three market cards built from the board: top gainers, top losers and funding extremes.
import { el, formFields, popover } from '../kit';
import { fmtPct, fmtPrice, fmtUsd, upDownClass } from './format';
import { cardHead, chartRow, coinChip, liveDot } from './helpers';
import type { Board, BoardRow } from './search';
import type { Card, CardSettings, Save } from './registry';
import { stores } from './page_stores';

export type MarketType = 'gainers' | 'losers' | 'funding';

export const MIN_VOL_CHOICES = [
  { v: 0, l: 'Any' },
  { v: 1_000_000, l: '$1M+' },
  { v: 5_000_000, l: '$5M+' },
  { v: 20_000_000, l: '$20M+' },
  { v: 100_000_000, l: '$100M+' },
];

const TITLES: Record<MarketType, string> = { gainers: 'Top gainers · 24h', losers: 'Top losers · 24h', funding: 'Funding extremes' };

export interface MarketView {
  rows: number;
  minVol: number;
  tradfi: boolean;
}

// The card's settings with their defaults.
export function marketView(type: MarketType, s: CardSettings): MarketView {
  const rows = typeof s['rows'] === 'number' ? (s['rows'] as number) : 10;
  const minVol = typeof s['minVol'] === 'number' ? (s['minVol'] as number) : type === 'funding' ? 5_000_000 : 1_000_000;
  return { rows, minVol, tradfi: s['tradfi'] === true };
}

// What the settings form's "Rows" becomes: whole, 10 for 0 or no number, within 3..50.
export function rowsSetting(v: unknown): number {
  const n = Math.round(Number(v));
  const r = Number.isFinite(n) && n !== 0 ? n : 10;
  return Math.min(50, Math.max(3, r));
}

export function marketRows(type: MarketType, board: Board | undefined, view: MarketView): BoardRow[] {
  if (!board) return [];
  let rows = board.rows.filter((r) => (r[3] ?? 0) >= view.minVol && (view.tradfi || !r[7]));
  if (type === 'gainers') rows = rows.sort((a, b) => (b[2] ?? 0) - (a[2] ?? 0));
  else if (type === 'losers') rows = rows.sort((a, b) => (a[2] ?? 0) - (b[2] ?? 0));
  else rows = rows.filter((r) => r[5] > 0).sort((a, b) => Math.abs(b[4] ?? 0) - Math.abs(a[4] ?? 0));
  return rows.slice(0, view.rows);
}

// "+0.0100% /4h"
export function fundingText(rate: number, hours: number | null | undefined): string {
  const pct = rate * 100;
  return `${pct >= 0 ? '+' : ''}${pct.toFixed(4)}% /${hours || 8}h`;
}

export function marketCard(type: MarketType, settings: CardSettings, save: Save): Card {
  const status = el('span', { class: 'ow-status' }, liveDot(false, 'connecting'));
  const list = el('div', { class: 'ow-list' });
  let last: Board | undefined;

  const draw = () => {
    if (last) status.replaceChildren(liveDot(last.connected, last.connected ? 'live' : 'connecting'));
    const rows = marketRows(type, last, marketView(type, settings));
    if (!rows.length) {
      list.replaceChildren(el('div', { class: 'ow-empty' }, last && last.rows.length ? 'Nothing matches the filters' : 'Waiting for market data…'));
      return;
    }
    list.replaceChildren(
      ...rows.map((r) => {
        const value =
          type === 'funding'
            ? el('span', { class: `ow-val ${upDownClass(r[4] ?? 0)}` }, fundingText(r[4] ?? 0, r[6]))
            : el('span', { class: `ow-val ${upDownClass(r[2] ?? 0)}` }, fmtPct(r[2]));
        return chartRow(
          'ow-row ow-mrow',
          r[0],
          coinChip(r[0]),
          el('span', { class: 'ow-price' }, fmtPrice(r[1])),
          el('span', { class: 'ow-vol' }, fmtUsd(r[3])),
          value,
        );
      }),
    );
  };

  const gear = (e: MouseEvent) => {
    const view = marketView(type, settings);
    const form: Record<string, unknown> = { rows: view.rows, minVol: view.minVol, tradfi: view.tradfi };
    const body = formFields(
      [
        { key: 'rows', label: 'Rows', type: 'number', min: 3, max: 50 },
        { key: 'minVol', label: 'Min 24h volume', type: 'select', options: MIN_VOL_CHOICES },
        { key: 'tradfi', label: 'Include TradFi (stocks, metals…)', type: 'bool' },
      ],
      form,
      () => {
        settings['rows'] = rowsSetting(form['rows']);
        const minVol = Number(form['minVol']);
        settings['minVol'] = Number.isFinite(minVol) ? minVol : 0;
        settings['tradfi'] = form['tradfi'] === true;
        save();
        draw();
      },
    );
    popover({ x: e.clientX - 220, y: e.clientY + 10 }, el('div', { class: 'ow-pop' }, body));
  };

  const node = el('div', { class: 'ow-card ow-market' }, cardHead(TITLES[type], [status], gear), list);
  draw();
  const off = stores.onBoard((b) => {
    last = b;
    draw();
  });
  return { el: node, destroy: off };
}
