// The statistics view over every finished decision: filters, tiles, the R histogram, the equity
// curve, the target, entry-2, stop and no-trade blocks, the split table and the two exports.
import { downloadType, el, offerDownload } from '../kit';
import { cssColor } from '../state';
import type { Call } from './calls';
import { errorText, isCancelled } from './format';
import type { Tone } from './page_api';
import { equityCurve, histogram, isEmpty, phoneExport, rText, rateText, type SentFile, type StatsReply } from './stats_logic';
import { fill, svg, withTip } from './svg';

export interface StatsDeps {
  call: Call;
  // Not in the computer's own window: the exports land on the computer; a phone is sent the files too.
  remote?: boolean;
  // The page's notice line, for what outlives the view (the paths an export wrote).
  notice: (text: string, tone?: Tone) => void;
}

const FILTERS = [
  ['mode', 'modes'],
  ['side', 'sides'],
  ['tf', 'timeframes'],
  ['tag', 'tags'],
] as const;

const GROUPS: [string, string][] = [
  ['side', 'side'],
  ['tf', 'timeframe'],
  ['tag', 'setup tag'],
  ['mode', 'mode'],
];

// The notice's head line: a phone is told where the named files went.
export function exportHead(what: string, remote: boolean | undefined, note = ''): string {
  return `${what}${remote ? " into the computer's Downloads folder" : ''}${note}:`;
}

export class StatsView {
  private overlay: HTMLElement | null = null;
  private filled = false;
  private tableView = false;
  private readonly lists = FILTERS.map(([key]) => el('select', { class: `ts-filter ts-f-${key}`, onChange: () => void this.load() }));
  private readonly groupBy = el('select', { class: 'ts-groupby', onChange: () => void this.load() }, GROUPS.map(([v, l]) => el('option', { value: v }, l)));
  private readonly content = el('div', { class: 'tr-statsbody' });
  // The view covers the page, so its own failures are written here, under its buttons.
  private readonly errorLine = el('div', { class: 'tr-notice error ts-error', role: 'alert', hidden: true });
  private last: StatsReply | null = null;

  constructor(private readonly deps: StatsDeps) {}

  open(): void {
    this.filled = false;
    for (const l of this.lists) l.replaceChildren();
    fill(this.content);
    this.showError(null);
    const close = () => {
      this.overlay?.remove();
      this.overlay = null;
      window.removeEventListener('keydown', onKey, true);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey, true);
    this.overlay = el(
      'div',
      { class: 'tr-stats' },
      el(
        'div',
        { class: 'tr-statshead' },
        el('h2', null, 'Stats'),
        ...this.lists,
        el('label', { class: 'tr-check' }, 'Split by', this.groupBy),
        el('span', { class: 'tr-spacer' }),
        el('button', { class: 'btn primary ts-review', title: 'A summary to paste to a reviewer plus the full data', onClick: () => void this.export('bt_export_review', 'Review exported', ' (paste the .md to a reviewer; the .json has everything)', close) }, 'Export for review'),
        el('button', { class: 'btn ts-csv', onClick: () => void this.export('bt_export_csv', 'Exported', '', close) }, 'Export CSV'),
        el('button', { class: 'btn ts-close', onClick: close }, 'Close'),
      ),
      this.errorLine,
      this.content,
    );
    document.body.appendChild(this.overlay);
    void this.load();
  }

  private async load(): Promise<void> {
    const value = (i: number) => (this.lists[i] as HTMLSelectElement).value || null;
    try {
      const reply = await this.deps.call<StatsReply>('bt_get_stats', { mode: value(0), side: value(1), tf: value(2), tag: value(3), groupBy: this.groupBy.value });
      if (!this.filled) {
        this.filled = true;
        const opts = reply.options ?? { modes: [], sides: [], tfs: [], tags: [] };
        const values = [opts.modes, opts.sides, opts.tfs, opts.tags];
        this.lists.forEach((list, i) => {
          const before = list.value;
          list.replaceChildren(el('option', { value: '' }, `All ${FILTERS[i]?.[1]}`), ...(values[i] ?? []).map((v) => el('option', { value: v }, v)));
          if ((values[i] ?? []).includes(before)) list.value = before;
        });
      }
      this.last = reply;
      this.showError(null);
      this.render(reply);
    } catch (e) {
      // Figures of other filters are not left standing beside the failure.
      this.last = null;
      fill(this.content);
      this.showError(e, 'Could not load the statistics');
    }
  }

