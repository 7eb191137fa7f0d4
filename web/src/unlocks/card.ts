// The Token unlocks card of the Overview board: upcoming or past cliff unlocks grouped by day, with
// chips for the side, the window and the filters, a search that turns the filters off, and the
// buttons to the user's own unlocks. Outside text (names, recipients, notes) only ever goes in as text.
import { appState } from '../state';
import { el, formFields, icon, popover } from '../kit';
import { hooks } from '../frame/hooks';
import { fmtUsd } from '../overview/format';
import { cardHead, chartMenu, coinChip, liveDot, openChart, openLink } from '../overview/helpers';
import type { Card, CardSettings, Save } from '../overview/registry';
import { onUnlocks } from './api';
import { openYourUnlocks } from './dialog';
import { openDocsReader } from './docs_reader';
import {
  circPctClass,
  fmtAmount,
  fmtCircPct,
  fmtCountdown,
  fmtUsdShort,
  knownUsd,
  isBig,
  selectRows,
  UNLOCK_DEFAULTS,
  type UnlockCardSettings,
  type UnlockRow,
  type UnlockSnapshot,
} from './helpers';
import { projectIcon, recipientChips } from './dom';

const COUNTDOWN_MS = 60_000;

export function pageZone(): string | undefined {
  const tz = appState.s?.tz;
  return typeof tz === 'string' && tz && tz !== 'local' ? tz : undefined;
}

// The card's settings with the defaults filled in (and kept in the record, so they are saved).
export function cardSettings(settings: CardSettings): UnlockCardSettings {
  for (const [k, v] of Object.entries(UNLOCK_DEFAULTS)) {
    if (typeof settings[k] !== typeof v) settings[k] = v;
  }
  return settings as unknown as UnlockCardSettings;
}

function dateText(ms: number, options: Intl.DateTimeFormatOptions): string {
  try {
    return new Date(ms).toLocaleString(undefined, { ...options, timeZone: pageZone() });
  } catch {
    return new Date(ms).toISOString().slice(0, 16).replace('T', ' ');
  }
}

function unlockRow(r: UnlockRow, s: UnlockCardSettings): HTMLElement {
  const big = isBig(r, s);
  const usd = knownUsd(r);
  const name = el(
    'div',
    { class: 'ul-name' },
    r.name,
    r.manual ? el('span', { class: 'ul-mine', title: 'Added by you (⊕ Unlock)' }, 'yours') : null,
    r.docs
      ? el(
          'span',
          {
            class: 'ul-mine ul-docs',
            title: "Read from the project's own docs and approved by you (Docs). Click: open the source page",
            onClick: (e: MouseEvent) => {
              e.stopPropagation();
              openLink(r.url);
            },
          },
          'from docs',
        )
      : null,
  );
  const coin = r.symbol ? coinChip(r.symbol, 'ow-coin ul-coin') : el('span', { class: 'ul-coin ul-unlisted' }, `$${r.coin}`);
  const since =
    r.since_pct !== null && r.since_pct !== undefined
      ? el(
          'span',
          { class: `ul-since ${r.since_pct >= 0 ? 'tl-up' : 'tl-down'}`, title: "Price change since the unlock day's open (Binance futures)" },
          `${r.since_pct >= 0 ? '+' : ''}${r.since_pct.toFixed(1)}% since`,
        )
      : null;
  const share =
    r.pct_circ !== null && r.pct_circ !== undefined
      ? el('b', { class: circPctClass(r.pct_circ) }, fmtCircPct(r.pct_circ))
      : el('b', {}, '—');
  const insiders =
    r.insider_pct !== null && r.insider_pct !== undefined && r.insider_pct >= 50
      ? el('span', { class: 'ul-ti' }, `${Math.round(r.insider_pct)}% to team & investors`)
      : null;
  const past = el(
    'button',
    {
      class: 'btn ow-small ul-past',
      type: 'button',
      title: `Every ${r.coin} unlock and the price around past ones, in a new tab`,
      onClick: (e: MouseEvent) => {
        e.stopPropagation();
        hooks.openUnlockHistory?.(r.slug, r.coin);
      },
    },
    'Past unlocks →',
  );
  const row = el(
    'div',
    {
      class: big ? 'ul-card big' : 'ul-card',
      title: r.symbol ? 'Click: open the chart' : 'Not on Binance futures',
      onClick: () => {
        if (r.symbol) openChart(r.symbol, false);
      },
    },
    el('div', { class: 'ul-who' }, el('div', { class: 'ul-coinline' }, projectIcon(r.slug, r.coin), coin), name),
    el('div', { class: 'ul-whenbox' }, el('span', { class: 'ul-when', 'data-ts': String(r.ts) }, fmtCountdown(r.ts)), since),
    el(
      'div',
      { class: 'ul-value' },
      usd === null ? el('b', { title: `No price known for ${r.coin}, so no dollar value` }, '—') : el('b', {}, fmtUsdShort(usd)),
      el('span', {}, `${fmtAmount(r.tokens ?? 0)} tokens`),
    ),
    el('div', { class: 'ul-share' }, share, el('span', {}, 'of circulating')),
    el('div', { class: 'ul-recips' }, recipientChips(r), insiders),
    past,
  );
  if (r.symbol) chartMenu(row, r.symbol);
  return row;
}

