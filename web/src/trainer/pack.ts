// The case-pack dialog and the pack status around it: the "OFFLINE" pill, the "({n} left)" count,
// the download bars. Status refreshes ignore errors and keep the last drawing.
import { backendApi } from '../backend';
import { confirmDialog, el, modal } from '../kit';
import type { Call } from './calls';
import type { OptionsBar } from './options';
import type { Tone } from './page_api';
import { barPercent, packConfirmText, packModeText, packStatusText, type PackStatus } from './status_logic';

export interface PackDeps {
  call: Call;
  notice: (text: string, tone?: Tone) => void;
  showError: (e: unknown) => void;
  options: OptionsBar;
  mode: () => 'majors' | 'shitcoins';
  drawn: (offline: boolean, left: number | null) => void;
}

const DESCRIPTION = [
  'a session can touch, so you can play without waiting:',
  'all timeframes (5m, 15m, 1h, 4h, 1d) with 2,000 bars of history, 1m candles, funding, and the whole reveal horizon after the start.',
  'Shitcoin cases also include spot, daily, mark/index/premium, the long/short and open-interest history and CoinGecko, so the data panel works at every step.',
  'Uses the liquidity and required-data options from the Shitcoins bar. Which coins are being downloaded is not shown, so packs stay blind-friendly.',
].join(' ');

const SIZE_NOTE =
  'Size: measured about 10 MB per majors case; shitcoin cases are larger (rough guess 25 MB), so 100 + 100 is several GB. The real database size is shown above. Time: majors about 20 s per case, shitcoins 1-3 minutes per case (CoinGecko\'s free tier is slow), 3 cases in parallel. Cancelling keeps finished cases; downloading again adds more cases on top.';

export class PackDialog {
  private status: PackStatus | null = null;
  // A cancel was asked for and the job has not ended yet.
  private cancelling = false;
  private dialog: { bars: HTMLElement; majorsFill: HTMLElement; shitFill: HTMLElement; majorsText: HTMLElement; shitText: HTMLElement; line: HTMLElement; download: HTMLButtonElement; cancel: HTMLButtonElement; offline: HTMLInputElement } | null = null;

  constructor(private readonly deps: PackDeps) {}

  start(visible: () => boolean): void {
    void this.refresh();
    setInterval(() => {
      if (visible()) void this.refresh();
    }, 30000);
    setInterval(() => {
      if (this.dialog && visible()) void this.refresh();
    }, 4000);
    window.addEventListener('focus', () => void this.refresh());
    void backendApi.listen('bt-pack-progress', () => void this.refresh());
  }

  async refresh(): Promise<void> {
    try {
      this.draw(await this.deps.call<PackStatus>('bt_pack_status'));
    } catch {
      // The last drawing stays.
    }
  }

  draw(p: PackStatus): void {
    this.status = p;
    const left = this.deps.mode() === 'majors' ? p.majors?.unused : p.shitcoins?.unused;
    this.deps.drawn(Boolean(p.offline), typeof left === 'number' ? left : null);
    const d = this.dialog;
    if (!d) return;
    const prog = p.progress;
    d.bars.hidden = !(prog.running || prog.majors.target > 0 || prog.shitcoins.target > 0);
    d.majorsText.textContent = packModeText('Majors', prog.majors);
    d.shitText.textContent = packModeText('Shitcoins', prog.shitcoins);
    d.majorsFill.style.width = `${barPercent(prog.majors)}%`;
    d.shitFill.style.width = `${barPercent(prog.shitcoins)}%`;
    d.line.textContent = packStatusText(p);
    if (!prog.running) this.cancelling = false;
    d.download.disabled = prog.running;
    d.cancel.disabled = !prog.running || this.cancelling;
    d.cancel.textContent = this.cancelling ? 'Cancelling…' : 'Cancel';
    d.offline.checked = Boolean(p.offline);
  }

