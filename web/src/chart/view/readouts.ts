// What the main chart reads out beside its plot: the legends (at the crosshair's bar, else the last
// one, and at most twice a second while live events come), the box with the last close and the time
// to the bar's end, the price axis labels with their remembered spacing, and the scale buttons.
import type { IChartApi } from 'lightweight-charts';
import { throttle } from '../../kit';
import { cssColor } from '../../state';
import { AxisLabels, axisLabel } from '../core/legend_text';
import { ScaleButtons } from '../core/scale_buttons';
import { Countdown } from './countdown';
import { ChartLegend, type LegendHost } from './legend';
import type { ChartStyle } from './types';

const LIVE_LEGEND_MS = 500;
const CROSS_LEGEND_MS = 40;

// What the read-outs need of the chart view.
export interface ReadoutHost extends LegendHost {
  readonly destroyed: boolean;
  readonly tfMs: number;
  // Where the pointer is over the plot (the legends follow its bar; the countdown moves off its line).
  readonly crosshair: { readonly index: number | undefined; readonly over: boolean; readonly y: number | null };
  now(): number;
  barStart(ms: number): number;
  plotSize(): { width: number; height: number };
  priceToY(price: number): number | null;
  style(): ChartStyle;
}

export class Readouts {
  readonly legend: ChartLegend;
  readonly axisLabels: AxisLabels;
  private readonly countdown: Countdown;
  private readonly scaleButtons: ScaleButtons;
  // While the pointer is over the plot the legends stay at its bar.
  readonly live = throttle(() => {
    if (!this.host.crosshair.over && !this.host.destroyed) this.legend.update();
  }, LIVE_LEGEND_MS);
  readonly cross = throttle(() => {
    if (!this.host.destroyed) this.legend.update(this.host.crosshair.index);
  }, CROSS_LEGEND_MS);

  // The legend goes right after the plot, the countdown and the scale buttons on top of it all.
  constructor(
    private readonly host: ReadoutHost,
    mainEl: HTMLElement,
    private readonly chart: IChartApi,
  ) {
    this.legend = new ChartLegend(host);
    mainEl.insertBefore(this.legend.el, mainEl.firstElementChild?.nextSibling ?? null);
    this.axisLabels = new AxisLabels(() => host.precision);
    chart.applyOptions({ localization: { tickmarksPriceFormatter: (prices: number[]) => this.axisLabels.format(prices) } });
    this.countdown = new Countdown(mainEl);
    this.scaleButtons = new ScaleButtons(mainEl, () => (host.destroyed ? undefined : chart), true);
  }

  refresh(): void {
    if (!this.host.destroyed) this.legend.update(this.host.crosshair.index);
  }

  renderIndicators(): void {
    if (!this.host.destroyed) this.legend.renderIndicators();
  }

  // An axis label of a price with the remembered label spacing.
  axisPrice(price: number): string {
    return axisLabel(price, this.host.precision, this.axisLabels.spacing);
  }

  // The box at the last close: its price and the time to the bar's end.
  updateCountdown(): void {
    const h = this.host;
    const last = h.candles[h.candles.length - 1];
    const size = h.plotSize();
    const now = h.now();
    const style = h.style();
    const up = last ? last.close >= last.open : true;
    const body = up ? style.upBody : style.downBody;
    const color = typeof body === 'string' && body ? body : cssColor(up ? 'up' : 'down');
    this.countdown.update({
      close: last?.close,
      barOpenMs: h.barStart(now),
      tfMs: h.tfMs,
      now,
      y: last ? h.priceToY(last.close) : null,
      plotWidth: size.width,
      plotHeight: size.height,
      scaleWidth: this.chart.priceScale('right').width(),
      crosshairY: h.crosshair.over ? h.crosshair.y : null,
      color,
      precision: h.precision,
    });
  }

  placeButtons(): void {
    this.scaleButtons.place();
  }

  destroy(): void {
    this.scaleButtons.destroy();
    this.countdown.destroy();
  }
}
