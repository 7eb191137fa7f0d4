// The Settings dialog: session boundary, time zone, data retention, watchlist size, alerts,
// layout and, in the native window, the data folder with its two deletion actions.
import { backendApi } from '../backend';
import { append, clearStored, el, icon, modal, storeText, storedText, toast } from '../kit';
import { activeTab, appState, saveState } from '../state';
import { phoneBlock } from '../remote/phone_block';
import { hooks } from './hooks';
import { PHONE_KEY, phoneSetting, type PhoneSetting } from './phone_mode';
import { fmtBytes, formControls, hint, settingsDialog } from './settings_frame';
import { atLeastOne, confirmWordOk, sessionMs, sessionText, TIME_ZONES } from './settings_values';

interface HubSettings {
  session_off_ms: number;
  retention_days: number;
  max_symbols: number;
}

interface DataInfo {
  current: { path: string; bytes: number };
  legacy: { path: string; bytes: number }[];
}

function readPhone(): PhoneSetting {
  return phoneSetting(storedText(PHONE_KEY));
}

export async function openSettings(): Promise<void> {
  // The backend's settings belong to the live hub; without it the dialog offers only what the page
  // itself keeps.
  let hub: HubSettings | null = null;
  try {
    hub = (await backendApi.getSettings()) as HubSettings;
  } catch {
    hub = null;
  }
  const s = appState.s;
  const tab = activeTab(s);
  const work = {
    phone: readPhone(),
    alertsChart: tab.alertsChart !== false,
    session: hub ? sessionText(hub.session_off_ms) : '',
    tz: s.tz,
    days: hub?.retention_days ?? 1,
    symbols: hub?.max_symbols ?? 1,
    sound: s.sound,
    density: s.layout.density === 'compact' ? 'compact' : 'comfortable',
  };
  const c = formControls(() => {});
  const native = backendApi.transport.isNative;
  settingsDialog({
    title: 'Settings',
    key: 'settings',
    width: 600,
    height: 520,
    sections: [
      {
        id: 'general',
        label: 'General',
        icon: 'settings',
        render: (into) =>
          append(
            into,
            hub ? c.row('Session boundary (UTC hh:mm)', c.text(() => work.session, (v) => (work.session = v))) : null,
            c.row(
              'Display timezone',
              c.select(TIME_ZONES.map((z) => [z, z]), () => work.tz, (v) => (work.tz = v)),
            ),
            hub
              ? hint(
                  'Session boundary drives session VWAP, session volume profile, TPO and CVD session anchoring. Changing it applies to the whole app.',
                )
              : null,
          ),
      },
      (hub || native) && {
        id: 'data',
        label: 'Data',
        icon: 'layers',
        render: (into) => {
          if (hub) {
            into.append(
              c.row('Tick buffer (days)', c.num(() => work.days, (v) => (work.days = v), 1, 1, 7)),
              c.row('Max watchlist symbols', c.num(() => work.symbols, (v) => (work.symbols = v), 1, 1, 60)),
              hint(
                'The tick buffer keeps every trade of the streamed coins on disk for footprint, CVD and delta; older ticks are pruned.',
              ),
            );
          }
          if (native) into.append(dataFolderBlock());
        },
      },
      native && {
        id: 'phone',
        label: 'Phone access',
        icon: 'popout',
        render: (into) => into.append(phoneBlock(backendApi)),
      },
      {
        id: 'alerts',
        label: 'Alerts',
        icon: 'bell',
        render: (into) =>
          into.append(
            c.row('Alert sound', c.toggle(() => work.sound, (v) => (work.sound = v))),
            c.row('Show alerts on the chart (this tab)', c.toggle(() => work.alertsChart, (v) => (work.alertsChart = v))),
          ),
      },
      {
        id: 'layout',
        label: 'Layout',
        icon: 'grid',
        render: (into) =>
          into.append(
            c.row(
              'Phone layout',
              c.select(
                [
                  ['auto', 'Auto (when the window is narrow)'],
                  ['on', 'Always on'],
                  ['off', 'Never'],
                ],
                () => work.phone,
                (v) => (work.phone = phoneSetting(v)),
              ),
            ),
            c.row(
              'UI density',
              c.select(
                [
                  ['comfortable', 'Comfortable'],
                  ['compact', 'Compact'],
                ],
                () => work.density,
                (v) => (work.density = v === 'compact' ? 'compact' : 'comfortable'),
              ),
            ),
          ),
      },
    ],
    buttons: [
      { label: 'Cancel' },
      {
        label: 'Save',
        primary: true,
        onClick: () => {
          if (hub) {
            const settings = {
              session_off_ms: sessionMs(work.session, hub.session_off_ms),
              retention_days: atLeastOne(work.days),
              max_symbols: atLeastOne(work.symbols),
            };
            backendApi.setSettings(settings).catch((e: unknown) => toast(String(e), 8000));
            hooks.setSessionOffset?.(settings.session_off_ms);
          }
          // A blocked local storage keeps the current phone setting.
          storeText(PHONE_KEY, work.phone);
          hooks.applyPhone?.();
          s.tz = work.tz;
          s.sound = work.sound;
          activeTab(s).alertsChart = work.alertsChart;
          s.layout.density = work.density;
          document.body.classList.toggle('compact', work.density === 'compact');
          saveState();
          hooks.reloadView?.();
          toast('Settings saved');
        },
      },
    ],
  });
}

