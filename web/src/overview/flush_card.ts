// The Flush bounce card: how close the market is to a flush, the flush banner, and the small-cap
// bounce signals with their live result. Until the flush detector answers, it shows its waiting texts.
import { el, popover } from '../kit';
import { fmtPct, fmtPrice, fmtTime } from './format';
import { cardHead, chartRow, coinChip, liveDot } from './helpers';
import { stores } from './page_stores';
import type { Card } from './registry';
import type { FlushState } from './stores';

type Obj = Record<string, unknown>;
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The meter's fill: the market's move as a share of the flush threshold, "50.0%".
export function meterWidth(marketPct: number | null, thresholdPct: number | null): string {
  if (marketPct === null || !thresholdPct) return '0%';
  const share = Math.min(1, Math.max(0, marketPct / thresholdPct));
  return `${(share * 100).toFixed(1)}%`;
}

// Minutes until a signal's exit, shown as "13m".
export function minutesLeft(exitAt: number, now: number): number {
  return Math.min(60, Math.max(0, Math.ceil((exitAt - now) / 60000)));
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function statusOf(s: Obj): HTMLElement {
  const active = s['active'] === true;
  const warming = s['warming_up'] === true;
  const text = active
    ? 'FLUSH ON'
    : warming
      ? `warming up ${num(s['ready']) ?? 0}/${num(s['total']) ?? 0}`
      : s['connected'] === true
        ? 'watching'
        : 'connecting';
  const dot = liveDot(active || (!warming && s['connected'] === true), text);
  if (active) dot.classList.add('fl-hot');
  return dot;
}

export function flushCard(): Card {
  const status = el('span', { class: 'ow-status' });
  const number = el('div', { class: 'fl-num' });
  const sub = el('div', { class: 'fl-sub' });
  const fill = el('div', { class: 'fl-fill' });
  const meter = el('div', { class: 'fl-meter', title: 'How close the market is to a flush' }, fill);
  const banner = el('div', { class: 'fl-banner' });
  const list = el('div', { class: 'ow-list' });
  let state: FlushState | undefined;
  let freshId: unknown;
  let prices = new Map<string, number>();

  const signalRow = (ev: Obj, rule: Obj, now: number): HTMLElement => {
    const symbol = String(ev['symbol'] ?? '');
    const exitAt = num(ev['exit_at']) ?? 0;
    const open = exitAt > now;
    const price = num(ev['price']);
    const current = prices.get(symbol);
    const result = price && current !== undefined ? (current / price - 1) * 100 : null;
    const pump = ev['trigger'] === 'pump';
    const move = fmtPct(num(ev['move_pct']), 1);
    const parts: (Node | string)[] = [
      el('span', { class: 'ow-time' }, fmtTime(num(ev['ts']) ?? 0)),
      coinChip(symbol),
      el('span', { class: pump ? 'tl-up' : 'tl-down' }, `${pump ? '▲' : '▼'} ${move}/${num(ev['window_min']) ?? 0}m`),
      el('span', { class: 'fl-rsi', title: '1h RSI(14) at the signal' }, `RSI ${Math.round(num(ev['rsi']) ?? 0)}`),
    ];
    if (open) {
      parts.push(result === null ? el('b') : el('b', { class: result >= 0 ? 'tl-up' : 'tl-down' }, fmtPct(result, 1)));
      parts.push(el('span', { class: 'fl-left', title: 'Minutes until the 60-minute exit' }, `${minutesLeft(exitAt, now)}m`));
    } else {
      parts.push(el('span', { class: 'fl-closed' }, 'closed'));
    }
    const cls = ['ow-row', 'fl-signal', open ? 'open' : '', ev['id'] !== undefined && ev['id'] === freshId ? 'fresh' : '']
      .filter(Boolean)
      .join(' ');
    const r = chartRow(cls, symbol, ...parts);
    r.title = `${pump ? 'Pumped' : 'Dumped'} ${move} in ${num(ev['window_min']) ?? 0} min. Long at ${fmtPrice(price)} · stop ${fmtPrice(
      num(ev['stop']),
    )} (−${num(rule['stop_pct']) ?? 6}%) · exit ${fmtTime(exitAt)}`;
    return r;
  };

  const noteRow = (ev: Obj): HTMLElement => {
    const text =
      ev['type'] === 'start'
        ? `Flush started · market ${fmtPct(num(ev['market_pct']), 1)} in 1h`
        : `Flush ended after ${num(ev['minutes']) ?? 0}m · deepest ${fmtPct(num(ev['depth_pct']), 1)} · ${plural(num(ev['signals']) ?? 0, 'signal')}`;
    return el('div', { class: 'ow-row fl-note' }, el('span', { class: 'ow-time' }, fmtTime(num(ev['ts']) ?? 0)), el('span', null, text));
  };

  const draw = () => {
    const s: Obj = state ?? {};
    const rule = (s['rule'] as Obj) ?? {};
    const active = s['active'] === true;
    const marketPct = num(s['market_pct']);
    const threshold = num(s['threshold_pct']);
    const total = num(s['total']) ?? 0;
    status.replaceChildren(statusOf(s));
    number.textContent = marketPct === null ? '…' : fmtPct(marketPct, 2);
    number.className = `fl-num${active ? ' hot' : marketPct !== null && marketPct < 0 ? ' neg' : ''}`;
    sub.textContent =
      marketPct === null
        ? `Median coin, last hour. Needs an hour of prices for ${total ? total : 'every'} coins.`
        : `median coin, last hour · flush at ${threshold}% · ${num(s['coins']) ?? 0} coins`;
    fill.style.width = meterWidth(marketPct, threshold);
    fill.className = active ? 'fl-fill hot' : 'fl-fill';
    banner.replaceChildren();
    banner.hidden = !active;
    if (active) {
      banner.append(
        el('b', null, 'Flush on'),
        ` since ${fmtTime(num(s['since']) ?? 0)} · deepest ${fmtPct(num(s['depth_pct']), 1)} · ${plural(num(s['signals_now']) ?? 0, 'signal')}`,
        `. Plan: long, stop ${rule['stop_pct']}%, out after ${rule['hold_min']} min.`,
      );
    }
    const events = (Array.isArray(s['events']) ? (s['events'] as Obj[]) : []).slice(0, 120);
    if (!events.length) {
      list.replaceChildren(
        el(
          'div',
          { class: 'ow-empty' },
          'No flush in the last 7 days. When the median coin drops 3% in an hour, small caps that move fast with 1h RSI at 55 or lower are listed here: long, stop 6%, out after 60 minutes (details: ⚙).',
        ),
      );
      return;
    }
    const now = Date.now();
    list.replaceChildren(...events.map((ev) => (ev['type'] === 'signal' ? signalRow(ev, rule, now) : noteRow(ev))));
  };

  const gear = (e: MouseEvent) => {
    if (!state) return;
    const rule = (state['rule'] as Obj) ?? {};
    popover(
      { x: e.clientX - 300, y: e.clientY + 10 },
      el(
        'div',
        { class: 'ow-pop fl-rule' },
        el('div', { class: 'ow-label' }, 'The rule'),
        el('p', null, String(rule['text'] ?? '')),
        el(
          'p',
          { class: 'ow-note' },
          'On two years of Binance history this made about +1.3% per trade after fees and 0.10% slippage, and 62% of flush days were profitable. It loses if real slippage is near 0.4% per order, and on days the dump keeps going every position is stopped together.',
        ),
        el('p', { class: 'ow-note' }, 'The numbers are fixed: they are the ones that were tested.'),
      ),
    );
  };

  const node = el(
    'div',
    { class: 'ow-card ow-flush' },
    cardHead('Flush bounce', [status], gear),
    el('div', { class: 'fl-top' }, el('div', { class: 'fl-gauge' }, number, sub), meter),
    banner,
    list,
  );
  draw();
  const offFlush = stores.flushStore((s, ev) => {
    state = s;
    freshId = ev?.['id'];
    draw();
  });
  const offBoard = stores.onBoard((b) => {
    prices = new Map(b.rows.filter((r) => r[1] !== null).map((r) => [r[0], r[1] as number]));
    const events = state && Array.isArray(state['events']) ? (state['events'] as Obj[]) : [];
    const now = Date.now();
    if (events.some((ev) => ev['type'] === 'signal' && (num(ev['exit_at']) ?? 0) > now)) draw();
  });
  return {
    el: node,
    destroy: () => {
      offFlush();
      offBoard();
    },
  };
}
