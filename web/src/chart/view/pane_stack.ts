// The sub-chart panes under the main chart and the tab's in-chart CVD lines: adding, removing and
// moving panes (with their splitters, the time axis on the lowest chart, one price-scale width for
// all), the CVD lines moved between the main chart and the panes, and the main chart's CVD series
// (on the price scale, or each on a hidden scale of its own).
import { LineSeries, type IChartApi, type ISeriesApi, type UTCTimestamp } from 'lightweight-charts';
import { fmtNum, tfLabel } from '../../kit';
import { cssColor, saveState, type Pane as PaneRecord } from '../../state';
import type { Bar } from '../core/bars';
import { Settle, type Timers } from '../core/later';
import { SubPane } from '../panes/pane';
import { paneTitle } from '../panes/kinds';
import type { PaneApi, PaneHost } from '../panes/types';
import { buildCvdLines } from '../series/cvd_builder';
import { cvdHosts as listCvdHosts, maskError, type CvdHost, type LineChange } from '../series/cvd_lines';
import { cvdLineLabel, type CvdLine, type Slot } from '../series/pane_data';
import { errText, type ChartApi } from './types';

const MAIN_CVD_REBUILD_MS = 1200;
// While live events keep coming the in-chart CVD lines still rebuild this often.
const MAIN_CVD_REBUILD_MAX_MS = 3000;

// What the stack needs of the chart view besides what each pane needs.
export interface StackView extends PaneHost {
  readonly api: ChartApi;
  readonly chart: IChartApi;
  readonly root: HTMLElement;
  // The panes go in before this element (the crosshair's line, drawn over all of them).
  readonly paneEnd: HTMLElement;
  readonly timers: Timers;
  readonly destroyed: boolean;
  readonly candles: Bar[];
  readonly panes: SubPane[];
  readonly mainCvdValues: Map<string, Slot[]>;
  mainCvdError: string;
  resizeAll(): void;
  buildVolume(): void;
  renderIndLegend(): void;
}

export class PaneStack {
  private scaleWidth = 0;
  private mainCvdGen = 0;
  private readonly mainCvdSeries = new Map<string, ISeriesApi<'Line'>>();
  private readonly mainCvdRebuild = new Settle(MAIN_CVD_REBUILD_MS, MAIN_CVD_REBUILD_MAX_MS, () => void this.buildMainCvd());

  constructor(private readonly v: StackView) {}

  // The pane calls; a backend without one answers "not available".
  paneApi(): PaneApi {
    const api = this.v.api;
    const missing = () => Promise.reject(new Error('not available'));
    return {
      oiSeries: (symbol, from, clean) => (api.oiSeries ? api.oiSeries(symbol, from, clean) : missing()),
      fundingCurve: (symbol) => (api.fundingCurve ? api.fundingCurve(symbol) : missing()),
      positioningSeries: (symbol, tfMin, from) => (api.positioningSeries ? api.positioningSeries(symbol, tfMin, from) : missing()),
    };
  }

  cvdApi(from: number, to: number, mode: string, param: number, usd: boolean, mask: number): Promise<unknown> {
    const cvd = this.v.api.cvd;
    if (!cvd) return Promise.reject(new Error('not available'));
    return cvd(this.v.symbol, this.v.ws.tfMin, from, to, mode, param, usd, mask);
  }

  // Appends a pane (with its splitter) after the last one; built at once when bars exist.
  add(cfg: PaneRecord): SubPane | undefined {
    const v = this.v;
    if (v.destroyed || cfg.kind === 'volume') return undefined;
    const pane = new SubPane(v, cfg);
    v.panes.push(pane);
    v.root.insertBefore(pane.splitter, v.paneEnd);
    v.root.insertBefore(pane.el, v.paneEnd);
    this.updateAxes();
    v.timers.later(0, () => v.resizeAll());
    if (v.candles.length) void pane.build();
    return pane;
  }

  remove(id: string): void {
    const v = this.v;
    const i = v.panes.findIndex((p) => p.cfg.id === id);
    const pane = v.panes[i];
    if (pane) {
      const hadDelta = pane.cfg.kind === 'delta';
      pane.destroy();
      v.panes.splice(i, 1);
      if (hadDelta) v.setMarkers([]);
    }
    const rec = (v.ws.panes ?? []).find((p) => p.id === id);
    v.ws.panes = (v.ws.panes ?? []).filter((p) => p.id !== id);
    if (rec?.kind === 'ind' && rec.indId !== undefined) v.ws.indicators = (v.ws.indicators ?? []).filter((ind) => ind.id !== rec.indId);
    saveState();
    if (rec?.kind === 'volume') v.buildVolume();
    v.renderIndLegend();
    this.updateAxes();
    v.resizeAll();
  }

  move(id: string, dir: number): void {
    const v = this.v;
    const i = v.panes.findIndex((p) => p.cfg.id === id);
    const j = i + (dir < 0 ? -1 : 1);
    if (i < 0 || j < 0 || j >= v.panes.length) return;
    const a = v.panes[i] as SubPane;
    v.panes[i] = v.panes[j] as SubPane;
    v.panes[j] = a;
    for (const pane of v.panes) {
      v.root.insertBefore(pane.splitter, v.paneEnd);
      v.root.insertBefore(pane.el, v.paneEnd);
    }
    const volume = (v.ws.panes ?? []).filter((p) => p.kind === 'volume');
    v.ws.panes = [...volume, ...v.panes.map((p) => p.cfg)];
    saveState();
    this.updateAxes();
    v.resizeAll();
  }

