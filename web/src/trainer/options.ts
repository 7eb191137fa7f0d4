// The small-coin options bar: the liquidity floor and the data a random start must have, saved as
// settings, with a hint of how far back such starts can go.
import { el } from '../kit';
import type { Call } from './calls';
import { REQUIRED_KINDS, optionsHint, type RecorderStats } from './status_logic';

const LABELS: Record<string, string> = { ls: 'L/S ratios', oi: 'Open interest', taker: 'Taker flow', mcap: 'Market cap' };

export class OptionsBar {
  changed: () => void = () => {};
  private stats: RecorderStats | null = null;
  private readonly volume = el('input', { type: 'number', class: 'tr-minvol', step: 500000, min: 0, value: 5000000 });
  private readonly boxes = REQUIRED_KINDS.map((k) => el('input', { type: 'checkbox', 'data-kind': k, checked: k === 'ls' || k === 'oi' }));
  private readonly hint = el('span', { class: 'tr-hint' });

  constructor(
    host: HTMLElement,
    private readonly call: Call,
  ) {
    host.replaceChildren(
      el('label', { class: 'tr-check' }, 'Min 24h futures volume $', this.volume),
      el('span', { class: 'tr-dimlabel' }, 'Random only picks times with data for:'),
      ...this.boxes.map((b, i) => el('label', { class: 'tr-check' }, b, LABELS[REQUIRED_KINDS[i] as string] ?? '')),
      this.hint,
    );
    for (const input of [this.volume, ...this.boxes]) input.addEventListener('change', () => this.save());
    this.drawHint();
  }

  minVolume(): number {
    const n = Number(this.volume.value);
    return this.volume.value.trim() !== '' && Number.isFinite(n) && n >= 0 ? n : 0;
  }

  required(): string[] {
    return REQUIRED_KINDS.filter((_, i) => (this.boxes[i] as HTMLInputElement).checked);
  }

  async load(): Promise<void> {
    const required = await this.call<unknown>('bt_get_setting', { key: 'shit_required' });
    if (Array.isArray(required)) this.boxes.forEach((b, i) => (b.checked = required.includes(REQUIRED_KINDS[i])));
    const volume = await this.call<unknown>('bt_get_setting', { key: 'shit_min_volume' });
    if (typeof volume === 'number' && Number.isFinite(volume)) this.volume.value = String(volume);
    this.drawHint();
  }

  setRecorder(stats: RecorderStats | null): void {
    this.stats = stats;
    this.drawHint();
  }

  private drawHint(): void {
    this.hint.textContent = optionsHint(this.required(), this.stats);
  }

  private save(): void {
    this.drawHint();
    this.changed();
    void this.call('bt_set_setting', { key: 'shit_required', value: this.required() }).catch(() => {});
    void this.call('bt_set_setting', { key: 'shit_min_volume', value: this.minVolume() }).catch(() => {});
  }
}
