// The "Onchain alerts" settings dialog: status of every source, thresholds, chains, keys and the
// user's address labels. It opens only once the settings are read; Save closes it at once.
import { backendApi } from '../backend';
import { el, modal } from '../kit';
import {
  builtinNote,
  CHAINS,
  chainSwitch,
  formNumbers,
  labelsText,
  notStoredReason,
  notStoredText,
  savePayload,
  type FormNumbers,
  type OnchainCfg,
} from './model';

const FIELDS: readonly { key: keyof FormNumbers; label: string; step: number }[] = [
  { key: 'min_usd', label: 'It is worth at least, $K', step: 25 },
  { key: 'min_pct_mcap', label: '… and is at least this % of market cap', step: 0.05 },
  { key: 'min_pct_vol', label: '… or at least this % of 24h volume', step: 0.5 },
  { key: 'small_pct_mcap', label: 'Small caps: or it is at least this % of market cap (0 = off) …', step: 0.1 },
  { key: 'small_usd', label: '… and worth at least, $K', step: 5 },
  { key: 'big_usd', label: 'Always report transfers over, $M', step: 1 },
];

const KEYS_NOTE =
  'Without keys every EVM chain runs on free public servers. An Alchemy key unlocks Solana, runs Ethereum on Alchemy, and is ' +
  "the backup for the other EVM chains (Alchemy's free plan searches only 10 blocks at a time, too few for the fast chains to " +
  'run on it all day). For Solana a free Helius key works too.';

export async function readOnchainCfg(): Promise<OnchainCfg | undefined> {
  try {
    const got = await backendApi.invoke('feeds_onchain_get');
    return typeof got === 'object' && got !== null ? (got as OnchainCfg) : undefined;
  } catch {
    return undefined;
  }
}

function statusLine(title: string, entry: { ok?: boolean; note?: string } | undefined): HTMLElement {
  return el(
    'div',
    { class: 'oc-status' },
    el('span', { class: entry?.ok ? 'ow-dot on' : 'ow-dot' }),
    el('span', {}, el('b', {}, title), ': ', entry?.note ? entry.note : 'waiting'),
  );
}

function row(label: string, control: HTMLElement): HTMLElement {
  return el('label', { class: 'form-row' }, el('span', { class: 'form-label' }, label), control);
}

export async function onchainSettingsDialog(): Promise<void> {
  const cfg = await readOnchainCfg();
  if (!cfg) return;
  const start = formNumbers(cfg);
  const numbers = new Map<keyof FormNumbers, HTMLInputElement>();
  for (const f of FIELDS)
    numbers.set(f.key, el('input', { type: 'number', min: '0', step: String(f.step), value: String(start[f.key]) }) as HTMLInputElement);
  const internal = el('input', { type: 'checkbox', checked: cfg.show_internal === true }) as HTMLInputElement;
  const switches = new Map<string, HTMLInputElement>();
  for (const c of CHAINS) switches.set(c.key, el('input', { type: 'checkbox', checked: chainSwitch(cfg, c.key) }) as HTMLInputElement);
  // A set key arrives masked; sent back untouched, the backend keeps it.
  const alchemy = el('input', { type: 'password', value: cfg.alchemy_key ?? '', autocomplete: 'off' }) as HTMLInputElement;
  const helius = el('input', { type: 'password', value: cfg.helius_key ?? '', autocomplete: 'off' }) as HTMLInputElement;
  const labels = el('textarea', {
    rows: '5',
    placeholder: '0xabc…123 My whale\n5Q544f…e4j1 Exchange: some Solana deposit wallet',
  }) as HTMLTextAreaElement;
  labels.value = labelsText(cfg.labels);

  // Why the last Save did not fully succeed; empty (and hidden) until then.
  const saveNote = el('p', { class: 'oc-save-note', role: 'alert', hidden: true });
  const body = el(
    'div',
    { class: 'oc-dialog' },
    el('div', { class: 'oc-sect' }, 'Status'),
    statusLine('Tokens', cfg.status?.['map']),
    ...CHAINS.map((c) => statusLine(c.name, cfg.status?.[c.key])),
    el('div', { class: 'oc-sect' }, 'Report a transfer when'),
    ...FIELDS.map((f) => row(f.label, numbers.get(f.key)!)),
    el('label', { class: 'form-row ow-check' }, el('span', {}, 'Include shuffles inside one exchange (hot → hot, cold → cold)'), internal),
    el('div', { class: 'oc-sect' }, 'Chains'),
    ...CHAINS.map((c) => row(c.key === 'sol' ? `${c.name} (needs a key below)` : c.name, switches.get(c.key)!)),
    el('div', { class: 'oc-sect' }, 'Keys (optional)'),
    el('p', { class: 'oc-note' }, KEYS_NOTE),
    row('Alchemy API key', alchemy),
    row('Helius API key (Solana only)', helius),
    el('div', { class: 'oc-sect' }, 'Your address labels'),
    el('p', { class: 'oc-note' }, builtinNote(cfg.builtin_labels)),
    labels,
    saveNote,
  );
  const showSaveNote = (text: string) => {
    saveNote.textContent = text;
    saveNote.hidden = false;
    saveNote.scrollIntoView?.({ block: 'nearest' });
  };
  const close = modal({
    title: 'Onchain alerts',
    width: 580,
    body,
    buttons: [
      { label: 'Cancel' },
      {
        label: 'Save',
        primary: true,
        onClick: () => {
          const typed = Object.fromEntries(FIELDS.map((f) => [f.key, numbers.get(f.key)!.value])) as unknown as FormNumbers;
          const payload = savePayload(cfg, {
            numbers: typed,
            chains: Object.fromEntries(CHAINS.map((c) => [c.key, switches.get(c.key)!.checked])),
            show_internal: internal.checked,
            alchemy_key: alchemy.value,
            helius_key: helius.value,
            labels: labels.value,
          });
          // Open until the reply: a save that was refused or could not be stored says why here.
          backendApi
            .invoke('feeds_onchain_set', { cfg: payload })
            .then((reply) => {
              const reason = notStoredReason(reply);
              if (reason === undefined) close();
              else showSaveNote(notStoredText(reason));
            })
            .catch((e) => showSaveNote(`Not saved: ${e instanceof Error ? e.message : String(e)}`));
          return false;
        },
      },
    ],
  });
}