  // Every pane, and the CVD lines of the main chart.
  buildAll(): void {
    for (const pane of this.v.panes) void pane.build();
    void this.buildMainCvd();
  }

  // Live trades changed the in-chart CVD lines: rebuilt once they pause (or every few seconds).
  mainCvdTraded(): void {
    this.mainCvdRebuild.poke();
  }

  // The tab's in-chart CVD lines: on the price scale, or each on a hidden scale of its own.
  async buildMainCvd(): Promise<void> {
    const v = this.v;
    if (v.destroyed) return;
    const gen = ++this.mainCvdGen;
    const lines = (Array.isArray(v.ws.mainCvds) ? (v.ws.mainCvds as CvdLine[]) : []).filter((l) => maskError(l.mask) === null);
    let values: Map<string, Slot[]> | null = new Map();
    try {
      if (lines.length && v.candles.length) values = await buildCvdLines(v, lines, () => !v.destroyed && gen === this.mainCvdGen);
    } catch (e) {
      // The lines keep what they drew; their legend rows say why nothing newer came.
      if (v.destroyed || gen !== this.mainCvdGen) return;
      v.mainCvdError = errText(e);
      v.renderIndLegend();
      return;
    }
    if (v.destroyed || gen !== this.mainCvdGen || !values) return;
    v.mainCvdError = '';
    const keep = new Set<string>();
    v.mainCvdValues.clear();
    for (const line of lines) {
      const vals = values.get(line.id);
      if (!vals) continue;
      keep.add(line.id);
      v.mainCvdValues.set(line.id, vals);
      const role = line.role === 'spot' || line.role === 'perp' || line.role === 'all' ? `cvd-${line.role}` : 'accent';
      const scale = line.ownScale ? `cvdm_${line.id}` : 'right';
      const options = {
        color: line.color || cssColor(role),
        lineWidth: (typeof line.width === 'number' ? line.width : 2) as 1,
        priceScaleId: scale,
        title: cvdLineLabel(line).toUpperCase(),
        visible: line.visible !== false,
        lastValueVisible: line.marker !== false,
        priceLineVisible: false,
        priceFormat: { type: 'custom' as const, formatter: (x: number) => fmtNum(x), minMove: 0.0001 },
      };
      let series = this.mainCvdSeries.get(line.id);
      if (series) series.applyOptions(options);
      else this.mainCvdSeries.set(line.id, (series = v.chart.addSeries(LineSeries, options)));
      if (line.ownScale) v.chart.priceScale(scale).applyOptions({ scaleMargins: { top: 0.5, bottom: 0.2 }, visible: false });
      series.setData(v.candles.map((b, i) => (vals[i] === undefined ? { time: b.time as UTCTimestamp } : { time: b.time as UTCTimestamp, value: vals[i] as number })));
    }
    for (const [id, series] of this.mainCvdSeries) {
      if (keep.has(id)) continue;
      v.chart.removeSeries(series);
      this.mainCvdSeries.delete(id);
    }
    v.renderIndLegend();
  }

  // The lowest chart shows the time axis; every other one hides it.
  updateAxes(): void {
    const v = this.v;
    const last = v.panes[v.panes.length - 1];
    v.chart.applyOptions({ timeScale: { visible: !last } });
    for (const pane of v.panes) pane.setAxis(pane === last);
  }

  // One right price-scale width for the main chart and every pane: the largest.
  equalizeScales(): void {
    const v = this.v;
    if (v.destroyed) return;
    const charts = [v.chart, ...v.panes.map((p) => p.chart)];
    const widths = charts.map((c) => c.priceScale('right').width());
    const max = Math.max(0, ...widths);
    // A pane added later starts narrower than the others: it is widened too.
    if (!(max > 0) || (max === this.scaleWidth && widths.every((w) => w === max))) return;
    this.scaleWidth = max;
    for (const c of charts) c.priceScale('right').applyOptions({ minimumWidth: max });
  }

  cvdHosts(): CvdHost[] {
    const ws = this.v.ws;
    return listCvdHosts(ws, (p) => paneTitle(p, ws).replace(' (USD)', '').replace('%/8h', '').trim(), `${this.v.symbol} · ${tfLabel(ws.tfMin)}`);
  }

  // After a CVD line moved or went: rebuild the hosts it touched, drop a CVD pane left empty, add a
  // new one.
  lineChanged(change: LineChange | null): void {
    if (!change) return;
    saveState();
    if (change.emptiedPane) this.remove(change.emptiedPane);
    if (change.newPane) this.add(change.newPane);
    for (const id of change.touched) {
      if (id === 'main') void this.buildMainCvd();
      else void this.v.panes.find((p) => p.cfg.id === id)?.build();
    }
  }

  // A new venue mask for a CVD line (the CVD-line settings): a mask without any venue is refused with
  // the reason, and the line keeps the one it had.
  setLineMask(lineId: string, mask: number): string | null {
    const error = maskError(mask);
    if (error) return error;
    const found = this.cvdHosts()
      .map((h) => ({ h, line: h.lines.find((l) => l.id === lineId) }))
      .find((x) => x.line);
    if (!found?.line) return null;
    found.line.mask = mask >>> 0;
    this.lineChanged({ touched: [found.h.id] });
    return null;
  }

  destroy(): void {
    this.mainCvdRebuild.cancel();
    for (const pane of this.v.panes.splice(0)) pane.destroy();
  }
}
