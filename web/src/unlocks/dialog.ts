// The Your unlocks dialog: the user's own unlocks for coins or dates DefiLlama does not cover, added,
// edited and deleted as one list that the backend checks and stores.
import { el, icon, modal } from '../kit';
import { manualGet, manualSet, type ManualEntry } from './api';
import { entryFromForm, fmtAmount, tickerText, unlockCategories, type RecipientInput, type UnlockForm } from './helpers';

function utcText(ms: number): string {
  return `${new Date(ms).toLocaleString('en-GB', { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', timeZone: 'UTC' })} UTC`;
}

const text = (placeholder: string, cls = '') =>
  el('input', { type: 'text', class: cls, placeholder, autocomplete: 'off', spellcheck: 'false' });

export async function openYourUnlocks(): Promise<void> {
  let list: ManualEntry[];
  try {
    list = await manualGet();
  } catch (e) {
    alert(String(e));
    return;
  }
  let editing = '';
  const ticker = text('Ticker, e.g. ALLO', 'mu-ticker');
  const name = text('Name (optional), e.g. Allora', 'mu-name');
  const date = el('input', { type: 'date', class: 'mu-date', title: 'Unlock date (UTC)' });
  const time = el('input', { type: 'time', class: 'mu-time', value: '00:00', title: 'Unlock time (UTC)' });
  const tokens = text('Tokens, e.g. 169.86M', 'mu-tokens');
  const circ = text('Circulating supply (optional), e.g. 255M', 'mu-circ');
  const recipients = el('div', { class: 'mu-recips' });
  const message = el('div', { class: 'mu-msg' });
  const saved = el('div', { class: 'mu-list' });
  const addBtn = el('button', { class: 'btn primary mu-add', type: 'button', onClick: () => void submit() }, 'Add unlock');

  const rows: { name: HTMLInputElement; cat: HTMLSelectElement; share: HTMLInputElement; node: HTMLElement }[] = [];
  const addRecipient = (given?: RecipientInput) => {
    const r = {
      name: text('Recipient, e.g. Private Investors', 'mu-rname'),
      cat: el('select', { class: 'mu-rcat' }, unlockCategories.map((c) => el('option', { value: c.v }, c.l))),
      share: text('% of unlock', 'mu-rshare'),
      node: el('div', { class: 'mu-recip' }),
    };
    r.name.value = given?.name ?? '';
    r.cat.value = given?.cat ?? 'insiders';
    r.share.value = given?.share ?? '';
    const remove = el(
      'button',
      {
        class: 'icon-btn',
        type: 'button',
        title: 'Remove',
        onClick: () => {
          rows.splice(rows.indexOf(r), 1);
          r.node.remove();
        },
      },
      icon('close', 12),
    );
    r.node.append(r.name, r.cat, r.share, remove);
    rows.push(r);
    recipients.append(r.node);
  };
  const say = (t: string, ok: boolean) => {
    message.textContent = t;
    message.className = ok ? 'mu-msg ok' : 'mu-msg err';
  };
  const reset = () => {
    editing = '';
    for (const f of [ticker, name, date, tokens, circ]) f.value = '';
    time.value = '00:00';
    rows.length = 0;
    recipients.replaceChildren();
    addRecipient();
    addBtn.textContent = 'Add unlock';
  };
  const form = (): UnlockForm => ({
    ticker: ticker.value,
    name: name.value,
    date: date.value,
    time: time.value,
    tokens: tokens.value,
    circ: circ.value,
    recipients: rows.map((r) => ({ name: r.name.value, cat: r.cat.value, share: r.share.value })),
  });
  const store = async (next: ManualEntry[], done: string): Promise<boolean> => {
    try {
      list = await manualSet(next);
    } catch (e) {
      say(String(e), false);
      return false;
    }
    drawList();
    say(done, true);
    return true;
  };
  async function submit(): Promise<void> {
    const made = entryFromForm(form(), editing);
    if ('error' in made) {
      say(made.error, false);
      return;
    }
    const wasEditing = editing !== '';
    const next = wasEditing ? list.map((e) => (e.id === editing ? made.entry : e)) : [...list, made.entry];
    const ok = await store(next, wasEditing ? 'Saved' : `Added $${tickerText(ticker.value)}`);
    if (ok) reset();
  }
  const edit = (e: ManualEntry) => {
    reset();
    editing = e.id;
    const iso = new Date(e.ts).toISOString();
    ticker.value = e.coin;
    name.value = e.name;
    date.value = iso.slice(0, 10);
    time.value = iso.slice(11, 16);
    tokens.value = String(e.tokens);
    circ.value = e.circ > 0 ? String(e.circ) : '';
    rows.length = 0;
    recipients.replaceChildren();
    if (e.allocs.length === 0) addRecipient();
    for (const a of e.allocs)
      addRecipient({ name: a.to, cat: a.cat, share: String(Math.round((a.tokens / e.tokens) * 10000) / 100) });
    addBtn.textContent = 'Save changes';
    say(`Editing $${e.coin}`, true);
  };
  function drawList(): void {
    if (!list.length) {
      saved.replaceChildren(el('div', { class: 'ow-empty' }, 'None yet.'));
      return;
    }
    const now = Date.now();
    saved.replaceChildren(
      ...list.map((e) =>
        el(
          'div',
          { class: e.ts < now ? 'mu-item past' : 'mu-item' },
          el('b', {}, `$${e.coin}`),
          el('span', {}, utcText(e.ts)),
          el('span', {}, `${fmtAmount(e.tokens)} tokens`),
          el('button', { class: 'btn ow-small', type: 'button', onClick: () => edit(e) }, 'Edit'),
          el(
            'button',
            {
              class: 'icon-btn',
              type: 'button',
              title: 'Delete',
              onClick: () => void store(list.filter((x) => x.id !== e.id), `Deleted $${e.coin}`),
            },
            icon('trash', 12),
          ),
        ),
      ),
    );
  }
  reset();
  drawList();
  const body = el(
    'div',
    { class: 'mu-body' },
    el(
      'p',
      { class: 'mu-note' },
      "For coins or dates DefiLlama does not cover. Copy the numbers from a tokenomics data site or the project's own " +
        'announcement. Values are priced live from Binance futures; the unlock shows in the list, on the coin\'s Past unlocks ' +
        'page and in its search, marked "yours". The date and time are in UTC.',
    ),
    el('div', { class: 'mu-grid' }, ticker, name, date, time, tokens, circ),
    el('div', { class: 'mu-eyebrow' }, 'Recipients (share of this unlock)'),
    recipients,
    el(
      'div',
      { class: 'mu-buttons' },
      el('button', { class: 'btn ow-small', type: 'button', onClick: () => addRecipient({ name: '', cat: 'Uncategorized', share: '' }) }, icon('plus', 12), 'Recipient'),
      el(
        'button',
        {
          class: 'btn ow-small',
          type: 'button',
          onClick: () => {
            reset();
            message.textContent = '';
            message.className = 'mu-msg';
          },
        },
        'Clear',
      ),
      addBtn,
    ),
    message,
    el('div', { class: 'mu-eyebrow' }, 'Your unlocks'),
    saved,
  );
  modal({ title: 'Your unlocks', body, width: 560, buttons: [{ label: 'Close' }] });
}
