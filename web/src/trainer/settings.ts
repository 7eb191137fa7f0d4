// The trainer's settings dialog: display, simulation, reveal horizon and pausing, the recorder and
// the majors override, saved in a fixed order; a recorder failure does not stop the rest.
import { el, modal } from '../kit';
import type { Call } from './calls';
import { errorText } from './format';
import { mergeSim, type SimSettings } from './plan_logic';
import type { Tone } from './page_api';
import type { RecorderStatus } from './recorder';
import { historyBarsFrom, horizonFrom, overrideList, recorderCfg, simFields, simFromFields, simProblem } from './settings_logic';
import type { RecorderInfo } from './status_logic';

export interface Display {
  showVolume: boolean;
  showMiniCharts: boolean;
  historyBars: number;
}

export interface SettingsDeps {
  call: Call;
  notice: (text: string, tone?: Tone) => void;
  showError: (e: unknown) => void;
  recorder: RecorderStatus;
  display: () => Display;
  savedDisplay: (d: Display) => void;
  savedSim: (sim: SimSettings) => void;
  done: () => void;
}

export async function openSettings(deps: SettingsDeps): Promise<void> {
  const { call } = deps;
  let sim: SimSettings;
  let horizon: unknown;
  let pause: unknown;
  let override: unknown;
  try {
    sim = mergeSim(await call('bt_get_setting', { key: 'sim_cfg' }));
    horizon = await call('bt_get_setting', { key: 'horizon_days' });
    pause = await call('bt_get_setting', { key: 'pause_on_event' });
    override = await call('bt_get_setting', { key: 'majors_override' });
  } catch (e) {
    deps.showError(e);
    return;
  }
  const d = deps.display();
  const box = (checked: boolean, cls: string) => el('input', { type: 'checkbox', checked, class: cls });
  const num = (value: string | number, step: number | string, cls: string, min?: number, max?: number) => el('input', { type: 'number', value, step, min, max, class: cls });
  const volume = box(d.showVolume, 'ts-volume');
  const minis = box(d.showMiniCharts, 'ts-minis');
  const bars = num(d.historyBars, 50, 'ts-bars', 50, 5000);
  const f = simFields(sim);
  const maker = num(f.maker, 0.001, 'ts-maker');
  const taker = num(f.taker, 0.001, 'ts-taker');
  const slip = num(f.slip, 0.1, 'ts-slip');
  const slipShit = num(f.slipShit, 0.1, 'ts-slipshit');
  const account = num(f.account, 100, 'ts-account');
  const risk = num(f.risk, 0.1, 'ts-risk');
  const slFirst = el('select', { class: 'ts-slfirst' }, el('option', { value: 'sl' }, 'SL first (worse)'), el('option', { value: 'tp' }, 'TP first'));
  slFirst.value = f.slFirst ? 'sl' : 'tp';
  const horizonField = num(typeof horizon === 'number' ? horizon : 14, 1, 'ts-horizon', 1, 60);
  const pauseBox = box(pause !== false, 'ts-pause');
  const recEnabled = box(false, 'ts-recenabled');
  const recMinutes = num(5, 1, 'ts-recmin', 1, 120);
  const recVolume = num(5000000, 500000, 'ts-recvol');
  const recCoins = num(150, 1, 'ts-reccoins', 1, 600);
  const recDays = num(90, 1, 'ts-recdays', 0, 3650);
  const statusLine = el('div', { class: 'tr-note ts-recstatus' }, deps.recorder.text);
  const overrideBox = el('textarea', { class: 'ts-override', rows: 2 });
  overrideBox.value = Array.isArray(override) ? override.join(', ') : '';
  const row = (label: string, control: HTMLElement) => el('label', { class: 'tr-field' }, el('span', null, label), control);
  const check = (control: HTMLElement, label: string) => el('label', { class: 'tr-checkline' }, control, label);

  const fillRecorder = (info: RecorderInfo | null) => {
    if (!info?.cfg) return;
    recEnabled.checked = Boolean(info.cfg.enabled);
    recMinutes.value = String(info.cfg.interval_min);
    recVolume.value = String(info.cfg.min_volume);
    recCoins.value = String(info.cfg.max_coins);
    recDays.value = String(info.cfg.retention_days);
  };
  deps.recorder.line = statusLine;
  void deps.recorder.refresh().then(() => fillRecorder(deps.recorder.info));

  const problemLine = el('div', { class: 'tr-note ts-problem', hidden: true });
  const save = async () => {
    const typedSim = { maker: maker.value, taker: taker.value, slip: slip.value, slipShit: slipShit.value, account: account.value, risk: risk.value, slFirst: slFirst.value === 'sl' };
    const problem = simProblem(typedSim);
    problemLine.textContent = problem ?? '';
    problemLine.hidden = problem === null;
    if (problem !== null) return;
    // 1. display
    const display: Display = { showVolume: volume.checked, showMiniCharts: minis.checked, historyBars: historyBarsFrom(bars.value) };
    try {
      await call('bt_set_setting', { key: 'show_volume', value: display.showVolume });
      await call('bt_set_setting', { key: 'show_mini_charts', value: display.showMiniCharts });
      deps.savedDisplay(display);
      await call('bt_set_setting', { key: 'history_bars', value: display.historyBars });
      // 2. simulation
      const next = simFromFields(typedSim);
      await call('bt_set_setting', { key: 'sim_cfg', value: next });
      await call('bt_set_setting', { key: 'horizon_days', value: horizonFrom(horizonField.value) });
      await call('bt_set_setting', { key: 'pause_on_event', value: pauseBox.checked });
      // 3. recorder
      if (deps.recorder.info) {
        try {
          const info = await call<RecorderInfo>('bt_recorder_set', {
            cfg: recorderCfg({ enabled: recEnabled.checked, minutes: recMinutes.value, volume: recVolume.value, coins: recCoins.value, days: recDays.value }),
          });
          if (info && typeof info === 'object' && 'status' in info) deps.recorder.show(info);
          else void deps.recorder.refresh();
        } catch (e) {
          deps.notice(`Recorder: ${errorText(e)}`, 'error');
        }
      }
      // 4. the plan panel and the chart
      deps.savedSim(next);
      // 5. majors override
      await call('bt_set_majors_override', { tickers: overrideList(overrideBox.value) });
      close();
      deps.done();
    } catch (e) {
      deps.showError(e);
    }
  };

  const body = el(
    'div',
    { class: 'tr-settings' },
    check(volume, 'Show volume'),
    check(minis, 'Show funding / OI mini charts under the chart (Shitcoin mode)'),
    row('History bars before cursor', bars),
    el('div', { class: 'tr-subhead' }, 'Simulation'),
    row('Maker fee %', maker),
    row('Taker fee %', taker),
    row('Slippage, majors (bps)', slip),
    row('Slippage, shitcoins (bps)', slipShit),
    row('Account size ($)', account),
    row('Risk per trade (%)', risk),
    row('SL and TP in same 1m candle', slFirst),
    problemLine,
    row('Reveal horizon (days)', horizonField),
    check(pauseBox, 'Pause replay when the trade has an event'),
    el('div', { class: 'tr-note' }, 'Defaults: Bitunix VIP 0 futures, 0.02% maker / 0.06% taker, checked 2026-10-05 (Bitunix fee page via web search). Fees change; edit if yours differ.'),
    el('div', { class: 'tr-subhead' }, 'Recorder (forward data collection)'),
    check(recEnabled, 'Record snapshots of the shitcoin universe while the app is open'),
    row('Every (minutes)', recMinutes),
    row('Min 24h futures volume ($)', recVolume),
    row('Max coins', recCoins),
    row('Keep snapshots (days, 0 = forever)', recDays),
    statusLine,
    el(
      'div',
      { class: 'tr-note' },
      'The recorder stores what the exchanges report for every listed small coin at each cycle, so later sessions over those times get the real figures. Snapshots are exact and take priority over reconstructed values. About 160 bytes per snapshot (compressed): roughly 7 MB/day at the defaults. Older snapshots are deleted after each cycle.',
    ),
    el('label', { class: 'tr-stack' }, el('span', null, 'Majors list override (comma separated tickers; empty = automatic top 20)'), overrideBox),
  );
  const close = modal({
    title: 'Settings',
    body,
    width: 560,
    buttons: [
      { label: 'Save', primary: true, onClick: () => { void save(); return false; } },
      { label: 'Close' },
    ],
    onClose: () => {
      if (deps.recorder.line === statusLine) deps.recorder.line = null;
    },
  });
}
