// The Scanner page: which traits to scan for and the minimum volume, the scan's progress, the ranked
// table of flagged perpetuals, and the group panel that hands tickers to the Analysis tab. Texts of
// the backend (badges, errors) go in as text, never as markup.
import { backendApi } from '../backend';
import { hooks } from '../frame/hooks';
import { chartMenu } from '../frame/row_menu';
import { el, fmtPct, fmtPrice, fmtMult, fmtUsd, icon, upDownClass } from '../kit';
import { saveState, type TabRecord } from '../state';
import { cancelFollowed, followJobs, type Snapshot } from './follow';
import {
  TRAITS,
  TRAIT_LABELS,
  VOLUMES,
  fundingCell,
  restoreMinVol,
  restoreModes,
  scanNote,
  scanProgress,
  tickerOf,
  toggleTrait,
  type Progress,
  type Trait,
} from './logic';

interface ScanRow {
  symbol: string;
  matched?: { type?: string; badge?: string; cls?: string }[];
  funding_rate?: number | null;
  global_ratio?: number | null;
  top_ratio?: number | null;
  volume_median_ratio?: number | null;
  price?: number | null;
  change_pct_24h?: number | null;
  volume_usd?: number | null;
}

const openAnalysis = (tickers: string[]) => hooks.openAnalysis?.(tickers);

// The scan a Scanner page last followed: a page built later (its tab reopened) takes it up again
// while it runs. The tab's own record keeps it across a reload of the page.
interface FollowedScan {
  id: string;
  startedAt: number | null;
}
let lastScan: FollowedScan | null = null;

function savedScan(saved: unknown): FollowedScan | null {
  const s = saved as { id?: unknown; startedAt?: unknown } | null | undefined;
  if (!s || typeof s.id !== 'string' || !s.id) return null;
  return { id: s.id, startedAt: typeof s.startedAt === 'number' ? s.startedAt : null };
}

