// The unlock-document reader's dialog: the reader's three steps (find the projects' pages, let the
// outside reader work through the inbox, take in its results), the progress of a running scan, the
// reader's coins sorted into tabs and one card per coin with what was read, its next unlocks, a
// launch-date form, a pages form and the verdict buttons. Every answer of a command is the new view.
// Outside text (names, notes, quotes, addresses) only ever goes in as text.
import { coinChip, openLink } from '../overview/helpers';
import { el, icon, modal } from '../kit';
import { backendApi } from '../backend';
import { docsGet, docsReview, docsRun, docsStop } from './api';
import { categoryLabel, circPctClass, fmtAmount, fmtCircPct, fmtUsdShort } from './helpers';

export interface DocGroup {
  name: string;
  category: string;
  share_pct: number | null;
  tokens: number | null;
  at_tge_pct: number;
  cliff_months: number;
  cliff_release_pct: number;
  vesting: string;
  vest_months: number;
  start_date: string | null;
  quote: string;
  url?: string;
}
export interface DocSchedule {
  found: boolean;
  tge_date: string | null;
  total_supply: number | null;
  groups: DocGroup[];
  notes: string;
}
export interface DocUpcoming {
  ts: number;
  tokens: number;
  usd: number;
  pct_circ: number | null;
  allocs: { to: string; cat: string; tokens: number }[];
}
export interface DocRow {
  coin: string;
  name: string;
  symbol: string;
  total: number;
  stage: string;
  note: string;
  status: string;
  review_note: string;
  user_urls: string[];
  waiting: boolean;
  schedule: DocSchedule | null;
  tge: string | null;
  source: string;
  upcoming: DocUpcoming[];
  n_upcoming: number;
}
export interface DocProgress {
  phase: string;
  done: number;
  total: number;
  coin: string;
  note: string;
}
export interface DocsView {
  running: boolean;
  progress: DocProgress;
  last_find: number;
  last_read: number;
  inbox: number;
  folder: string;
  coins: DocRow[];
}

export const docTabs: readonly { key: string; label: string; has: (r: DocRow) => boolean }[] = [
  { key: 'review', label: 'To review', has: (r) => r.stage === 'read' && r.status === '' },
  { key: 'ok', label: 'Approved', has: (r) => r.status === 'ok' },
  { key: 'waiting', label: 'Waiting for the reader', has: (r) => r.stage === 'docs' || (r.waiting && r.stage !== 'read') },
  { key: 'none', label: 'No schedule', has: (r) => r.stage === 'none' && r.status !== 'ok' },
  { key: 'nodocs', label: 'No docs found', has: (r) => ['no_docs', 'no_links', 'error'].includes(r.stage) },
  { key: 'no', label: 'Rejected', has: (r) => r.status === 'no' },
  { key: 'queued', label: 'Not checked yet', has: (r) => r.stage === 'queued' },
  { key: 'full', label: 'Skipped', has: (r) => r.stage === 'full' || r.stage === 'no_gecko' },
];

export const vestingLabels: Readonly<Record<string, string>> = {
  monthly: 'monthly',
  quarterly: 'quarterly',
  semiannual: 'every 6 months',
  yearly: 'yearly',
  daily_linear: 'linear (listed monthly)',
  none: 'all at cliff end',
  unknown: 'not stated',
};

// The keys of the tabs that list `row`.
export function tabsOf(row: DocRow): string[] {
  return docTabs.filter((t) => t.has(row)).map((t) => t.key);
}

const trim = (x: number, places: number) => String(Number(x.toFixed(places)));
export const pctText = (x: number | null | undefined): string => (x == null ? '—' : `${trim(x, 2)}%`);
export const monthText = (x: number): string => trim(x, 1);

export function groupHow(g: DocGroup): string {
  const parts: string[] = [];
  if (g.at_tge_pct) parts.push(`${pctText(g.at_tge_pct)} at TGE`);
  parts.push(g.cliff_months ? `${monthText(g.cliff_months)}-month cliff` : 'no cliff');
  if (g.cliff_release_pct) parts.push(`${pctText(g.cliff_release_pct)} at cliff end`);
  const label = vestingLabels[g.vesting];
  if (g.vest_months) parts.push(`then ${label ?? g.vesting} over ${monthText(g.vest_months)} months`);
  else if (g.vesting === 'none') parts.push('rest at cliff end');
  else if (label) parts.push(label);
  const text = parts.filter((p) => p !== '').join(', ');
  return g.start_date ? `${text} (from ${g.start_date})` : text;
}

export function scanLine(p: DocProgress): string {
  let t = p.note || 'Finding docs';
  if (p.total !== 0) t += ` · ${p.done}/${p.total}`;
  if (p.coin) t += ` · $${p.coin}`;
  return t;
}

export function waitingText(inbox: number): string {
  return inbox > 0
    ? `${inbox} coin${inbox > 1 ? 's' : ''} waiting: in your AI assistant, type `
    : 'Nothing waiting. After step 1, in your AI assistant type ';
}

