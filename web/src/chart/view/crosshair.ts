// The main chart's crosshair: the vertical line drawn across the chart and its panes, the "+"
// button at the pointer's price that opens the alert editor there (a right-click on the plot does
// the same; neither while a drawing tool is in use), and which bar and height the pointer is at
// (the legends and the countdown read them).
import type { MouseEventParams, Time } from 'lightweight-charts';
import { el, icon } from '../../kit';

const PLUS_INSET_PX = 34;
const PLUS_HIDE_MS = 220;

// What the crosshair needs of the chart view.
export interface CrosshairHost {
  readonly plotEl: HTMLElement;
  readonly precision: number;
  plotWidth(): number;
  yToPrice(y: number): number | null;
  // True while a drawing tool is chosen or a drawing is being placed: the "+" button stays away then.
  drawingBusy(): boolean;
  // Told of every move: over the plot or not, the bar index and the time under the pointer.
  crossed(over: boolean, index: number | undefined, time: number | undefined): void;
}

export class Crosshair {
  readonly xLine: HTMLElement;
  readonly plus: HTMLButtonElement;
  // The bar index and the height under the pointer, while it is over the plot.
  index: number | undefined;
  y: number | null = null;
  over = false;
  private plusPrice: number | undefined;
  private overPlus = false;
  private plusTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly host: CrosshairHost,
    private readonly openAlertFor: ((price: number) => void) | undefined,
  ) {
    this.xLine = el('div', { class: 'cv-xline', hidden: true });
    this.plus = el(
      'button',
      {
        class: 'cv-plus',
        type: 'button',
        hidden: true,
        title: 'Create an alert at this price (right-click also works)',
        onClick: () => {
          if (this.plusPrice !== undefined && !host.drawingBusy()) this.openAlertFor?.(this.plusPrice);
        },
        onPointerenter: () => (this.overPlus = true),
        onPointerleave: () => {
          this.overPlus = false;
          this.hidePlusSoon();
        },
      },
      icon('plus', 14),
    );
    const plot = host.plotEl;
    plot.addEventListener('contextmenu', (e) => {
      if (!this.openAlertFor) return;
      const price = host.yToPrice(e.clientY - plot.getBoundingClientRect().top);
      if (price === null) return;
      e.preventDefault();
      this.openAlertFor(Number(price.toFixed(host.precision)));
    });
    plot.addEventListener('pointerleave', () => {
      this.xLine.hidden = true;
      this.hidePlusSoon();
    });
  }

  moved(p: MouseEventParams<Time>): void {
    const point = p.point;
    const plotW = this.host.plotWidth();
    this.over = !!point && point.x >= 0 && point.x <= plotW && point.y >= 0;
    if (!point || !this.over) {
      this.xLine.hidden = true;
      this.hidePlusSoon();
      this.index = undefined;
      this.y = null;
      this.host.crossed(false, undefined, undefined);
      return;
    }
    this.showXLine(point.x);
    this.y = point.y;
    const price = this.host.yToPrice(point.y);
    if (this.host.drawingBusy()) {
      this.hidePlusNow();
    } else if (price !== null && this.openAlertFor) {
      this.plusPrice = Number(price.toFixed(this.host.precision));
      if (this.plusTimer !== undefined) clearTimeout(this.plusTimer);
      this.plusTimer = undefined;
      this.plus.hidden = false;
      this.plus.style.left = `${Math.round(plotW - PLUS_INSET_PX)}px`;
      this.plus.style.top = `${Math.round(point.y)}px`;
    }
    this.index = p.logical !== undefined ? Math.round(p.logical) : undefined;
    this.host.crossed(true, this.index, p.time !== undefined ? Number(p.time) : undefined);
  }

  showXLine(x: number | null): void {
    if (x === null) {
      this.xLine.hidden = true;
      return;
    }
    this.xLine.hidden = false;
    this.xLine.style.left = `${Math.round(x)}px`;
  }

  destroy(): void {
    if (this.plusTimer !== undefined) clearTimeout(this.plusTimer);
    this.plusTimer = undefined;
  }

  private hidePlusNow(): void {
    if (this.plusTimer !== undefined) clearTimeout(this.plusTimer);
    this.plusTimer = undefined;
    this.plus.hidden = true;
  }

  private hidePlusSoon(): void {
    if (document.body.classList.contains('mobile')) {
      this.plus.hidden = true;
      return;
    }
    if (this.plusTimer !== undefined) return;
    this.plusTimer = setTimeout(() => {
      this.plusTimer = undefined;
      if (!this.overPlus) this.plus.hidden = true;
    }, PLUS_HIDE_MS);
  }
}