export function scannerPage(tab: TabRecord): { el: HTMLElement } {
  const tool = (tab.tool ??= {});
  let selected = restoreModes(tool['modes']);
  let minVol = restoreMinVol(tool['minVol']);
  let results: ScanRow[] = [];
  let running = false;
  let shownTraits: string[] = [...selected];
  let groupTraits = new Set<Trait>();

  const chips = el('div', { class: 'tt-chips' });
  const volChips = el('div', { class: 'tt-chips' });
  const startBtn = el('button', { class: 'tt-primary', onClick: () => void start() }, icon('search', 15), 'Scan market');
  const cancelBtn = el('button', { class: 'tt-btn', hidden: true, onClick: () => cancel() }, 'Cancel');
  const progressText = el('div', { class: 'tt-progress-text' });
  const bar = el('div', { class: 'tt-bar-fill' });
  const progress = el('div', { class: 'tt-progress', hidden: true }, progressText, el('div', { class: 'tt-bar' }, bar));
  const output = el('div', { class: 'tt-output' });
  const group = el('div', { class: 'tt-group' });

  const save = () => {
    tool['modes'] = [...selected];
    tool['minVol'] = minVol;
    saveState();
  };

  function drawChips(): void {
    chips.replaceChildren(
      el('span', { class: 'tt-label' }, 'Scan for'),
      ...TRAITS.map((t) =>
        el('button', { class: `tt-chip${selected.has(t) ? ' on' : ''}`, 'data-trait': t, onClick: () => {
          selected = toggleTrait(selected, t);
          save();
          drawChips();
        } }, TRAIT_LABELS[t]),
      ),
      el('button', { class: `tt-chip${selected.size === TRAITS.length ? ' on' : ''}`, title: 'Select every criterion', onClick: () => {
        selected = new Set(TRAITS);
        save();
        drawChips();
      } }, 'All'),
    );
    volChips.replaceChildren(
      el('span', { class: 'tt-label' }, 'Min 24h volume'),
      ...VOLUMES.map(([label, v]) =>
        el('button', { class: `tt-chip${minVol === v ? ' on' : ''}`, onClick: () => {
          minVol = v;
          save();
          drawChips();
        } }, label),
      ),
    );
  }

  const follower = followJobs((snap) => show(snap), 250, (why) => {
    setRunning(false);
    progress.hidden = true;
    output.replaceChildren(el('div', { class: 'tt-card tt-error' }, why));
    remember(null);
  });

  function remember(scan: FollowedScan | null): void {
    lastScan = scan;
    if (scan) tool['scanJob'] = { id: scan.id, startedAt: scan.startedAt };
    else delete tool['scanJob'];
    saveState();
  }

  function setRunning(on: boolean): void {
    running = on;
    startBtn.disabled = on;
    cancelBtn.hidden = !on;
  }

  async function start(): Promise<void> {
    if (running) return;
    startBtn.disabled = true;
    output.replaceChildren();
    group.replaceChildren();
    results = [];
    shownTraits = [...selected];
    groupTraits = new Set();
    progress.hidden = false;
    progressText.textContent = 'Loading symbol list…';
    bar.style.width = '0%';
    try {
      const reply = (await backendApi.invoke('tool_scan_start', { modes: [...selected], minVolume: minVol })) as { job_id: string };
      setRunning(true);
      remember({ id: reply.job_id, startedAt: null });
      follower.follow(reply.job_id);
    } catch (e) {
      startBtn.disabled = false;
      progress.hidden = true;
      output.replaceChildren(el('div', { class: 'tt-card tt-error' }, String(e)));
    }
  }

  const cancel = () => void cancelFollowed(follower);

  function show(snap: Snapshot): void {
    const state = snap.state;
    if (follower.startedAt !== null && lastScan?.id === follower.jobId && lastScan.startedAt !== follower.startedAt)
      remember({ id: follower.jobId, startedAt: follower.startedAt });
    const params = snap['params'] as { traits?: unknown } | undefined;
    if (Array.isArray(params?.traits) && params.traits.length) shownTraits = params.traits.map(String);
    results = Array.isArray(snap['results']) ? (snap['results'] as ScanRow[]) : [];
    setRunning(state === 'queued' || state === 'running');
    progress.hidden = !(running || state === 'cancelled');
    if (running) {
      const p = scanProgress(snap['progress'] as Progress | undefined, results.length);
      progressText.textContent = p.text;
      bar.style.width = `${p.pct}%`;
      drawTable('running');
      return;
    }
    if (state === 'error') {
      output.replaceChildren(el('div', { class: 'tt-card tt-error' }, typeof snap['error'] === 'string' && snap['error'] ? snap['error'] : 'Scan failed.'));
      return;
    }
    if (state === 'cancelled') {
      progressText.textContent = 'Cancelled';
      drawTable('cancelled');
    } else {
      drawTable('done');
    }
  }

  function drawTable(state: 'running' | 'done' | 'cancelled'): void {
    if (!results.length) {
      if (state === 'running') output.replaceChildren();
      else {
        // Only a finished scan may say that nothing qualifies; a cancelled one did not look at everything.
        output.replaceChildren(
          el('div', { class: 'tt-card tt-empty' }, state === 'done' ? 'No symbols currently meet the selected criteria.' : 'Cancelled before any symbol was flagged; the scan did not finish.'),
        );
        group.replaceChildren();
      }
      return;
    }
    const head = el('tr', null, ...['Symbol', 'Setup', 'Funding (8h)', 'Global L/S', 'Top L/S', 'Vol / median', 'Price', '24h', 'Volume', ''].map((h) => el('th', null, h)));
    const rows = results.map((r) => {
      const ticker = tickerOf(r.symbol);
      const funding = fundingCell(r.funding_rate);
      const tr = el(
        'tr',
        null,
        el('td', null, el('b', null, ticker)),
        el('td', null, ...(r.matched ?? []).map((m) => el('span', { class: `tt-badge tt-b-${m.cls ?? 'info'}` }, m.badge ?? ''))),
        el('td', { class: funding.cls }, funding.text),
        el('td', null, fmtMult(r.global_ratio)),
        el('td', null, fmtMult(r.top_ratio)),
        el('td', null, fmtMult(r.volume_median_ratio)),
        el('td', null, fmtPrice(r.price)),
        el('td', { class: upDownClass(r.change_pct_24h) }, fmtPct(r.change_pct_24h, 2)),
        el('td', null, fmtUsd(r.volume_usd)),
        el(
          'td',
          { class: 'tt-acts' },
          el('button', { class: 'tt-icon', title: `Analyze ${ticker} in the Analysis tab`, onClick: () => openAnalysis([ticker]) }, icon('func', 15)),
          el('button', { class: 'tt-icon', title: `Open ${r.symbol} chart in a new tab`, onClick: () => hooks.openChart?.(r.symbol, false) }, icon('chart', 15)),
        ),
      );
      chartMenu(tr, r.symbol, [{ label: 'Analyze in Analysis tab', fn: () => openAnalysis([ticker]) }]);
      return tr;
    });
    const labels = shownTraits.map((t) => TRAIT_LABELS[t as Trait] ?? t).join(', ');
    output.replaceChildren(
      el('div', { class: 'tt-table-wrap' }, el('table', { class: 'tt-table' }, el('thead', null, head), el('tbody', null, ...rows))),
      el('div', { class: 'tt-note' }, scanNote(results.length, state, labels)),
    );
    if (state !== 'running') drawGroup();
  }

  function drawGroup(): void {
    const matching = () => results.filter((r) => [...groupTraits].every((t) => (r.matched ?? []).some((m) => m.type === t)));
    const analyze = el('button', { class: 'tt-btn', disabled: groupTraits.size === 0, onClick: () => {
      const found = matching();
      if (!found.length) output.append(el('div', { class: 'tt-note tt-nomatch' }, 'No flagged coins match all the selected traits together.'));
      else openAnalysis(found.map((r) => tickerOf(r.symbol)));
    } }, icon('func', 14), 'Analyze selected group');
    group.replaceChildren(
      el(
        'div',
        { class: 'tt-card' },
        el('div', { class: 'tt-chips' }, el('span', { class: 'tt-label' }, 'Analyze coins flagged for ALL of'),
          ...TRAITS.map((t) => el('button', { class: `tt-chip${groupTraits.has(t) ? ' on' : ''}`, onClick: () => {
            if (groupTraits.has(t)) groupTraits.delete(t);
            else groupTraits.add(t);
            drawGroup();
          } }, TRAIT_LABELS[t]))),
        el('div', { class: 'tt-actions' }, analyze),
      ),
      el('div', { class: 'tt-actions' }, el('button', { class: 'tt-btn', onClick: () => openAnalysis(results.map((r) => tickerOf(r.symbol))) }, icon('func', 14), 'Analyze all flagged')),
    );
  }

  // Takes up the scan this tab (or the page's last Scanner) followed, while it still runs.
  async function reattach(): Promise<void> {
    const scan = savedScan(tool['scanJob']) ?? lastScan;
    if (!scan) return;
    let snap: Snapshot;
    try {
      snap = (await backendApi.invoke('tool_job_get', { jobId: scan.id })) as Snapshot;
    } catch {
      remember(null);
      return;
    }
    const started = typeof snap['started_at'] === 'number' ? (snap['started_at'] as number) : null;
    const same = snap['kind'] === 'scan' && (scan.startedAt === null || started === scan.startedAt);
    if (!same || !(snap.state === 'queued' || snap.state === 'running')) return;
    if (running || follower.jobId) return;
    setRunning(true);
    progress.hidden = false;
    remember({ id: scan.id, startedAt: started });
    follower.follow(scan.id, started);
  }

  drawChips();
  void reattach();
  const page = el(
    'div',
    { class: 'tt-page tt-scanner' },
    el('div', { class: 'tt-title' }, icon('search', 20), el('h2', null, 'Scanner')),
    el('div', { class: 'tt-line' }, 'Every Binance USDT perpetual, checked for crowded funding, retail-vs-top-trader divergence and volume spikes.'),
    el('div', { class: 'tt-card' }, chips, volChips),
    el('div', { class: 'tt-actions' }, startBtn, cancelBtn),
    progress,
    output,
    group,
  );
  return { el: page };
}