  open(): void {
    const count = () => el('input', { type: 'number', min: 0, max: 500, value: 100, class: 'tr-packcount' });
    const majors = count();
    const shitcoins = count();
    const bar = () => el('div', { class: 'tr-progress-bar' }, el('div', { class: 'tr-progress-fill' }));
    const majorsBar = bar();
    const shitBar = bar();
    const majorsText = el('div', { class: 'tr-note' });
    const shitText = el('div', { class: 'tr-note' });
    const bars = el('div', { class: 'tr-packbars', hidden: true }, majorsText, majorsBar, shitText, shitBar);
    const line = el('div', { class: 'tr-packline' });
    const n = (input: HTMLInputElement) => Math.max(0, Math.round(Number(input.value) || 0));
    const start = async () => {
      const counts = { majors: n(majors), shitcoins: n(shitcoins) };
      const question = packConfirmText(counts.majors, counts.shitcoins);
      if (question && !(await confirmDialog(question, 'Download'))) return;
      void this.act(() => this.deps.call<PackStatus>('bt_pack_start', { ...counts, minVolume: this.deps.options.minVolume(), required: this.deps.options.required() }));
    };
    const download = el('button', { class: 'btn primary tr-download', onClick: () => void start() }, 'Download');
    const cancel = el('button', {
      class: 'btn tr-packcancel',
      disabled: true,
      onClick: () => {
        this.cancelling = true;
        if (this.status) this.draw(this.status);
        void this.act(async () => {
          try {
            await this.deps.call('bt_pack_cancel');
          } catch (e) {
            this.cancelling = false;
            throw e;
          }
          return null;
        });
      },
    }, 'Cancel');
    const offline = el('input', {
      type: 'checkbox',
      class: 'tr-offlinebox',
      onChange: () => void this.deps.call('bt_set_offline', { on: offline.checked }).then(() => this.refresh(), this.deps.showError),
    });
    const body = el(
      'div',
      { class: 'tr-packdlg' },
      el('p', null, 'Downloads random cases (a coin and a start time) with ', el('b', null, 'everything'), ' ', DESCRIPTION),
      el('div', { class: 'tr-packfields' }, el('label', { class: 'tr-field' }, el('span', null, 'Majors cases'), majors), el('label', { class: 'tr-field' }, el('span', null, 'Shitcoin cases'), shitcoins)),
      bars,
      line,
      el(
        'div',
        { class: 'tr-actions' },
        download,
        cancel,
        el('button', { class: 'btn', title: 'Make every downloaded case playable again', onClick: () => void this.act(() => this.deps.call<PackStatus>('bt_pack_reset_used')) }, 'Reset used'),
        el('button', {
          class: 'btn',
          title: 'Forget the case list (downloaded data stays cached)',
          onClick: async () => {
            if (await confirmDialog('Forget the case list? Downloaded data stays cached.', 'Clear')) void this.act(() => this.deps.call<PackStatus>('bt_pack_clear'));
          },
        }, 'Clear list'),
      ),
      el('label', { class: 'tr-checkline' }, offline, 'Offline mode: never use the network (a pack session works fully offline)'),
      el('div', { class: 'tr-note' }, SIZE_NOTE),
    );
    this.dialog = {
      bars,
      majorsFill: majorsBar.firstElementChild as HTMLElement,
      shitFill: shitBar.firstElementChild as HTMLElement,
      majorsText,
      shitText,
      line,
      download,
      cancel,
      offline,
    };
    modal({ title: 'Case pack', body, width: 640, onClose: () => (this.dialog = null) });
    if (this.status) this.draw(this.status);
    void this.refresh();
  }

  // Runs an action whose reply (when it is a status) is drawn; errors become notices.
  private async act(run: () => Promise<PackStatus | null>): Promise<void> {
    try {
      const reply = await run();
      if (reply && typeof reply === 'object' && 'progress' in reply) this.draw(reply);
      else await this.refresh();
    } catch (e) {
      this.deps.showError(e);
    }
  }
}