function dataFolderBlock(): HTMLElement {
  const block = el('div', { class: 'data-folder' });
  const load = async () => {
    let info: DataInfo;
    try {
      info = (await backendApi.invoke('data_info')) as DataInfo;
    } catch (e) {
      block.replaceChildren(el('div', { class: 'hint' }, `Data folder info unavailable: ${String(e)}`));
      return;
    }
    const legacy = Array.isArray(info.legacy) ? info.legacy : [];
    const size = fmtBytes(info.current.bytes);
    const clearAll = el(
      'button',
      {
        class: 'btn danger',
        type: 'button',
        title: 'Delete the whole data folder',
        onClick: () =>
          void typedConfirm(
            'Delete ALL Tarnwick data?',
            [
              `This permanently deletes the folder ${info.current.path} (${size}): all chart / tick history, layouts, drawings, alerts, watchlist, settings and backtest data.`,
              'Tarnwick restarts afterwards with a fresh start. This cannot be undone.',
            ],
            'Delete everything',
          ).then(async (ok) => {
            if (!ok) return;
            clearStored();
            try {
              await backendApi.invoke('data_wipe_current');
            } catch (e) {
              toast(`Could not clear the data: ${String(e)}`, 8000);
            }
          }),
      },
      icon('trash', 14),
      'Clear all data…',
    );
    const total = legacy.reduce((n, f) => n + (f.bytes || 0), 0);
    const removeLegacy = el(
      'button',
      {
        class: 'btn danger',
        type: 'button',
        disabled: legacy.length === 0,
        title: legacy.length ? 'Delete data left behind by older versions' : 'No data from older versions found',
        onClick: () =>
          void typedConfirm(
            'Delete legacy data?',
            [
              `This permanently deletes these folders from older versions, including the folders themselves (${fmtBytes(total)}):`,
              ...legacy.map((f) => `${f.path} (${fmtBytes(f.bytes)})`),
              'The data Tarnwick uses now is not touched.',
            ],
            'Delete legacy data',
          ).then(async (ok) => {
            if (!ok) return;
            try {
              // The reply lists the folders it deleted.
              const r = await backendApi.invoke('data_wipe_legacy');
              const n = Array.isArray(r) ? r.length : 0;
              toast(`Deleted ${n} legacy folder${n === 1 ? '' : 's'}`, 5000);
            } catch (e) {
              toast(`Could not delete: ${String(e)}`, 8000);
            }
            void load();
          }),
      },
      icon('trash', 14),
      'Remove legacy data…',
    );
    block.replaceChildren(
      el('hr'),
      el('div', { class: 'df-title' }, 'Data folder'),
      el('div', { class: 'df-path mono' }, info.current.path),
      el('div', null, `Size: ${size}`),
      el('div', { class: 'df-actions' }, clearAll, removeLegacy),
      hint(
        legacy.length
          ? `Legacy data found: ${legacy.map((f) => `${f.path} (${fmtBytes(f.bytes)})`).join(' · ')}`
          : 'No data from older versions found.',
      ),
      hint(
        'Clear all data deletes the folder above (chart history, layouts, drawings, alerts, watchlist, settings, backtest data) and restarts Tarnwick with a fresh start. This cannot be undone.',
      ),
    );
  };
  void load();
  return block;
}

// A dialog whose action is enabled only while the field holds the word "DELETE".
export function typedConfirm(title: string, lines: string[], action: string): Promise<boolean> {
  return new Promise((resolve) => {
    let answer = false;
    const word = 'DELETE';
    const field = el('input', { type: 'text', class: 'typed-confirm', placeholder: `type ${word} to confirm` });
    let close: () => void = () => {};
    const confirm = () => {
      if (!confirmWordOk(field.value, word)) return;
      answer = true;
      close();
    };
    close = modal({
      title,
      width: 460,
      body: el('div', null, lines.map((l) => el('p', null, l)), field),
      buttons: [
        { label: 'Cancel' },
        {
          label: action,
          primary: true,
          onClick: () => {
            if (!confirmWordOk(field.value, word)) return false;
            answer = true;
            return undefined;
          },
        },
      ],
      onClose: () => resolve(answer),
      onKey: (e) => {
        if (e.key === 'Escape') {
          close();
          return true;
        }
        if (e.key === 'Enter') {
          confirm();
          return true;
        }
        return false;
      },
    });
    const button = [...document.querySelectorAll<HTMLButtonElement>('#modal-root .modal-foot .btn.primary')].pop();
    const sync = () => {
      if (button) button.disabled = !confirmWordOk(field.value, word);
    };
    field.addEventListener('input', sync);
    sync();
    field.focus();
  });
}