export function launchText(row: DocRow): string {
  const s = row.schedule;
  let tge: string;
  if (row.tge != null) tge = `${row.tge}${row.review_note ? ' (set at review)' : ' (typed by you)'}`;
  else tge = s?.tge_date ?? 'not in the docs';
  let supply = '?';
  if (s?.total_supply) supply = fmtAmount(s.total_supply);
  else if (row.total) supply = `${fmtAmount(row.total)} (CoinGecko)`;
  return `Launch (TGE): ${tge} · total supply ${supply}`;
}

const unlockDate = (ms: number) =>
  new Date(ms).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
const lastScan = (ms: number) =>
  ms === 0 ? 'never' : new Date(ms).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });

const INTRO =
  'For Binance futures coins DefiLlama does not cover. Step 1 reads each project\'s own website and docs (not unlock-data sites) and saves its tokenomics pages. Step 2 has your AI assistant read them, write each schedule down and check it against the coin\'s circulating supply. Only approved coins show in the calendar, marked "from docs".';

export async function openDocsReader(): Promise<void> {
  let view: DocsView;
  try {
    view = (await docsGet()) as DocsView;
  } catch (e) {
    alert(e instanceof Error ? e.message : String(e));
    return;
  }
  let tab = 'review';
  const top = el('div', { class: 'ud-top' });
  const msg = el('div', { class: 'on-msg' });
  const tabs = el('div', { class: 'ow-chips ud-tabs' });
  const list = el('div', { class: 'ud-list' });
  const body = el('div', { class: 'ud' }, el('div', { class: 'ow-note' }, INTRO), top, msg, tabs, list);

  const say = (text: string, ok: boolean) => {
    msg.textContent = text;
    msg.className = ok ? 'on-msg ok' : 'on-msg err';
  };
  const act = async (run: () => Promise<unknown>, success?: string) => {
    try {
      view = (await run()) as DocsView;
      render();
      if (success) say(success, true);
    } catch (e) {
      say(e instanceof Error ? e.message : String(e), false);
    }
  };
  const ghost = (label: string, onClick: () => void, title?: string) =>
    el('button', { class: 'btn', type: 'button', title, onClick }, label);

  const steps = () => {
    const run = el('div', { class: 'ud-run' });
    if (view.running) {
      run.append(el('span', {}, scanLine(view.progress)), el('span', { class: 'ow-spacer', style: 'flex:1' }), ghost('Stop', () => void act(docsStop)));
    } else {
      const note = view.progress.note ? ` · ${view.progress.note}` : '';
      run.append(
        el(
          'button',
          {
            class: 'btn primary',
            type: 'button',
            onClick: () => void act(() => docsRun('find'), 'Finding docs… this runs in the background, you can close this window'),
          },
          '1. Find docs',
        ),
        el('span', { class: 'ow-dim' }, `last: ${lastScan(view.last_find)}${note}`),
      );
    }
    const copy = ghost(
      'Copy folder',
      () => {
        const clip = navigator.clipboard;
        if (clip) void clip.writeText(view.folder).catch(() => {});
        say('Folder path copied', true);
      },
      view.folder,
    );
    const step2 = el('div', { class: 'ud-step' }, el('b', {}, '2. '), waitingText(view.inbox), el('code', {}, '/read-unlocks'), copy);
    const step3 = el(
      'div',
      { class: 'ud-step' },
      el('b', {}, '3. '),
      'Results come in when this window opens. The reader also checks each schedule and approves or rejects it; you can undo any verdict below.',
      ghost('Check now', () => void act(docsGet, 'Checked for new results')),
    );
    top.replaceChildren(run, step2, step3);
  };

  const card = (r: DocRow) => {
    const c = `$${r.coin}`;
    const node = el('div', { class: r.status === 'ok' ? 'ud-card ok' : 'ud-card' });
    const head = el(
      'div',
      { class: 'ud-head' },
      r.symbol ? coinChip(r.symbol) : el('b', {}, c),
      el('span', { class: 'ow-dim' }, r.name),
      el('span', { style: 'flex:1' }),
      r.source ? ghost('Source ↗', () => openLink(r.source)) : null,
    );
    node.append(head);
    if (r.note) node.append(el('div', { class: 'ud-note' }, r.note));
    if (r.review_note)
      node.append(
        el('div', { class: 'ud-note ud-rev' }, el('b', {}, r.status === 'no' ? "Rejected by the reader's review: " : "Reader's review: "), r.review_note),
      );
    const s = r.schedule;
    if (s && s.groups.length > 0) {
      node.append(el('div', { class: 'ud-meta' }, launchText(r)));
      node.append(
        el(
          'div',
          { class: 'ud-groups' },
          s.groups.map((g) =>
            el(
              'div',
              { class: 'ud-g', title: g.quote },
              el('b', {}, g.name),
              el('span', { class: 'ud-cat' }, categoryLabel.get(g.category) ?? g.category),
              el('span', { class: 'ud-share' }, g.share_pct != null ? pctText(g.share_pct) : g.tokens ? fmtAmount(g.tokens) : '?'),
              el('span', { class: 'ud-how' }, groupHow(g)),
              el('q', { class: 'ud-q' }, g.quote),
            ),
          ),
        ),
      );
      if (s.notes) node.append(el('div', { class: 'ud-note' }, s.notes));
      const date = el('input', { type: 'date', value: r.tge ?? '' });
      node.append(
        el(
          'div',
          { class: 'ud-tge' },
          el('span', { class: 'ow-dim' }, s.tge_date ? 'Different launch date?' : 'The docs give no launch date. Type it:'),
          date,
          ghost('Use', () => {
            const v = date.value;
            void act(() => docsReview({ coin: r.coin, tge: v }), `${c}: dates worked out from ${v || 'the docs'}`);
          }),
        ),
      );
    }
    if (r.upcoming.length > 0) {
      node.append(
        el(
          'div',
          { class: 'ud-ups' },
          el('div', { class: 'uh-eyebrow' }, `Next unlocks (${r.n_upcoming} in the coming year)`),
          r.upcoming.slice(0, 6).map((u) =>
            el(
              'div',
              { class: 'ud-up' },
              el('span', {}, unlockDate(u.ts)),
              el('b', {}, fmtUsdShort(u.usd)),
              el('span', {}, `${fmtAmount(u.tokens)} tokens`),
              u.pct_circ == null ? el('span', {}, '—') : el('span', { class: circPctClass(u.pct_circ) }, `${fmtCircPct(u.pct_circ)} of circ.`),
              el('span', { class: 'ow-dim ud-to' }, u.allocs.map((a) => a.to).join(', ')),
            ),
          ),
        ),
      );
    } else if (r.stage === 'read' && s?.found) {
      node.append(el('div', { class: 'ud-note' }, 'No cliff unlocks in the coming year (finished, daily only, or no launch date).'));
    }
    if (['no_docs', 'no_links', 'error', 'none', 'full', 'queued'].includes(r.stage) || r.user_urls.length > 0) {
      const url = el('input', { type: 'url', placeholder: "Add the project's own tokenomics page (https://…)" });
      node.append(
        el(
          'div',
          { class: 'ud-add' },
          url,
          ghost('Add page', () => {
            const v = url.value;
            void act(() => docsReview({ coin: r.coin, add_url: v }), `Page added to ${c}: click Find docs to read it`);
          }),
        ),
      );
      if (r.user_urls.length > 0)
        node.append(
          el(
            'div',
            { class: 'ud-urls' },
            r.user_urls.map((u) =>
              el(
                'span',
                {},
                el('span', { class: 'ud-url' }, u),
                el(
                  'button',
                  { class: 'icon-btn', type: 'button', title: 'Remove', onClick: () => void act(() => docsReview({ coin: r.coin, drop_url: u })) },
                  icon('close', 11),
                ),
              ),
            ),
          ),
        );
    }
    if (r.stage === 'read' || r.status !== '') {
      const btns = el('div', { class: 'ud-btns' }, el('span', { style: 'flex:1' }));
      if (r.status === '')
        btns.append(
          ghost('Reject', () => void act(() => docsReview({ coin: r.coin, status: 'no' }), `${c} rejected`)),
          el(
            'button',
            { class: 'btn primary', type: 'button', onClick: () => void act(() => docsReview({ coin: r.coin, status: 'ok' }), `${c} is in the calendar`) },
            'Approve',
          ),
        );
      else btns.append(ghost('Undo', () => void act(() => docsReview({ coin: r.coin, status: '' }))));
      node.append(btns);
    }
    return node;
  };

  const render = () => {
    steps();
    tabs.replaceChildren(
      ...docTabs.map((t) =>
        el(
          'button',
          {
            class: t.key === tab ? 'ow-chip on' : 'ow-chip',
            type: 'button',
            'data-tab': t.key,
            onClick: () => {
              tab = t.key;
              render();
            },
          },
          `${t.label} ${view.coins.filter(t.has).length}`,
        ),
      ),
    );
    const current = docTabs.find((t) => t.key === tab) ?? docTabs[0]!;
    const rows = view.coins.filter(current.has);
    if (rows.length > 0) list.replaceChildren(...rows.map(card));
    else
      list.replaceChildren(
        el(
          'div',
          { class: 'ow-empty' },
          view.coins.length > 0
            ? 'None here.'
            : 'Click 1. Find docs to start (the first run takes 30–60 minutes; it runs in the background).',
        ),
      );
  };

  render();
  modal({ title: 'Unlocks from project docs', body, width: 720, buttons: [{ label: 'Close' }] });
  let off: (() => void) | undefined;
  let closed = false;
  void backendApi
    .listen('unlock_docs', () => {
      if (!body.isConnected) return;
      docsGet().then(
        (v) => {
          view = v as DocsView;
          render();
        },
        () => {},
      );
    })
    .then((u) => {
      if (closed) u();
      else off = u;
    })
    .catch(() => {});
  const check = window.setInterval(() => {
    if (body.isConnected) return;
    closed = true;
    window.clearInterval(check);
    off?.();
  }, 1_000);
}