  private async export(cmd: string, what: string, note: string, close: () => void): Promise<void> {
    try {
      const reply = await this.deps.call<(string | SentFile)[]>(cmd);
      const items = Array.isArray(reply) ? reply : [];
      const files = items.filter((f): f is SentFile => typeof f === 'object' && f !== null && typeof f.name === 'string');
      if (files.length) this.deps.notice(phoneExport(what, note, files, (name, text) => offerDownload(name, downloadType(name), text)), 'warn');
      else this.deps.notice([exportHead(what, this.deps.remote, note), ...items.filter((p) => typeof p === 'string')].join('\n'), 'warn');
      close();
    } catch (e) {
      this.showError(e, 'Export failed');
    }
  }

  private showError(e: unknown, what = ''): void {
    this.errorLine.hidden = e === null;
    if (e === null) this.errorLine.textContent = '';
    else {
      this.errorLine.textContent = isCancelled(e) ? `${what}: cancelled` : `${what}: ${errorText(e)}`;
      this.errorLine.scrollIntoView({ block: 'nearest' });
    }
  }

  private render(r: StatsReply): void {
    if (isEmpty(r)) {
      fill(this.content, el('div', { class: 'tr-note ts-empty' }, 'No finished sessions match. Plan a trade (or pass) and finish it to see stats.'));
      return;
    }
    const s = r.stats;
    const tone = (v: number | null | undefined) => (typeof v === 'number' && v < 0 ? 'tone-down' : 'tone-up');
    const tile = (label: string, value: string, cls = '') => el('div', { class: 'ts-tile' }, el('div', { class: 'tr-note' }, label), el('div', { class: `ts-tilevalue ${cls}` }, value));
    const kv = (rows: [string, string][]) => el('div', { class: 'tr-kv' }, rows.map(([k, v]) => el('div', { class: 'tr-kvrow' }, el('span', null, k), el('span', null, v))));
    const table = (head: string[], rows: string[][]) =>
      el('table', { class: 'tr-table' }, el('thead', null, el('tr', null, head.map((h) => el('th', null, h)))), el('tbody', null, rows.map((row) => el('tr', null, row.map((c) => el('td', null, c))))));
    const swap = el('a', { class: 'ts-swap', href: '#', onClick: (e: Event) => { e.preventDefault(); this.tableView = !this.tableView; if (this.last) this.render(this.last); } }, this.tableView ? 'chart view' : 'table view');
    const histBlock = this.tableView
      ? table(['Range', 'Trades'], s.hist.filter((b) => b.count > 0).map((b) => [`${b.lo.toFixed(1)}R to ${b.hi.toFixed(1)}R`, String(b.count)]))
      : this.histogramSvg(r);
    const g = r.groups ?? [];
    const groupName = GROUPS.find(([v]) => v === this.groupBy.value)?.[0] ?? this.groupBy.value;
    fill(this.content, 
      el(
        'div',
        { class: 'ts-tiles' },
        tile('Trades', String(s.count)),
        tile('Win rate', rateText(s.win_rate)),
        tile('Avg win', rText(s.avg_win_r), 'tone-up'),
        tile('Avg loss', rText(s.avg_loss_r), 'tone-down'),
        tile('Expectancy', rText(s.expectancy_r), tone(s.expectancy_r)),
        tile('Total', rText(s.total_r, 1), tone(s.total_r)),
        tile('Avg decision time', typeof s.avg_decision_bars === 'number' ? `${s.avg_decision_bars.toFixed(1)} bars` : '–'),
      ),
      el(
        'div',
        { class: 'ts-grid' },
        el('div', { class: 'ts-card' }, el('div', { class: 'tr-subhead' }, 'R-multiple distribution ', swap), el('div', { class: 'tr-note' }, el('span', { class: 'tone-down' }, 'Losses'), ' / ', el('span', { class: 'tone-up' }, 'Wins')), histBlock),
        el('div', { class: 'ts-card' }, el('div', { class: 'tr-subhead' }, 'Equity curve (R)'), el('div', { class: 'tr-note' }, 'Cumulative R, one point per trade'), this.equitySvg(s.equity ?? [])),
        el('div', { class: 'ts-card' }, el('div', { class: 'tr-subhead' }, 'Targets'), table(['', 'Planned', 'Hit', 'Rate'], (['tp1', 'tp2', 'tp3'] as const).map((k) => [k.toUpperCase(), String(s[k].planned), String(s[k].hit), rateText(s[k].rate)]))),
        el(
          'div',
          { class: 'ts-card' },
          el('div', { class: 'tr-subhead' }, 'Entry 2'),
          kv([
            ['Plans with entry 2', String(s.entry2.planned)],
            ['Entry 2 fill rate', rateText(s.entry2.fill_rate)],
            ['Expectancy when filled', rText(s.entry2.exp_filled)],
            ['Expectancy when not filled', rText(s.entry2.exp_not_filled)],
            ['Same plans, with entry 2 (actual)', rText(s.entry2.exp_actual)],
            ['Same plans, entry 1 only (what-if)', rText(s.entry2.exp_without)],
          ]),
        ),
        el(
          'div',
          { class: 'ts-card' },
          el('div', { class: 'tr-subhead' }, 'Stop loss'),
          kv([
            ['Stopped out', String(s.sl.stopped)],
            ['Then price reached my TP1', `${s.sl.then_tp1} (${rateText(s.sl.rate)})`],
          ]),
          el('div', { class: 'tr-note' }, 'A high rate means stops may be too tight for the targets.'),
        ),
        el(
          'div',
          { class: 'ts-card ts-notrade' },
          el('div', { class: 'tr-subhead' }, 'No-trade decisions'),
          kv([
            ['Passed', String(r.no_trade.count)],
            ['A basic trade hit its 2R target first', `${r.no_trade.missed} (${rateText(r.no_trade.missed_rate)})`],
            ['Avg best basic-trade R', rText(r.no_trade.avg_best_r)],
          ]),
        ),
        el(
          'div',
          { class: 'ts-card' },
          el('div', { class: 'tr-subhead' }, `Split by ${groupName}`),
          table(['', 'Trades', 'Win rate', 'Expectancy', 'Total'], g.map((row) => [row.key, String(row.count), rateText(row.win_rate), rText(row.expectancy_r), rText(row.total_r, 1)])),
        ),
      ),
    );
  }

