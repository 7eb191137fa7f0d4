// The DOM widget: a price ladder of the live Binance perpetual book around the spread, grouped
// into rows of a chosen number of ticks, polled every 500 ms while shown and the page is visible.
import { backendApi } from '../backend';
import { el, storeText, storedText } from '../kit';
import {
  GROUPS,
  LIVE_LEVELS,
  NO_SAMPLES_SINCE,
  barPct,
  groupLabel,
  infoText,
  ladder,
  midPrice,
  qtyText,
  readPoll,
  rowsPerSide,
  spreadText,
  storedGroup,
  type Book,
  type Level,
} from './dom_model';

const POLL_MS = 500;
const GROUP_KEY = 'dom:group';

function readGroup(): number {
  return storedGroup(storedText(GROUP_KEY));
}

export class DomLadder {
  readonly el: HTMLElement;
  private readonly info = el('span', { class: 'dm-info' });
  private readonly body = el('div', { class: 'dm-body' });
  private symbol = '';
  private tick = 0.1;
  private decimals = 1;
  private book: Book | undefined;
  private last = 0;
  private grouping = readGroup();
  private busy = false;

  constructor() {
    const select = el(
      'select',
      {
        class: 'dm-group',
        title: 'Price grouping (ticks per row)',
        onChange: () => {
          this.grouping = storedGroup(select.value);
          // where storage is refused the choice holds for this page
          storeText(GROUP_KEY, String(this.grouping));
          this.redraw();
        },
      },
      ...GROUPS.map((n) => el('option', { value: String(n) }, groupLabel(n))),
    );
    select.value = String(this.grouping);
    this.el = el(
      'div',
      { class: 'dw dm' },
      el('div', { class: 'dw-bar' }, el('span', { class: 'dim' }, 'Group'), select, this.info),
      el('div', { class: 'dm-grid dm-head' }, el('span', null, 'Bid'), el('span', null, 'Price'), el('span', null, 'Ask')),
      this.body,
    );
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.redraw()).observe(this.body);
    setInterval(() => void this.poll(), POLL_MS);
  }

  setSymbol(symbol: string, tick: number, decimals: number): void {
    if (symbol !== this.symbol) this.book = undefined;
    this.symbol = symbol;
    if (Number.isFinite(tick) && tick > 0) this.tick = tick;
    if (Number.isFinite(decimals) && decimals >= 0) this.decimals = Math.round(decimals);
  }

  setLast(price: number): void {
    if (Number.isFinite(price)) this.last = price;
  }

  async poll(): Promise<void> {
    if (this.busy || !this.el.isConnected || document.hidden || !this.symbol) return;
    const symbol = this.symbol;
    this.busy = true;
    try {
      const reply = await backendApi.bookPoll(symbol, 0, 0, NO_SAMPLES_SINCE, LIVE_LEVELS, 1);
      // A reply for the symbol shown before is not this ladder's.
      if (symbol !== this.symbol) return;
      const got = readPoll(reply);
      if ('info' in got) {
        this.info.textContent = got.info;
        return;
      }
      this.book = got.book;
      this.redraw();
    } catch {
      if (symbol === this.symbol) this.info.textContent = 'depth unavailable';
    } finally {
      this.busy = false;
    }
  }

  private redraw(): void {
    if (!this.book) return;
    const n = rowsPerSide(this.body.clientHeight);
    const l = ladder(this.book, this.tick, this.grouping, n);
    if (!l) return;
    const row = (side: 'ask' | 'bid', [price, qty]: Level) =>
      el(
        'div',
        { class: `dm-grid dm-row ${side}` },
        el('span', { class: 'dm-fill', style: { width: `${barPct(qty, l.scale)}%` } }),
        el('span', { class: 'qb' }, side === 'bid' ? qtyText(qty) : ''),
        el('span', { class: 'p' }, price.toFixed(this.decimals)),
        el('span', { class: 'qa' }, side === 'ask' ? qtyText(qty) : ''),
      );
    const price = midPrice(l, this.last);
    this.body.replaceChildren(
      ...[...l.asks].reverse().map((a) => row('ask', a)),
      el('div', { class: 'dm-mid' }, el('b', null, price.toFixed(this.decimals)), el('span', { class: 'dim' }, spreadText(l, price, this.decimals))),
      ...l.bids.map((b) => row('bid', b)),
    );
    this.info.textContent = infoText(l);
  }
}
