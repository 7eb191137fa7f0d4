// The box on the price scale at the last close: the close and the time left to the bar's end, on
// the bar's body colour. Updated from the chart view's animation-frame loop; the element is written
// only when something changed.
import { el, parseColor } from '../../kit';
import { countdownText, secondsLeft, textOn } from '../core/legend_text';

const NEAR_CROSSHAIR_PX = 18;

export interface CountdownInput {
  close: number | undefined;
  barOpenMs: number;
  tfMs: number;
  now: number;
  y: number | null;
  plotWidth: number;
  plotHeight: number;
  scaleWidth: number;
  crosshairY: number | null;
  color: string;
  precision: number;
}

export class Countdown {
  readonly el: HTMLElement;
  private readonly price: HTMLElement;
  private readonly left: HTMLElement;
  private last = '';

  constructor(parent: HTMLElement) {
    this.price = el('span', { class: 'cd-price' });
    this.left = el('span', { class: 'cd-left' });
    this.el = el('div', { class: 'cv-countdown', hidden: true }, this.price, this.left);
    parent.appendChild(this.el);
  }

  update(c: CountdownInput): void {
    const off =
      c.close === undefined ||
      c.y === null ||
      c.y < 0 ||
      c.y > c.plotHeight ||
      !(c.scaleWidth > 0) ||
      (c.crosshairY !== null && Math.abs(c.crosshairY - c.y) < NEAR_CROSSHAIR_PX);
    if (off) {
      if (this.last !== 'off') {
        this.el.hidden = true;
        this.last = 'off';
      }
      return;
    }
    const price = (c.close as number).toFixed(c.precision);
    const left = countdownText(secondsLeft(c.barOpenMs, c.tfMs, c.now), c.tfMs);
    const top = Math.round((c.y as number) - 10);
    const key = `${price}|${left}|${top}|${c.plotWidth}|${c.scaleWidth}|${c.color}`;
    if (key === this.last) return;
    this.last = key;
    this.el.hidden = false;
    this.price.textContent = price;
    this.left.textContent = left;
    const s = this.el.style;
    s.left = `${Math.round(c.plotWidth)}px`;
    s.width = `${Math.round(c.scaleWidth)}px`;
    s.top = `${top}px`;
    s.background = c.color;
    s.color = textOn(parseColor(c.color).hex);
  }

  destroy(): void {
    this.el.remove();
  }
}
