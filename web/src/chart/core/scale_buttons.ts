// The "A" (auto-scale) and "L" (logarithmic) buttons of the main chart and every pane, just left of
// the right price scale. They show the scale's state, re-read shortly after the pointer changed it.
import { PriceScaleMode, type IChartApi } from 'lightweight-charts';
import { el } from '../../kit';

export const AUTO_TITLE = 'Auto-scale: re-fit this chart (also resets manual axis drags)';
export const LOG_TITLE = 'Logarithmic scale';
export const LOG_OFF_TITLE = 'Log scale is not available for this pane (values can be negative)';
export const EXTRA_SCALES = ['cvdspot', 'cvdall', 'cvdper', 'oidelta', 'npraw'] as const;

const REREAD_MS = 60;
const REPLACE_MS = 2000;
const GAP_PX = 8;

export class ScaleButtons {
  readonly el: HTMLElement;
  private readonly auto: HTMLButtonElement;
  private readonly log: HTMLButtonElement;
  private readonly timer: ReturnType<typeof setInterval>;
  private readonly onSize = () => this.place();
  private readonly reread = () => setTimeout(() => this.refresh(), REREAD_MS);
  private destroyed = false;

  constructor(
    private readonly host: HTMLElement,
    private readonly chart: () => IChartApi | undefined,
    private readonly logAllowed: boolean,
  ) {
    this.auto = el('button', { class: 'sb-btn sb-auto', type: 'button', title: AUTO_TITLE, onClick: () => this.autoScale() }, 'A');
    this.log = el(
      'button',
      {
        class: 'sb-btn sb-log',
        type: 'button',
        title: logAllowed ? LOG_TITLE : LOG_OFF_TITLE,
        disabled: !logAllowed,
        onClick: () => this.toggleLog(),
      },
      'L',
    );
    this.el = el('div', { class: 'sb' }, this.auto, this.log);
    host.appendChild(this.el);
    for (const name of ['mouseup', 'wheel', 'dblclick', 'touchend']) host.addEventListener(name, this.reread, { passive: true });
    this.chart()?.timeScale().subscribeSizeChange(this.onSize);
    this.timer = setInterval(() => this.place(), REPLACE_MS);
    this.place();
    this.refresh();
  }

  autoScale(): void {
    const c = this.chart();
    if (!c) return;
    c.priceScale('right').applyOptions({ autoScale: true });
    for (const id of EXTRA_SCALES) {
      try {
        c.priceScale(id).applyOptions({ autoScale: true });
      } catch {
        // a scale this chart does not have
      }
    }
    this.refresh();
  }

  toggleLog(): void {
    const c = this.chart();
    if (!c || !this.logAllowed) return;
    const s = c.priceScale('right');
    const log = s.options().mode === PriceScaleMode.Logarithmic;
    s.applyOptions({ mode: log ? PriceScaleMode.Normal : PriceScaleMode.Logarithmic });
    this.refresh();
  }

  refresh(): void {
    const c = this.chart();
    if (!c || this.destroyed) return;
    const o = c.priceScale('right').options();
    this.auto.classList.toggle('on', o.autoScale);
    this.log.classList.toggle('on', o.mode === PriceScaleMode.Logarithmic);
  }

  place(): void {
    const c = this.chart();
    if (!c || this.destroyed) return;
    const w = c.priceScale('right').width();
    this.el.style.right = `${Math.round(w + GAP_PX)}px`;
  }

  destroy(): void {
    this.destroyed = true;
    clearInterval(this.timer);
    for (const name of ['mouseup', 'wheel', 'dblclick', 'touchend']) this.host.removeEventListener(name, this.reread);
    try {
      this.chart()?.timeScale().unsubscribeSizeChange(this.onSize);
    } catch {
      // the chart is gone already
    }
    this.el.remove();
  }
}
