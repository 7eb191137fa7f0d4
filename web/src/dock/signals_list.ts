// The Footprint signals widget: the chart's active levels and newest markers as a sortable list.
// It redraws when the signal set changes, or every 3 s while the pointer is elsewhere, so rows do
// not move under the pointer. A row click centres the chart on the signal's bar.
import { SIGNAL_KINDS, type Signal } from '../chart/studies/signals';
import { hooks } from '../frame/hooks';
import { el, fmtNum } from '../kit';
import {
  SIGNALS_HINT,
  SIGNAL_COLUMNS,
  distText,
  headerLabel,
  signalEntries,
  sortEntries,
  type Entry,
  type SortKey,
} from './signals_model';

const TICK_MS = 500;
const IDLE_REDRAW_MS = 3000;

// What the list reads of the chart view.
interface SignalView {
  ws: { signals?: unknown };
  candles: readonly { time: number }[];
  lastPrice?: number;
  tfMs: number;
  precision: number;
  studies?: { signals: { version: number; list(): Signal[]; mid(s: Signal): number; badges(s: Signal): string[] } };
  logicalOf(ms: number): number;
  visibleRange(): { from: number; to: number } | null;
  setVisibleRange(from: number, to: number): void;
}

function currentView(): SignalView | undefined {
  return hooks.getView?.() as SignalView | undefined;
}

export class SignalsList {
  readonly el: HTMLElement;
  private readonly body = el('div', { class: 'dw-scroll' });
  private key: SortKey = 'dist';
  private dir: 1 | -1 = 1;
  private drawnVersion = -1;
  private drawnAt = 0;
  private over = false;

  constructor() {
    this.el = el('div', { class: 'dw fs' }, this.body);
    this.el.addEventListener('pointerenter', () => (this.over = true));
    this.el.addEventListener('pointerleave', () => (this.over = false));
    setInterval(() => this.tick(), TICK_MS);
  }

  private tick(): void {
    if (!this.el.isConnected) return;
    const version = currentView()?.studies?.signals.version ?? -1;
    if (version !== this.drawnVersion || (!this.over && Date.now() - this.drawnAt > IDLE_REDRAW_MS)) this.render();
  }

  render(): void {
    const v = currentView();
    const layer = v?.studies?.signals;
    this.drawnVersion = layer?.version ?? -1;
    this.drawnAt = Date.now();
    if (!v) {
      this.body.replaceChildren();
      return;
    }
    if (v.ws.signals !== true || !layer) {
      this.body.replaceChildren(el('div', { class: 'dw-msg' }, SIGNALS_HINT));
      return;
    }
    const lastBar = v.candles[v.candles.length - 1];
    const entries = sortEntries(
      signalEntries(layer.list(), {
        last: v.lastPrice ?? 0,
        lastBarMs: lastBar ? lastBar.time * 1000 : 0,
        tfMs: v.tfMs,
        mid: (s) => layer.mid(s),
        badges: (s) => layer.badges(s),
      }),
      this.key,
      this.dir,
    );
    const head = el(
      'div',
      { class: 'fs-grid fs-head' },
      ...SIGNAL_COLUMNS.map((c) =>
        el(
          'span',
          {
            class: c.key === 'kind' || c.key === 'side' ? '' : 'fs-r',
            'data-sort': c.key,
            onClick: () => {
              if (this.key === c.key) this.dir = this.dir === 1 ? -1 : 1;
              else {
                this.key = c.key;
                this.dir = 1;
              }
              this.render();
            },
          },
          headerLabel(c.label, c.key, this.key, this.dir),
        ),
      ),
    );
    if (!entries.length) {
      this.body.replaceChildren(head, el('div', { class: 'dw-msg' }, 'No signals yet.'));
      return;
    }
    this.body.replaceChildren(head, ...entries.flatMap((e) => this.row(v, e)));
  }

  private row(v: SignalView, e: Entry): HTMLElement[] {
    const bull = e.side === 'bull';
    const row = el(
      'div',
      {
        class: e.s.is_level ? 'fs-grid fs-row' : 'fs-grid fs-row faded',
        title: e.badges || null,
        onClick: () => centre(v, e.s.bar_t),
      },
      el('span', null, SIGNAL_KINDS[e.kind]?.label ?? e.kind),
      el('span', { class: bull ? 'up' : 'down' }, bull ? 'bull' : 'bear'),
      el('span', { class: 'fs-r dw-mono' }, e.price.toFixed(v.precision)),
      el('span', { class: 'fs-r dw-mono' }, distText(e.dist)),
      el('span', { class: 'fs-r dw-mono' }, String(e.age)),
      el('span', { class: 'fs-r dw-mono' }, e.tests === null ? '–' : String(e.tests)),
      el('span', { class: 'fs-r dw-mono' }, String(e.strength)),
    );
    if (!e.badges) return [row];
    const vol = typeof e.s.vol === 'number' && Number.isFinite(e.s.vol) ? e.s.vol : 0;
    row.append(el('span', { class: 'fs-badges' }, `${e.badges} · ${fmtNum(vol, 1)}`));
    return [row];
  }
}

// Centres the visible range on the bar, keeping the zoom.
function centre(v: SignalView, barMs: number): void {
  const r = v.visibleRange();
  if (!r) return;
  const half = (r.to - r.from) / 2;
  const at = v.logicalOf(barMs);
  v.setVisibleRange(at - half, at + half);
}
