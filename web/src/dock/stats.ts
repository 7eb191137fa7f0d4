// The Market data widget: the hub's statistics card of the chart's symbol, refreshed every 30 s
// while shown. A reply that comes back after the symbol changed is dropped.
import { backendApi } from '../backend';
import { el, icon } from '../kit';
import { appState } from '../state';
import {
  BASELINE_WARNING,
  classLine,
  clockOf,
  metricValue,
  narrativeTone,
  stressTone,
  valueTone,
  type MetricRow,
  type StatsCard,
} from './stats_model';

export const STATS_EVERY_MS = 30_000;

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function list(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null) : [];
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v);
}

export class MarketData {
  readonly el: HTMLElement;
  private readonly updated = el('div', { class: 'md-upd' }, 'Updated ');
  private readonly body = el('div', { class: 'md-body dw-scroll' });
  private symbol = '';
  private card: StatsCard | undefined;
  private expanded = false;

  constructor() {
    this.el = el('div', { class: 'dw md' }, this.updated, this.body);
    setInterval(() => {
      if (this.el.isConnected) void this.refresh();
    }, STATS_EVERY_MS);
  }

  setSymbol(symbol: string): void {
    if (symbol !== this.symbol) {
      this.card = undefined;
      this.body.replaceChildren();
      this.updated.textContent = 'Updated ';
    }
    this.symbol = symbol;
    void this.refresh();
  }

  show(): void {
    void this.refresh();
  }

  async refresh(): Promise<void> {
    const symbol = this.symbol;
    if (!symbol) return;
    if (!this.card && !this.body.querySelector('.md-loading')) this.body.append(el('div', { class: 'dim md-loading' }, 'Loading…'));
    let reply: unknown;
    try {
      reply = await backendApi.getStats(symbol);
    } catch (e) {
      if (symbol !== this.symbol) return;
      this.card = undefined;
      this.body.replaceChildren(el('div', { class: 'dw-msg down' }, `Stats unavailable: ${errText(e)}`));
      return;
    }
    if (symbol !== this.symbol) return;
    this.card = (typeof reply === 'object' && reply !== null ? reply : {}) as StatsCard;
    this.draw();
  }

  private draw(): void {
    const card = this.card;
    if (!card) return;
    const parts: Node[] = [];
    const stress = (typeof card.stress === 'object' && card.stress !== null ? card.stress : {}) as Record<string, unknown>;
    const score = typeof stress.score === 'number' && Number.isFinite(stress.score) ? stress.score : 0;
    const pct = Math.max(0, Math.min(100, score));
    parts.push(
      el(
        'div',
        { class: 'md-score' },
        el('span', { class: `n ${stressTone(score)}` }, String(score)),
        el('span', { class: 'l' }, text(stress.label)),
        el(
          'button',
          {
            type: 'button',
            class: 'md-comps',
            onClick: () => {
              this.expanded = !this.expanded;
              this.draw();
            },
          },
          icon(this.expanded ? 'down' : 'chevR', 12),
          'components',
        ),
      ),
      el('div', { class: 'md-ramp' }, el('span', { class: 'md-mark', style: { left: `calc(${pct}% - 1px)` } })),
    );
    if (this.expanded) {
      for (const c of list(stress.components)) {
        parts.push(
          el(
            'div',
            { class: 'md-comp', title: text(c.desc) },
            el('span', null, text(c.name)),
            el('span', { class: 'w' }, `w${text(c.weight)}`),
            el('span', { class: 's' }, text(c.score)),
          ),
        );
      }
    }
    parts.push(el('div', { class: 'md-h' }, 'Narrative'));
    for (const n of list(card.narrative)) parts.push(el('div', { class: `md-nar ${narrativeTone(n.tone)}` }, text(n.text)));
    if (typeof card.class === 'string' && card.class) parts.push(el('div', { class: 'md-class' }, classLine(card.class)));
    parts.push(el('div', { class: 'md-h' }, 'Metrics'));
    for (const r of list(card.rows) as MetricRow[]) {
      const tag = text(r.tag);
      parts.push(
        el(
          'div',
          { class: 'md-row', title: text(r.note), 'data-key': text(r.key) },
          el('span', { class: 'k' }, text(r.label)),
          el('span', { class: `v ${valueTone(r)}` }, metricValue(r.value, r.unit)),
          el('span', { class: `md-tag ${['EXACT', 'DERIVED', 'APPROX'].includes(tag) ? tag : ''}` }, tag),
        ),
      );
    }
    if (card.baseline_ok === false) parts.push(el('div', { class: 'md-warn' }, BASELINE_WARNING));
    this.body.replaceChildren(...parts);
    this.updated.textContent = typeof card.ts === 'number' ? `Updated ${clockOf(card.ts, appState.s.tz)}` : 'Updated ';
  }
}
