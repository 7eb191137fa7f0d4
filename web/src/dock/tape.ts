// The Tape widget: the latest trades of all venues above a minimum notional, in 80 rows built once
// and rewritten at most every 150 ms, and the taker buy/sell counter of the last 60 seconds.
import { backendApi } from '../backend';
import { clockFormatter, el, fmtCompact } from '../kit';
import { activeTab, appState, saveState } from '../state';
import {
  BUFFER_MAX,
  ROWS,
  addToBuckets,
  boldFrom,
  counter,
  finiteOr0,
  listed,
  prepend,
  tapeRecords,
  venueLetters,
  venueTitle,
  type Bucket,
  type TapeRecord,
} from './tape_model';

const REDRAW_MS = 150;
const SNAPSHOT_N = 600;
const DEFAULT_MIN = 20_000;

interface RowCells {
  row: HTMLElement;
  time: HTMLElement;
  price: HTMLElement;
  size: HTMLElement;
  venue: HTMLElement;
}

function tapeMin(): number {
  const v = activeTab(appState.s).tapeMin;
  return typeof v === 'number' && Number.isFinite(v) ? v : DEFAULT_MIN;
}

export class Tape {
  readonly el: HTMLElement;
  // Set by the dock when it shows the Tape, and by every change.
  dirty = true;
  private symbol = '';
  private decimals = 2;
  private buffer: TapeRecord[] = [];
  private buckets: Bucket[] = [];
  private readonly rows: RowCells[] = [];
  private readonly buyBar = el('div', { class: 'b', style: { width: '50%' } });
  private readonly sellBar = el('div', { class: 's', style: { width: '50%' } });
  private readonly counterText = el('div', { class: 'tp-ctr' });
  private clockTz = '';
  private clock: (ms: number) => string = () => '';
  private snapshotSeq = 0;

  constructor() {
    const field = el('input', {
      type: 'number',
      class: 'tp-min',
      min: '0',
      step: '1000',
      style: { width: '92px' },
      title: 'Large-print filter: minimum notional (USD). 0 = all prints',
      value: String(tapeMin()),
      onInput: () => {
        const n = Number.parseFloat(field.value);
        activeTab(appState.s).tapeMin = Number.isFinite(n) ? n : 0;
        saveState();
        this.dirty = true;
      },
    });
    const body = el('div', { class: 'dw-scroll tp-body' });
    for (let i = 0; i < ROWS; i++) {
      const cells: RowCells = {
        row: el('div', { class: 'tp-grid tp-row', hidden: true }),
        time: el('span', { class: 't' }),
        price: el('span'),
        size: el('span'),
        venue: el('span', { class: 'v' }),
      };
      cells.row.append(cells.time, cells.price, cells.size, cells.venue);
      body.append(cells.row);
      this.rows.push(cells);
    }
    this.el = el(
      'div',
      { class: 'dw tp' },
      el('div', { class: 'dw-bar' }, el('span', { class: 'dim' }, 'min $'), field),
      el('div', { class: 'tp-bar' }, this.buyBar, this.sellBar),
      this.counterText,
      el('div', { class: 'tp-grid tp-head' }, el('span', null, 'time'), el('span', null, 'price'), el('span', null, 'size'), el('span', null, 'v')),
      body,
    );
    this.drawCounter();
    setInterval(() => this.redraw(), REDRAW_MS);
  }

  async setSymbol(symbol: string, decimals: number): Promise<void> {
    this.symbol = symbol;
    this.decimals = Number.isFinite(decimals) && decimals >= 0 ? Math.round(decimals) : 2;
    this.buffer = [];
    this.buckets = [];
    this.dirty = true;
    const seq = ++this.snapshotSeq;
    let reply: unknown;
    try {
      reply = await backendApi.tapeSnapshot(symbol, SNAPSHOT_N);
    } catch {
      return;
    }
    if (seq !== this.snapshotSeq || symbol !== this.symbol) return;
    // The snapshot is the truth up to now: it replaces what flow events brought meanwhile.
    this.buffer = tapeRecords(reply).reverse().slice(0, BUFFER_MAX);
    this.dirty = true;
  }

  onFlow(payload: unknown): void {
    const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>;
    if (!this.symbol || p.symbol !== this.symbol) return;
    const trades = tapeRecords(p.trades);
    if (trades.length) this.buffer = prepend(this.buffer, trades);
    this.buckets = addToBuckets(this.buckets, Math.floor(Date.now() / 1000), finiteOr0(p.buy), finiteOr0(p.sell));
    this.dirty = true;
  }

  private drawCounter(): void {
    const c = counter(this.buckets);
    this.buyBar.style.width = `${c.buyShare * 100}%`;
    this.sellBar.style.width = `${c.sellShare * 100}%`;
    if (!this.buckets.length) {
      this.buyBar.style.width = '50%';
      this.sellBar.style.width = '50%';
    }
    this.counterText.textContent = c.text;
  }

  redraw(): void {
    if (!this.dirty || !this.el.isConnected) return;
    this.dirty = false;
    const tz = appState.s.tz || 'local';
    if (tz !== this.clockTz) {
      this.clockTz = tz;
      this.clock = clockFormatter(tz);
    }
    const min = tapeMin();
    const bold = boldFrom(min);
    const shown = listed(this.buffer, min, ROWS);
    for (const [i, cells] of this.rows.entries()) {
      const t = shown[i];
      if (!t) {
        cells.row.hidden = true;
        continue;
      }
      const [ms, price, size, takerBought, src, notional] = t;
      cells.row.hidden = false;
      cells.row.className = `tp-grid tp-row ${takerBought === 1 ? 'up' : 'down'}${notional >= bold ? ' big' : ''}`;
      cells.time.textContent = this.clock(ms);
      cells.price.textContent = price.toFixed(this.decimals);
      cells.size.textContent = fmtCompact(size);
      cells.venue.textContent = venueLetters(src);
      cells.venue.title = venueTitle(src, notional);
    }
    this.drawCounter();
  }
}