export function unlocksCard(settings: CardSettings, save: Save): Card {
  const s = cardSettings(settings);
  let snap: UnlockSnapshot | null = null;
  const status = el('span', { class: 'ul-status' });
  const chips = el('div', { class: 'ow-chips' });
  const search = el('input', {
    class: 'ul-search',
    type: 'text',
    placeholder: 'Search unlocks: ticker or name',
    autocomplete: 'off',
    spellcheck: 'false',
    onInput: () => draw(),
    onKeydown: (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      search.value = '';
      draw();
    },
  });
  const summary = el('div', { class: 'ul-summary' });
  const list = el('div', { class: 'ul-list' });
  const footer = el('div', { class: 'ul-foot' });

  const change = (fn: () => void) => {
    fn();
    save();
    drawChips();
    draw();
  };
  const chip = (label: string, on: boolean, fn: () => void, title?: string) =>
    el('button', { class: on ? 'ow-chip on' : 'ow-chip', type: 'button', title, onClick: () => change(fn) }, label);

  function drawChips(): void {
    const wins = s.uPast ? [7, 30] : [7, 30, 90];
    chips.replaceChildren(
      chip('Upcoming', !s.uPast, () => (s.uPast = false)),
      chip('Past', s.uPast, () => {
        s.uPast = true;
        if (s.uWin > 30) s.uWin = 30;
      }),
      ...wins.map((w) => chip(`${w}d`, s.uWin === w, () => (s.uWin = w))),
      chip('Big only', s.uBig2, () => (s.uBig2 = !s.uBig2), `At least ${s.uBigPct}% of circulating supply and at least ${fmtUsd(s.uBigMin)} (⚙)`),
      chip('Binance futures', s.uBinance, () => (s.uBinance = !s.uBinance), 'Only coins with a Binance futures contract'),
    );
  }

  function draw(): void {
    status.replaceChildren(snap ? liveDot(snap.ok, snap.ok ? '6h' : snap.note.slice(0, 40)) : liveDot(false, 'loading'));
    const sel = selectRows(snap, s, search.value, Date.now(), pageZone());
    summary.textContent = sel.summary;
    if (!sel.rows) {
      list.replaceChildren(el('div', { class: 'ow-empty' }, sel.empty));
    } else {
      list.replaceChildren(
        ...sel.days.flatMap((day) => [
          el(
            'div',
            { class: 'ul-day' },
            el('span', {}, dateText(day.rows[0]!.ts, { weekday: 'short', day: 'numeric', month: 'short' })),
            el('span', { class: 'ul-day-usd' }, fmtUsd(day.usd)),
          ),
          ...day.rows.map((r) => unlockRow(r, s)),
        ]),
      );
    }
    const updated = snap?.updated ? dateText(snap.updated, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }) : 'not yet';
    footer.textContent =
      `Schedules from DefiLlama's public vesting data, refreshed every 6 hours (last: ${updated}). Dates and amounts come from each ` +
      "project's published vesting plan and can change. Cliff unlocks only; daily emissions (coins paid out every day) are not listed. Not a signal.";
  }

  const gear = (e: MouseEvent) => {
    const view = { pct: s.uBigPct, bigM: s.uBigMin / 1e6, minK: s.uMin / 1e3 };
    const form = formFields(
      [
        { key: 'pct', label: 'Big: at least % of circulating supply', type: 'number', step: 0.5, min: 0 },
        { key: 'bigM', label: '… and at least $M', type: 'number', step: 0.5, min: 0 },
        { key: 'minK', label: 'Hide unlocks under $K (0 = show all)', type: 'number', step: 50, min: 0 },
      ],
      view,
      () =>
        change(() => {
          s.uBigPct = Math.max(0, Number(view.pct) || 0);
          s.uBigMin = Math.max(0, Number(view.bigM) || 0) * 1e6;
          s.uMin = Math.max(0, Number(view.minK) || 0) * 1e3;
        }),
    );
    popover({ x: e.clientX - 260, y: e.clientY + 10 }, el('div', { class: 'ow-pop' }, form));
  };
  const unlockBtn = el(
    'button',
    {
      class: 'btn ow-small ul-add',
      type: 'button',
      title: "Add an unlock DefiLlama does not have: copy it from a tokenomics data site or the project's announcement",
      onClick: () => void openYourUnlocks(),
    },
    icon('plus', 12),
    'Unlock',
  );
  const docsBtn = el(
    'button',
    {
      class: 'btn ow-small ul-docsbtn',
      type: 'button',
      title: "Unlocks read from the projects' own docs, for coins DefiLlama does not cover",
      onClick: () => void openDocsReader(),
    },
    'Docs',
  );
  const node = el(
    'div',
    { class: 'ow-card ul-cardlist' },
    cardHead('Token unlocks', [docsBtn, unlockBtn, status], gear),
    chips,
    el('div', { class: 'ul-searchrow' }, icon('search', 12), search),
    summary,
    list,
    footer,
  );
  drawChips();
  draw();
  const off = onUnlocks((got) => {
    snap = got;
    draw();
  });
  const countdowns = window.setInterval(() => {
    if (!node.isConnected) return;
    for (const w of node.querySelectorAll<HTMLElement>('.ul-when')) w.textContent = fmtCountdown(Number(w.dataset['ts']));
  }, COUNTDOWN_MS);
  return {
    el: node,
    destroy: () => {
      off();
      window.clearInterval(countdowns);
    },
  };
}
