// The Analyzer page: the run settings, the live progress of a run, the chooser of stored runs, the
// run's summary, its pattern table and its moves, the move detail and the export. Everything from a
// run or an error goes in as text, never as markup.
import { backendApi } from '../backend';
import { el, icon, offerDownload, toast } from '../kit';
import { appState, saveState, type TabRecord } from '../state';
import { moveDetail } from './detail';
import {
  CHOICES,
  badges,
  coinOf,
  dateTime,
  exportRun,
  liftClass,
  list,
  num,
  obj,
  progress,
  readSettings,
  runParams,
  signedPct,
  sortMoves,
  str,
  type LiveStatus,
  type Obj,
  type Settings,
} from './logic';

export function analyzerPage(tab: TabRecord): { el: HTMLElement; onShow: () => void } {
  const tool = (tab.tool ??= {}) as Obj;
  const s: Settings = readSettings(tool);
  let live: LiveStatus | null = null;
  let runs: Obj[] = [];
  let loaded: Obj | null = null;
  let open: Obj | null = null;
  let subscribed = false;

  const save = () => {
    Object.assign(tool, { days: s.days, minPct: s.minPct, maxMin: s.maxMin, fp: s.fp, base: s.base, minVol: s.minVol, budget: s.budget, view: s.view, sort: s.sort });
    if (s.run !== undefined) tool['run'] = s.run;
    saveState();
  };

  const settings = el('div', { class: 'tt-card an-settings' });
  const startBtn = el('button', { class: 'tt-primary', onClick: () => void start() }, icon('search', 15), 'Analyze moves');
  const cancelBtn = el('button', { class: 'tt-btn', hidden: true, onClick: () => void backendApi.invoke('analyzer_cancel').catch(() => {}) }, 'Cancel');
  const progressText = el('div', { class: 'tt-progress-text an-progress-text' });
  const bar = el('div', { class: 'tt-bar-fill' });
  const progressBox = el('div', { class: 'tt-progress an-progress', hidden: true }, progressText, el('div', { class: 'tt-bar' }, bar));
  const chooser = el('select', { class: 'an-runs', onChange: () => void loadRun(chooser.value) }) as HTMLSelectElement;
  const output = el('div', { class: 'an-output' });

  function chipRow(label: string, choices: readonly (readonly [number, string])[], get: () => number, set: (v: number) => void, title?: string): HTMLElement {
    return el(
      'div',
      { class: 'tt-chips' },
      el('span', { class: 'tt-label', ...(title ? { title } : {}) }, label),
      ...choices.map(([v, text]) =>
        el('button', { class: `tt-chip${get() === v ? ' on' : ''}`, onClick: () => {
          set(v);
          save();
          drawSettings();
        } }, text),
      ),
    );
  }

  function toggle(text: string, title: string, get: () => boolean, set: (v: boolean) => void): HTMLElement {
    return el('button', { class: `tt-chip${get() ? ' on' : ''}`, title, onClick: () => {
      set(!get());
      save();
      drawSettings();
    } }, text);
  }

  function drawSettings(): void {
    settings.replaceChildren(
      chipRow('Look back', CHOICES.days, () => s.days, (v) => (s.days = v)),
      chipRow('Move of at least', CHOICES.minPct, () => s.minPct, (v) => (s.minPct = v)),
      chipRow('Within', CHOICES.maxMin, () => s.maxMin, (v) => (s.maxMin = v)),
      chipRow('Coins (24 h volume)', CHOICES.minVol, () => s.minVol, (v) => (s.minVol = v)),
      el(
        'div',
        { class: 'tt-chips' },
        el('span', { class: 'tt-label' }, 'Include'),
        toggle('Footprint', 'Rebuild footprint signals (exhaustion, absorption, stacked imbalances) from Binance trades. The slow part; Binance keeps trades for about 2 days.', () => s.fp, (v) => (s.fp = v)),
        toggle('Comparison', 'Also measure random quiet moments of the same coins, so the pattern table can show what is unusual before a move', () => s.base, (v) => (s.base = v)),
      ),
      ...(s.fp
        ? [chipRow('Trade budget', CHOICES.budget, () => s.budget, (v) => (s.budget = v), 'How many pages of Binance trades (1000 trades each) the whole run may download for footprint. Coins with few moves are done first; after that, the busiest coins go without footprint.')]
        : []),
      ...(s.days > 2 && s.fp ? [el('div', { class: 'tt-note' }, 'Moves older than about 2 days get no footprint: Binance only serves trades that far back.')] : []),
      el('div', { class: 'tt-actions' }, startBtn, cancelBtn),
    );
    drawProgress();
  }

  function drawProgress(): void {
    const running = live?.state === 'running';
    startBtn.disabled = running;
    cancelBtn.hidden = !running;
    progressBox.hidden = !live || live.state === 'done';
    if (!live) return;
    const p = progress(live);
    progressText.textContent = p.text;
    bar.style.width = `${p.pct}%`;
  }

  async function start(): Promise<void> {
    try {
      const reply = obj(await backendApi.invoke('analyzer_start', { params: runParams(s, appState.s.tabs) }));
      if (reply['already_running'] === true) toast('A run is already going; showing its progress.', 3000);
      // An event of this run may have come before the reply; it is newer than a fresh status.
      if (live?.run_id !== str(reply['run_id'])) {
        live = { run_id: str(reply['run_id']), state: 'running', phase: 'scan', done: 0, total: 0, current: '', moves_found: 0, waiting: false, error: null };
        drawProgress();
      }
    } catch (e) {
      toast(String(e), 5000);
    }
  }

  function onStatus(payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const before = live?.state;
    live = payload as LiveStatus;
    drawProgress();
    if (live.state === 'done' && before !== 'done') void reloadRuns(str(live.run_id));
  }

  async function reloadRuns(select?: string): Promise<void> {
    try {
      runs = list(await backendApi.invoke('analyzer_runs')).map(obj);
    } catch {
      runs = [];
    }
    chooser.replaceChildren(
      ...runs.map((r) => {
        const p = obj(r['params']);
        return el('option', { value: str(r['run_id']) }, `${dateTime(r['finished'])} · ${num(r['moves']) ?? 0} moves · ${num(p['min_pct']) ?? '–'}% in ${num(p['max_minutes']) ?? '–'} min · ${num(p['days']) ?? '–'} d`);
      }),
    );
    const ids = runs.map((r) => str(r['run_id']));
    const pick = select && ids.includes(select) ? select : s.run && ids.includes(s.run) ? s.run : ids[0];
    if (!pick) {
      drawOutput();
      return;
    }
    chooser.value = pick;
    if (str(loaded?.['run_id']) !== pick) await loadRun(pick);
    else drawOutput();
  }

  async function loadRun(id: string): Promise<void> {
    try {
      loaded = obj(await backendApi.invoke('analyzer_run', { id }));
      s.run = id;
      open = null;
      save();
    } catch (e) {
      loaded = null;
      toast(String(e), 4000);
    }
    drawOutput();
  }

  async function doExport(format: 'csv' | 'json'): Promise<void> {
    if (!loaded) return;
    try {
      const note = await exportRun(str(loaded['run_id']), format, {
        native: backendApi.transport.isNative,
        invoke: (cmd, args) => backendApi.invoke(cmd, args),
        download: offerDownload,
      });
      if (note) toast(note, 6000);
    } catch (e) {
      toast(String(e), 5000);
    }
  }

  function drawOutput(): void {
    if (open && loaded) {
      output.replaceChildren(moveDetail(open, str(loaded['run_id']), () => {
        open = null;
        drawOutput();
      }));
      return;
    }
    if (!loaded) {
      output.replaceChildren(el('div', { class: 'tt-card tt-empty' }, runs.length ? 'Pick a run above.' : 'No runs yet. Pick the settings and press Analyze moves. A 2-day run over every coin takes a few minutes, longer with footprint on.'));
      return;
    }
    const sum = obj(loaded['summary']);
    const p = obj(sum['params']);
    const moves = list(loaded['moves']).map(obj);
    const n = num(sum['moves']) ?? 0;
    const failed = list(sum['coins_failed']).length;
    let note = `${num(sum['coins']) ?? 0} coins · ${dateTime(sum['from'])} → ${dateTime(sum['to'])} · ≥${num(p['min_pct']) ?? '–'}% within ${num(p['max_minutes']) ?? '–'} min · ${num(sum['baseline']) ?? 0} quiet windows for comparison · footprint for ${num(sum['footprint_ok']) ?? 0}/${n}`;
    if (failed) note += ` · ${failed} coins could not be read`;
    const view = el('div', { class: 'an-view' });
    const tabs = el(
      'div',
      { class: 'tt-chips an-tabs' },
      el('button', { class: `tt-chip${s.view === 'patterns' ? ' on' : ''}`, onClick: () => setView('patterns') }, 'Patterns'),
      el('button', { class: `tt-chip${s.view === 'moves' ? ' on' : ''}`, onClick: () => setView('moves') }, `Moves (${n})`),
    );
    const setView = (v: 'patterns' | 'moves') => {
      s.view = v;
      save();
      drawOutput();
    };
    view.append(s.view === 'patterns' ? patternsView(list(loaded['patterns']).map(obj)) : movesView(moves));
    output.replaceChildren(
      el(
        'div',
        { class: 'tt-card an-summary' },
        el('div', { class: 'an-headline' }, el('b', null, String(n)), ' moves ', el('span', { class: 'an-up' }, `${num(sum['up']) ?? 0} up`), ' · ', el('span', { class: 'an-down' }, `${num(sum['down']) ?? 0} down`)),
        el('div', { class: 'tt-note' }, note),
        el('div', { class: 'tt-actions' },
          el('button', { class: 'tt-btn', onClick: () => void doExport('csv') }, 'Export CSV'),
          el('button', { class: 'tt-btn', onClick: () => void doExport('json') }, 'Export JSON')),
      ),
      tabs,
      view,
      el('div', { class: 'an-notes' }, ...list(loaded['notes']).map((t) => el('div', { class: 'tt-note' }, `• ${str(t)}`))),
    );
  }

  function patternsView(rows: Obj[]): HTMLElement {
    if (!rows.length) return el('div', { class: 'tt-card tt-empty' }, 'Nothing to compare: no moves were found.');
    // A count is stored as [hits, present].
    const cell = (pct: unknown, c: unknown) => {
      const k = list(c);
      const hits = num(k[0]) ?? 0;
      const present = num(k[1]) ?? 0;
      const x = num(pct);
      return el('td', { title: `${hits} of ${present}` }, x === null ? '–' : `${Math.round(x)}%`, ' ', el('small', null, `${hits}/${present}`));
    };
    const body = rows.map((r) => {
      const lift = num(r['lift']);
      return el(
        'tr',
        { class: r['small'] === true ? 'an-small' : '' },
        el('td', null, str(r['label']) || str(r['key'])),
        cell(r['up_pct'], r['up']),
        cell(r['down_pct'], r['down']),
        cell(r['base_pct'], r['base']),
        el('td', { class: liftClass(lift) }, lift === null ? '–' : `${lift.toFixed(1)}×`),
        el('td', { class: 'tt-note' }, r['small'] === true ? 'few cases' : ''),
      );
    });
    return el(
      'div',
      { class: 'an-patterns' },
      el('div', { class: 'tt-note' }, 'How often each signal was there in the 30 minutes before a move, against random quiet 30-minute windows of the same coins. Lift = how much more common it is before moves (2× = twice as common). Rows marked "few cases" have under 10 windows on a side: read them as anecdotes.'),
      el('div', { class: 'tt-table-wrap' }, el('table', { class: 'tt-table an-ptable' },
        el('thead', null, el('tr', null, ...['Signal (30 min before)', 'Before up', 'Before down', 'Quiet windows', 'Lift', ''].map((h) => el('th', null, h)))),
        el('tbody', null, ...body))),
    );
  }

  function movesView(moves: Obj[]): HTMLElement {
    const sortRow = el(
      'div',
      { class: 'tt-chips' },
      el('span', { class: 'tt-label' }, 'Sort'),
      ...([['time', 'Newest'], ['size', 'Biggest']] as const).map(([v, text]) =>
        el('button', { class: `tt-chip${s.sort === v ? ' on' : ''}`, onClick: () => {
          s.sort = v;
          save();
          drawOutput();
        } }, text),
      ),
    );
    if (!moves.length) return el('div', { class: 'an-moves' }, sortRow, el('div', { class: 'tt-card tt-empty' }, 'No moves this big in this period.'));
    const items = sortMoves(moves, s.sort).map((m) =>
      el(
        'button',
        { class: 'an-move', onClick: () => {
          open = m;
          drawOutput();
          output.scrollIntoView({ block: 'start' });
        } },
        el('div', { class: 'an-move-head' },
          el('span', { class: 'tt-note' }, dateTime(m['start'])),
          el('b', null, coinOf(m['symbol'])),
          el('span', { class: m['dir'] === 'up' ? 'an-up' : 'an-down' }, signedPct(m['pct'])),
          el('span', { class: 'tt-note' }, `${num(m['minutes']) ?? '–'} min`)),
        el('div', { class: 'an-badges' }, ...badges(m).map((b) => el('span', { class: `an-badge${b.cls ? ` an-b-${b.cls}` : ''}`, ...(b.title ? { title: b.title } : {}) }, b.text))),
      ),
    );
    return el('div', { class: 'an-moves' }, sortRow, el('div', { class: 'an-move-list' }, ...items));
  }

  drawSettings();
  const page = el(
    'div',
    { class: 'tt-page an-page' },
    el('div', { class: 'tt-title' }, icon('bars', 22), el('h2', null, 'Analyzer')),
    el('div', { class: 'tt-line' }, 'Finds every big fast move on the Binance perpetuals and shows what happened before and around it: market data, footprint signals, spot vs perp CVD, onchain alerts and unlocks. Then compares that with quiet moments of the same coins.'),
    settings,
    progressBox,
    el('div', { class: 'tt-chips an-chooser' }, el('span', { class: 'tt-label' }, 'Run'), chooser),
    output,
  );

  const onShow = () => {
    if (!subscribed) {
      subscribed = true;
      void backendApi.listen('analyzer', onStatus).catch(() => {});
      void backendApi.invoke('analyzer_status').then((st) => {
        if (st && typeof st === 'object' && !live) {
          live = st as LiveStatus;
          drawProgress();
        }
      }).catch(() => {});
    }
    void reloadRuns();
  };
  return { el: page, onShow };
}
