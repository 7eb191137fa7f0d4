// The data panel of small-coin sessions: the coin's market context at the replay cursor with its
// stress score, badges, flags and metric rows, and the funding and open-interest mini charts under
// the chart. Every text of the reply goes in as text.
import { el } from '../kit';
import { cssColor } from '../state';
import type { Call } from './calls';
import { errorText } from './format';
import { MINI, RefreshGate, SLOW_LOAD_MS, SLOW_LOAD_TEXT, flagText, fundingGeometry, oiGeometry, qualityTitle, scoreColor, usdShort, warningParts } from './panel_logic';
import { fill, svg, withTip } from './svg';

interface Panel {
  available: boolean;
  reason?: string | null;
  price?: string | null;
  price_quality?: { q: string; note?: string | null } | null;
  change_24h?: string | null;
  change_positive?: boolean | null;
  score?: {
    score: number | null;
    label: string | null;
    used: number;
    total: number;
    components: { name: string; used: boolean; points: number | null; max: number; why?: string | null }[];
  } | null;
  badges?: { cls: string; text: string }[];
  flags?: { sev: string; text: string }[];
  rows?: { label: string; value: string; flag?: boolean; quality: string; note?: string | null }[];
  warnings?: string[];
  fixes?: string[];
  quirks?: string[];
  // The cursor the figures are as of, in the session's display seconds.
  as_of_s?: number | null;
}

interface Series {
  funding: [number, number][];
  oi: [number, number][];
}

export interface PanelDeps {
  call: Call;
  sessionId: () => number | null;
  symbol: () => string | null;
  miniCharts: () => boolean;
  date: (timeS: number) => string;
  // The session a load is asked for, and whether it is still the one shown: a reply that comes
  // after another start is dropped.
  ticket: () => unknown;
  current: (ticket: unknown) => boolean;
}

export class DataPanel {
  private readonly gate: RefreshGate;
  // Says that a load is not answering, above whatever the panel still shows.
  private readonly status = el('div', { class: 'tr-note tone-warn tr-pstatus', hidden: true });
  private readonly content = el('div', { class: 'tr-panel' });
  private readonly funding = el('div', { class: 'tr-mini' });
  private readonly oi = el('div', { class: 'tr-mini' });
  // The mini chart row shows only series of the session shown: it is emptied on a new session, when
  // the panel is unavailable and when a load fails, and hidden while it is empty.
  private minisWanted = false;
  private minisDrawn = false;

  constructor(
    host: HTMLElement,
    private readonly minis: HTMLElement,
    private readonly deps: PanelDeps,
  ) {
    host.replaceChildren(this.status, this.content);
    minis.replaceChildren(this.funding, this.oi);
    this.gate = new RefreshGate(() => this.load());
  }

  // Whether the row is wanted at all (a small-coin session with the mini charts on).
  showMinis(on: boolean): void {
    this.minisWanted = on;
    this.minis.hidden = !(this.minisWanted && this.minisDrawn);
  }

  private clearMinis(): void {
    this.funding.replaceChildren();
    this.oi.replaceChildren();
    this.minisDrawn = false;
    this.showMinis(this.minisWanted);
  }

  reset(): void {
    this.gate.cancel();
    this.status.hidden = true;
    this.clearMinis();
    this.content.classList.remove('dim');
    fill(this.content, el('div', { class: 'tr-note' }, 'Loading metrics…'));
  }

  refresh(): Promise<void> {
    if (this.deps.sessionId() === null) return Promise.resolve();
    return this.gate.refresh();
  }

  throttledRefresh(): void {
    if (this.deps.sessionId() !== null) this.gate.throttled(1200);
  }

  private async load(): Promise<void> {
    const id = this.deps.sessionId();
    if (id === null) return;
    const asked = this.deps.ticket();
    this.content.classList.add('dim');
    const slow = setTimeout(() => {
      this.status.textContent = SLOW_LOAD_TEXT;
      this.status.hidden = false;
    }, SLOW_LOAD_MS);
    try {
      const panel = await this.deps.call<Panel>('bt_get_panel', { sessionId: id });
      if (!this.deps.current(asked)) return;
      this.render(panel);
      if (!this.deps.miniCharts() || !panel.available) {
        this.clearMinis();
      } else {
        let series: Series;
        try {
          series = await this.deps.call<Series>('bt_get_panel_series', { sessionId: id });
        } catch {
          if (this.deps.current(asked)) this.clearMinis();
          return;
        }
        if (!this.deps.current(asked)) return;
        this.renderMinis(series);
      }
    } catch (e) {
      if (!this.deps.current(asked)) return;
      this.clearMinis();
      fill(this.content, el('div', { class: 'tone-down' }, errorText(e)));
    } finally {
      clearTimeout(slow);
      if (this.deps.current(asked)) {
        this.status.hidden = true;
        this.content.classList.remove('dim');
      }
    }
  }

