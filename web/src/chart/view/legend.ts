// The main chart's legends: the price legend ("{symbol} · {timeframe}", the bar's time and prices,
// the change, the volume and the candle source) and, below it, the indicator legend with the volume
// row, the active studies, every indicator and every in-chart CVD line, each with its buttons, and
// the fold button. The rows are built when the set changes; their values follow the crosshair.
import { contextMenu, el, icon, tfLabel } from '../../kit';
import { hooks } from '../../frame/hooks';
import { saveState, type Indicator, type Pane, type TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import type { ActiveStudy } from '../indicators/catalogue';
import { moveLine, paneOptions, type CvdHost, type LineChange } from '../series/cvd_lines';
import { cvdLineMenu } from '../series/cvd_menu';
import { cvdLineLabel, type CvdLine, type Slot } from '../series/pane_data';
import { changeText, cvdValueText, shortNum, volumeRow } from '../core/legend_text';
import { timeLabel } from '../core/time_text';
import { indicatorLabel } from '../indicators/types';
import { volumePane } from '../indicators/layer';

export interface LegendHost {
  readonly ws: TabRecord;
  readonly symbol: string;
  readonly candles: Bar[];
  readonly precision: number;
  readonly source: string;
  readonly reachedStart: boolean;
  readonly subMinute: boolean;
  readonly mainCvdValues: ReadonlyMap<string, Slot[]>;
  tz(): string;
  indicatorValue(id: string, index: number): number | undefined;
  activeOverlays(): ActiveStudy[];
  // After a show/hide or removal in the legend.
  indicatorsChanged(): void;
  volumeChanged(): void;
  removePane(id: string): void;
  removeCvdLine(id: string): void;
  cvdLineChanged(id: string): void;
  // Why the in-chart CVD lines could not load ('' when they did).
  readonly mainCvdError: string;
  cvdHosts(): CvdHost[];
  lineChanged(change: LineChange | null): void;
}

function hiddenStudies(ws: TabRecord): Record<string, unknown> {
  if (typeof ws.studyHidden !== 'object' || ws.studyHidden === null || Array.isArray(ws.studyHidden)) ws.studyHidden = {};
  return ws.studyHidden as Record<string, unknown>;
}

export class ChartLegend {
  readonly el: HTMLElement;
  private readonly priceRow: HTMLElement;
  private readonly indRows: HTMLElement;
  // Per row, how to write its value at a bar index.
  private updaters: ((index: number) => void)[] = [];
  private index = -1;

  constructor(private readonly host: LegendHost) {
    this.priceRow = el('div', { class: 'cv-price' });
    this.indRows = el('div', { class: 'cv-inds' });
    this.el = el('div', { class: 'cv-legend' }, this.priceRow, this.indRows);
  }

  private barIndex(index: number | undefined): number {
    const n = this.host.candles.length;
    return index === undefined || index < 0 || index >= n ? n - 1 : index;
  }

  // The values at a bar (the crosshair's, else the last one).
  update(index?: number): void {
    const i = this.barIndex(index);
    this.index = i;
    this.renderPrice(i);
    for (const u of this.updaters) u(i);
  }

  private renderPrice(i: number): void {
    const h = this.host;
    const bar = h.candles[i];
    const parts: (string | HTMLElement)[] = [el('b', null, `${h.symbol} · ${tfLabel(h.ws.tfMin)}`)];
    if (bar) {
      const d = h.precision;
      const cls = bar.close >= bar.open ? 'up' : 'down';
      const prev = h.candles[i - 1]?.close;
      parts.push(
        el('span', { class: 'cv-time' }, timeLabel(bar.time * 1000, h.tz(), h.subMinute)),
        el(
          'span',
          { class: `cv-ohlc ${cls}` },
          // Open, high and low apart: a phone's one-line legend keeps only the close and change.
          el('span', { class: 'cv-ohl' }, `O ${bar.open.toFixed(d)} H ${bar.high.toFixed(d)} L ${bar.low.toFixed(d)} `),
          `C ${bar.close.toFixed(d)} ${changeText(bar.close, prev, d)}`,
        ),
        el('span', { class: 'cv-vol' }, `V ${shortNum(bar.volume)}`),
      );
    }
    const source = `${h.source}${h.reachedStart ? ' · listing start' : ''}`;
    if (source) parts.push(el('span', { class: 'cv-src' }, source));
    this.priceRow.replaceChildren(...parts);
  }

  private button(ic: string, title: string, fn: (e: MouseEvent) => void): HTMLButtonElement {
    return el(
      'button',
      {
        class: 'pn-btn',
        type: 'button',
        title,
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          fn(e);
        },
      },
      icon(ic, 12),
    );
  }

  private row(key: string, name: string, color: string, off: boolean, buttons: HTMLElement[], value: (i: number) => string): HTMLElement {
    const val = el('span', { class: 'pn-val', style: color ? { color } : undefined });
    const row = el('div', { class: `pn-row${off ? ' off' : ''}`, 'data-legend': key }, el('span', { class: 'pn-name' }, name), val, ...buttons);
    this.updaters.push((i) => (val.textContent = value(i)));
    return row;
  }

  // The rows of the indicator legend, built anew.
  renderIndicators(): void {
    const h = this.host;
    const ws = h.ws;
    this.updaters = [];
    const rows: HTMLElement[] = [];
    const vol = volumePane(ws);
    if (vol) rows.push(this.volumeRow(vol));
    const hidden = hiddenStudies(ws);
    for (const s of h.activeOverlays()) {
      const off = hidden[s.key] === true;
      const buttons = [
        this.button(off ? 'eyeoff' : 'eye', off ? 'Show' : 'Hide', () => {
          if (off) delete hidden[s.key];
          else hidden[s.key] = true;
          saveState();
          h.indicatorsChanged();
        }),
      ];
      if (s.settings) buttons.push(this.button('settings', 'Settings', s.settings));
      if (s.remove) buttons.push(this.button('close', 'Remove', s.remove));
      rows.push(this.row(`study:${s.key}`, s.name, '', off, buttons, () => s.val));
    }
    for (const ind of ws.indicators ?? []) rows.push(this.indicatorRow(ind));
    for (const line of Array.isArray(ws.mainCvds) ? (ws.mainCvds as CvdLine[]) : []) rows.push(this.cvdRow(line));
    // A phone shows the legend folded to one line until the trader unfolds it there; the desktop
    // keeps its own choice.
    const phone = document.body.classList.contains('mobile');
    const folded = phone ? ws.legendFoldedPhone !== false : ws.legendFolded === true;
    const fold = el(
      'button',
      {
        class: 'pn-btn pn-fold cv-fold',
        type: 'button',
        onClick: (e: MouseEvent) => {
          e.stopPropagation();
          if (document.body.classList.contains('mobile')) ws.legendFoldedPhone = !folded;
          else ws.legendFolded = !folded;
          saveState();
          this.renderIndicators();
        },
      },
      ...(folded ? [el('span', { class: 'cv-fold-verb' }, 'Show '), `indicators (${rows.length})`] : ['Hide indicators']),
    );
    this.indRows.replaceChildren(...(folded ? [] : rows), ...(rows.length ? [fold] : []));
    this.el.classList.toggle('folded', folded && rows.length > 0);
    if (folded) this.updaters = [];
    for (const u of this.updaters) u(this.barIndex(this.index));
  }

  private volumeRow(rec: Pane): HTMLElement {
    const h = this.host;
    const o = paneOptions(rec);
    const off = o.hidden === '1';
    const buttons = [
      this.button(off ? 'eyeoff' : 'eye', off ? 'Show' : 'Hide', () => {
        if (off) delete o.hidden;
        else o.hidden = '1';
        saveState();
        h.volumeChanged();
      }),
      this.button('settings', 'Settings', () => hooks.paneSettings?.(h, rec)),
      this.button('close', 'Remove', () => h.removePane(rec.id)),
    ];
    return this.row('volume', 'Volume', '', off, buttons, (i) => {
      const v = volumeRow(h.candles[i]);
      return `T ${v.T} B ${v.B} S ${v.S} D ${v.D}`;
    });
  }

  private indicatorRow(ind: Indicator): HTMLElement {
    const h = this.host;
    const off = ind.visible === false;
    const buttons = [
      this.button(off ? 'eyeoff' : 'eye', off ? 'Show' : 'Hide', () => {
        ind.visible = off;
        saveState();
        h.indicatorsChanged();
      }),
      this.button('settings', 'Settings', () => hooks.indSettings?.(h, ind)),
      this.button('close', 'Remove', () => hooks.removeIndicator?.(h, ind.id)),
    ];
    const d = ind.type === 'volma' ? 0 : h.precision;
    return this.row(`ind:${ind.id}`, indicatorLabel(ind, h.tz()), ind.color, off, buttons, (i) => {
      const v = h.indicatorValue(ind.id, i);
      return v === undefined || !Number.isFinite(v) ? '' : ind.type === 'volma' ? shortNum(v) : v.toFixed(d);
    });
  }

  private cvdRow(line: CvdLine): HTMLElement {
    const h = this.host;
    const off = line.visible === false;
    const buttons = [
      this.button(off ? 'eyeoff' : 'eye', off ? 'Show' : 'Hide', () => {
        line.visible = off;
        saveState();
        h.cvdLineChanged(line.id);
      }),
      this.button('settings', 'Settings', () => hooks.cvdSettings?.(h, line.id)),
      this.button('more', 'More', (e) => this.cvdMenu(e, line)),
      this.button('close', 'Remove', () => h.removeCvdLine(line.id)),
    ];
    return this.row(`cvd:${line.id}`, cvdLineLabel(line), line.color, off, buttons, () => {
      if (h.mainCvdError) return `load failed: ${h.mainCvdError}`;
      const values = h.mainCvdValues.get(line.id) ?? [];
      for (let k = values.length - 1; k >= 0; k--) {
        const v = values[k];
        if (v !== undefined) return cvdValueText(v);
      }
      return '';
    });
  }

  // The line's "More" menu, as in the panes, with the main chart as its host.
  private cvdMenu(e: MouseEvent, line: CvdLine): void {
    const h = this.host;
    const items = cvdLineMenu(h.cvdHosts(), line, {
      move: (to) => h.lineChanged(moveLine(h.ws, h.cvdHosts(), line.id, to)),
      pin: (own) => {
        line.ownScale = own;
        saveState();
        h.cvdLineChanged(line.id);
      },
    });
    contextMenu(e.clientX, e.clientY, items);
  }
}