  private histogramSvg(r: StatsReply): SVGElement {
    const h = histogram(r.stats.hist ?? []);
    const g = svg('svg', { viewBox: '0 0 460 200', class: 'ts-hist' });
    const dim = cssColor('dim');
    for (const line of h.grid) {
      g.append(svg('line', { x1: 30, x2: 454, y1: line.y, y2: line.y, stroke: cssColor('line') }));
      g.append(svg('text', { x: 26, y: line.y + 4, 'text-anchor': 'end', fill: dim, 'font-size': 10 }, line.label));
    }
    h.bars.forEach((b, i) => {
      const bar = svg('rect', { x: b.x, y: b.y, width: Math.max(0, b.w), height: Math.max(0, b.h), rx: 3, fill: cssColor(b.win ? 'up' : 'down'), class: 'ts-bar' });
      const hover = svg('rect', { x: b.x - 1, y: 8, width: h.w, height: 166, fill: 'transparent' });
      withTip(bar, b.tip, 12, 12);
      withTip(hover, b.tip, 12, 12);
      g.append(bar, hover);
      const bucket = r.stats.hist[i];
      if (i % 2 === 0 && bucket) g.append(svg('text', { x: 30 + i * h.w, y: 190, fill: dim, 'font-size': 10, 'text-anchor': 'middle' }, bucket.lo.toFixed(0)));
    });
    g.append(svg('line', { x1: h.zeroX, x2: h.zeroX, y1: 8, y2: 174, stroke: dim, 'stroke-dasharray': '4 3', class: 'ts-zero' }));
    g.append(svg('text', { x: 456, y: 198, fill: dim, 'font-size': 10, 'text-anchor': 'end' }, 'R'));
    return g;
  }

  private equitySvg(equity: number[]): SVGElement {
    const c = equityCurve(equity);
    const g = svg('svg', { viewBox: '0 0 460 200', class: 'ts-equity' });
    const dim = cssColor('dim');
    for (const line of c.grid) {
      g.append(svg('line', { x1: 34, x2: 452, y1: line.y, y2: line.y, stroke: cssColor('line') }));
      g.append(svg('text', { x: 30, y: line.y + 4, 'text-anchor': 'end', fill: dim, 'font-size': 10 }, line.label));
    }
    g.append(svg('line', { x1: 34, x2: 452, y1: c.zeroY, y2: c.zeroY, stroke: dim, 'stroke-dasharray': '4 3' }));
    g.append(svg('polyline', { points: c.xy.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' '), fill: 'none', stroke: cssColor('accent'), 'stroke-width': 2 }));
    for (const d of c.dots) {
      const dot = svg('circle', { cx: d.x, cy: d.y, r: d.r, fill: cssColor('accent'), class: 'ts-dot' });
      withTip(dot, d.tip, 12, 12);
      g.append(dot);
    }
    g.append(svg('text', { x: 456, y: 198, fill: dim, 'font-size': 10, 'text-anchor': 'end' }, 'trade #'));
    return g;
  }
}