  private render(p: Panel): void {
    if (!p.available) {
      fill(this.content, el('div', { class: 'tr-note' }, p.reason || 'No data panel for this session.'));
      return;
    }
    const badge = (quality: string, note?: string | null) => {
      const b = el('span', { class: `tr-q tr-q-${quality}` }, quality);
      b.title = qualityTitle(quality, note);
      return b;
    };
    const s = p.score;
    let stress: HTMLElement | false = false;
    if (s) {
      const color = cssColor(scoreColor(s.score));
      const scored = s.score !== null && s.score !== undefined;
      const pill = el('span', { class: 'tr-stress' }, scored ? `Stress score ${s.score}/100 · ${s.label ?? ''}` : `Stress score: partial ${s.used}/${s.total}`);
      pill.style.color = color;
      pill.style.background = `color-mix(in srgb, ${color} 12%, transparent)`;
      const details = el(
        'details',
        { class: 'tr-stressdetails' },
        el(
          'summary',
          null,
          scored
            ? `Built from all ${s.total} components`
            : `Only ${s.used} of ${s.total} components are available, so there is no score or label (scores built from fewer inputs are not comparable)`,
        ),
        s.components.map((c) =>
          el(
            'div',
            { class: c.used ? '' : 'tr-unused' },
            c.used && c.points !== null ? `${c.name}: ${c.points.toFixed(1)} / ${c.max}` : `${c.name}: not available`,
            c.why ? ` (${c.why})` : '',
          ),
        ),
      );
      stress = el('div', { class: 'tr-stresswrap' }, pill, details);
    }
    const warnings = warningParts(p.warnings ?? []);
    const asOf = typeof p.as_of_s === 'number' ? `Figures as of ${this.deps.date(p.as_of_s)}` : '';
    fill(this.content, 
      el(
        'div',
        { class: 'tr-phead' },
        el('b', null, this.deps.symbol() ?? ''),
        el('span', { class: 'tr-pprice' }, p.price ?? ''),
      ),
      el(
        'div',
        { class: 'tr-psub' },
        el('span', { class: p.change_positive ? 'tone-up' : 'tone-down' }, p.change_24h ?? ''),
        ' 24h ',
        p.price_quality ? badge(p.price_quality.q, p.price_quality.note) : null,
      ),
      asOf && el('div', { class: 'tr-note tr-asof' }, asOf),
      // A failed download is read before the figures it leaves short.
      warnings.failures.map((w) => el('div', { class: 'tr-note tone-down tr-pfail' }, w)),
      stress,
      el('div', { class: 'tr-badges' }, (p.badges ?? []).map((b) => el('span', { class: `tr-badge tr-badge-${b.cls}` }, b.text))),
      (p.flags ?? []).map((f) => el('div', { class: `tr-flag tr-flag-${f.sev || 'none'}` }, flagText(f.text))),
      el(
        'table',
        { class: 'tr-rows' },
        el(
          'tbody',
          null,
          (p.rows ?? []).map((r) => el('tr', null, el('td', null, r.label), el('td', { class: r.flag ? 'tone-warn' : '' }, r.value), el('td', null, badge(r.quality, r.note)))),
        ),
      ),
      warnings.rest && el('div', { class: 'tr-note' }, warnings.rest),
      (p.fixes?.length || p.quirks?.length) &&
        el(
          'details',
          { class: 'tr-diffs' },
          el('summary', null, 'Differences from the reference formulas'),
          el('div', { class: 'tr-subhead' }, 'Fixed deliberately'),
          (p.fixes ?? []).map((t) => el('div', { class: 'tr-note' }, t)),
          el('div', { class: 'tr-subhead' }, 'Kept as-is (differs from reality)'),
          (p.quirks ?? []).map((t) => el('div', { class: 'tr-note' }, t)),
        ),
    );
  }

  private renderMinis(s: Series): void {
    const frame = () => svg('svg', { viewBox: `0 0 ${MINI.w} ${MINI.h}`, class: 'tr-minisvg' });
    const label = (x: number, y: number, text: string) => svg('text', { x, y, 'text-anchor': 'end', class: 'tr-minilabel' }, text);
    const fund = fundingGeometry(s.funding ?? []);
    if (!fund) {
      this.funding.replaceChildren(el('div', { class: 'tr-subhead' }, 'Funding settlements (%)'), el('div', { class: 'tr-note' }, 'no funding history'));
    } else {
      const g = frame();
      g.append(svg('line', { x1: MINI.left, x2: MINI.w - MINI.right, y1: fund.zeroY, y2: fund.zeroY, stroke: cssColor('line') }));
      for (const b of fund.bars) {
        const r = svg('rect', { x: b.x, y: b.y, width: b.w, height: b.h, fill: cssColor(b.up ? 'up' : 'down') });
        withTip(r, `${this.deps.date(b.time)}: ${b.pct.toFixed(4)}%`);
        g.append(r);
      }
      g.append(label(MINI.left - 3, MINI.top + 6, `+${fund.scale.toFixed(3)}`), label(MINI.left - 3, MINI.h - MINI.bottom, `-${fund.scale.toFixed(3)}`));
      this.funding.replaceChildren(el('div', { class: 'tr-subhead' }, 'Funding settlements (%)'), g);
    }
    const oi = oiGeometry(s.oi ?? []);
    if (!oi) {
      this.oi.replaceChildren(el('div', { class: 'tr-subhead' }, 'Open interest (USD, hourly)'), el('div', { class: 'tr-note' }, 'no open-interest history (Binance keeps ~30 days)'));
    } else {
      const g = frame();
      g.append(svg('polyline', { points: oi.path.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' '), fill: 'none', stroke: cssColor('accent'), 'stroke-width': 2 }));
      oi.path.forEach(([x], i) => {
        const point = s.oi[i] as [number, number];
        const strip = svg('rect', { x: x - 3, y: MINI.top, width: 6, height: MINI.h - MINI.top - MINI.bottom, fill: 'transparent' });
        withTip(strip, `${this.deps.date(point[0])}: $${usdShort(point[1])}`);
        g.append(strip);
      });
      g.append(label(MINI.left - 3, MINI.top + 6, usdShort(oi.max)), label(MINI.left - 3, MINI.h - MINI.bottom, usdShort(oi.min)));
      this.oi.replaceChildren(el('div', { class: 'tr-subhead' }, 'Open interest (USD, hourly)'), g);
    }
    this.minisDrawn = true;
    this.showMinis(this.minisWanted);
  }
}
