// The Past unlocks card (board type "unlockhist", usually full page in a tab of its own): a search over
// every project of the calendar and, for the chosen one, its upcoming and past unlocks, what each past
// unlock was worth on its day, the price around the last four and into the next one, and 30 days of
// price, funding and long/short ratios. Only answers to the latest request are drawn.
import { backendApi, type Unlisten } from '../backend';
import { el, icon } from '../kit';
import { openChart, openLink } from '../overview/helpers';
import type { Card, CardSettings, Save } from '../overview/registry';
import { resetUnlockCoins, unlockCoin, unlockCoins, unlockMarket, type UnlockCoin } from './api';
import { openYourUnlocks } from './dialog';
import { projectIcon } from './dom';
import { circPctClass, fmtAmount, fmtCircPct, fmtCountdown, fmtUsdShort, knownUsd, type UnlockRow } from './helpers';
import { marketChart, pathsChart } from './past_charts';
import {
  askLatest,
  errorText,
  fmtDateUtc,
  nextChips,
  Requests,
  searchCandidates,
  type CoinView,
  type MarketView,
  type PastRow,
} from './past_model';

const BLUR_CLEAR_MS = 150;
const REDRAW_PX = 4;

const recipientName = (a: UnlockRow['allocs'][number]) => a.to || a.cat_name;

// The distinct recipients of a row, largest allocation first.
function recipientNames(r: UnlockRow): string {
  const names: string[] = [];
  for (const a of [...r.allocs].sort((x, y) => y.tokens - x.tokens)) {
    const n = recipientName(a);
    if (n && !names.includes(n)) names.push(n);
  }
  return names.join(', ');
}

export function unlockTable(rows: readonly (UnlockRow | PastRow)[], past: boolean): HTMLElement {
  const head = el(
    'tr',
    {},
    ...['Date', 'Tokens', past ? 'Value then' : 'Value', '% of circulating', 'To'].map((h) => el('th', {}, h)),
  );
  const body = rows.map((r) => {
    const value = past ? (r as PastRow).value_then : r.usd;
    const pct = r.pct_circ;
    return el(
      'tr',
      {},
      el('td', {}, fmtDateUtc(r.ts)),
      el('td', { class: 'uh-num' }, fmtAmount(r.tokens ?? 0)),
      el('td', { class: 'uh-num' }, value !== null && value !== undefined ? fmtUsdShort(value) : '—'),
      el(
        'td',
        { class: `uh-num ${!past && pct !== null ? circPctClass(pct) : ''}`.trim(), title: "Of today's circulating supply" },
        pct !== null && pct !== undefined ? fmtCircPct(pct) : '—',
      ),
      el('td', { class: 'uh-to' }, recipientNames(r)),
    );
  });
  return el('div', { class: 'uh-tablewrap' }, el('table', { class: 'uh-table' }, el('thead', {}, head), el('tbody', {}, ...body)));
}

// "The next X unlock is on ...": what, how much, to whom and how likely it is to be sold.
function leadParagraph(v: CoinView): HTMLElement {
  const u = v.upcoming[0];
  const p = el('p', { class: 'uh-lead' });
  if (!u) {
    p.append(`No upcoming cliff unlocks of ${v.coin} on record.`);
    const last = v.past[0];
    if (last) p.append(` The last one was on ${fmtDateUtc(last.ts)}.`);
    return p;
  }
  const usd = knownUsd(u);
  p.append(`The next ${v.coin} unlock is on `, el('b', {}, fmtDateUtc(u.ts)), `: ${fmtAmount(u.tokens ?? 0)} ${v.coin} (${usd === null ? 'no price known' : `about ${fmtUsdShort(usd)}`})`);
  if (u.pct_circ !== null && u.pct_circ !== undefined) p.append(el('b', {}, `, ${fmtCircPct(u.pct_circ)} of the circulating supply`));
  const groups = new Map<string, number>();
  for (const a of u.allocs) {
    const n = recipientName(a);
    groups.set(n, (groups.get(n) ?? 0) + a.tokens);
  }
  const circ = v.circ ?? 0;
  const to = [...groups.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4)
    .map(([n, t]) => `${n || 'Other'} (${circ > 0 ? `${((t / circ) * 100).toFixed(2)}%` : fmtAmount(t)})`);
  p.append(to.length ? `. It goes to ${to.join(', ')}.` : '.');
  const ins = u.insider_pct;
  if (ins !== null && ins !== undefined) {
    if (ins >= 50) p.append(' Most of it goes to the team, insiders or investors, the holders most likely to sell.');
    else if (ins > 0) p.append(` ${Math.round(ins)}% of it goes to the team, insiders or investors.`);
    else p.append(' None of it goes to the team or investors.');
  }
  return p;
}

// The element that scrolls the card: the card itself in a dock panel, the page in the phone layout.
function scroller(node: HTMLElement): Element {
  for (let n: HTMLElement | null = node; n; n = n.parentElement) {
    const y = getComputedStyle(n).overflowY;
    if ((y === 'auto' || y === 'scroll') && n.scrollHeight > n.clientHeight) return n;
  }
  return document.scrollingElement ?? document.documentElement;
}

const box = (title: string, ...children: (Node | string)[]) => el('section', { class: 'uh-box' }, el('h3', {}, title), ...children);
const note = (text: string) => el('p', { class: 'uh-note' }, text);

export function pastUnlocksCard(settings: CardSettings, save: Save): Card {
  let coins: UnlockCoin[] = [];
  let destroyed = false;
  const coinReqs = new Requests();
  const marketReqs = new Requests();
  let resize: ResizeObserver | null = null;
  let blurTimer = 0;

  const drop = el('div', { class: 'uh-drop' });
  const search = el('input', {
    class: 'uh-search',
    type: 'text',
    placeholder: "Search any coin's unlocks: ticker or name",
    autocomplete: 'off',
    spellcheck: 'false',
    onInput: () => drawDrop(),
    onFocus: () => {
      window.clearTimeout(blurTimer);
      drawDrop();
    },
    onBlur: () => {
      blurTimer = window.setTimeout(() => drop.replaceChildren(), BLUR_CLEAR_MS);
    },
    onKeydown: (e: KeyboardEvent) => {
      if (e.key === 'Enter') {
        const first = searchCandidates(coins, search.value)[0];
        if (first) choose(first);
      } else if (e.key === 'Escape') {
        search.value = '';
        drop.replaceChildren();
      }
    },
  });
  const body = el('div', { class: 'uh-body' });
  const node = el('div', { class: 'ow-card uh-card' }, el('div', { class: 'uh-searchrow' }, icon('search', 14), search, drop), body);

  function slug(): string {
    return typeof settings['uSlug'] === 'string' ? settings['uSlug'] : '';
  }

  function choose(c: UnlockCoin): void {
    settings['uSlug'] = c.slug;
    save();
    search.value = '';
    drop.replaceChildren();
    search.blur();
    load(false);
  }

  function drawDrop(): void {
    const found = searchCandidates(coins, search.value);
    if (!found.length) {
      drop.replaceChildren(search.value.trim() ? el('div', { class: 'uh-none' }, "No cliff unlocks on record for that (DefiLlama's list)") : '');
      return;
    }
    drop.replaceChildren(
      ...found.map((c) =>
        el(
          'button',
          {
            class: 'uh-cand',
            type: 'button',
            onMousedown: (e: MouseEvent) => {
              e.preventDefault();
              choose(c);
            },
          },
          projectIcon(c.slug, c.coin),
          el('b', {}, c.coin),
          el('span', { class: 'uh-cname' }, c.name),
          el('span', { class: 'uh-cnext' }, c.next !== null ? fmtCountdown(c.next) : 'no upcoming'),
        ),
      ),
    );
  }

  function drawStart(): void {
    const chips = nextChips(coins);
    body.replaceChildren(
      note('Search a coin above to see all its unlocks and how the price moved around past ones.'),
      chips.length ? el('div', { class: 'mu-eyebrow' }, 'Next unlocks') : '',
      el(
        'div',
        { class: 'uh-chips' },
        ...chips.map((c) => el('button', { class: 'ow-chip', type: 'button', onClick: () => choose(c) }, `$${c.coin} · ${fmtCountdown(c.next ?? 0)}`)),
      ),
    );
  }

  function marketArea(v: CoinView): HTMLElement {
    const area = el('div', { class: 'uh-market' });
    resize?.disconnect();
    resize = null;
    if (!v.symbol) {
      area.append(el('div', { class: 'ow-empty' }, `${v.coin} has no Binance futures contract, so there is no funding or long/short data.`));
      return area;
    }
    area.append(el('div', { class: 'ow-empty' }, 'Loading…'));
    let drawn = -1;
    let market: MarketView | null = null;
    const draw = () => {
      if (!market || !area.isConnected) return;
      drawn = area.clientWidth;
      area.replaceChildren(marketChart(market, v.coin, drawn));
    };
    askLatest(
      marketReqs,
      () => unlockMarket(v.slug) as Promise<MarketView>,
      (m) => {
        market = m;
        draw();
      },
      (e) => area.replaceChildren(el('div', { class: 'ow-empty' }, `Could not load (${errorText(e)})`)),
    );
    resize = new ResizeObserver(() => {
      if (market && Math.abs(area.clientWidth - drawn) > REDRAW_PX) draw();
    });
    resize.observe(area);
    return area;
  }

  function coinPage(v: CoinView): HTMLElement[] {
    const buttons = el('div', { class: 'uh-buttons' });
    if (v.symbol) {
      buttons.append(
        el('button', { class: 'btn primary uh-chart', type: 'button', onClick: () => openChart(v.symbol, false) }, `Live ${v.coin} chart, funding and OI`),
      );
    }
    if (v.url) buttons.append(el('button', { class: 'btn uh-llama', type: 'button', onClick: () => openLink(v.url) }, 'Schedule on DefiLlama ↗'));
    else buttons.append(el('button', { class: 'btn uh-yours', type: 'button', onClick: () => void openYourUnlocks() }, 'Edit your unlocks'));

    const n = v.past.length;
    const newest = v.past[0];
    const pastNote = newest
      ? note(
          `${n > 1 ? `The last ${n} ${v.coin} cliff unlocks; the most recent,` : `The last ${v.coin} cliff unlock,`} on ${fmtDateUtc(newest.ts)}, released ` +
            `${newest.pct_circ !== null && newest.pct_circ !== undefined ? fmtCircPct(newest.pct_circ) : 'an unknown share'} of today's circulating supply. ` +
            'How price moved around each one is in the chart below.',
        )
      : null;
    return [
      el('div', { class: 'mu-eyebrow' }, `Token unlocks · ${v.coin}`),
      el('h2', { class: 'uh-title' }, projectIcon(v.slug, v.coin), el('span', { class: 'uh-tname' }, `${v.name} (${v.coin}) token unlocks`)),
      leadParagraph(v),
      buttons,
      box(`Upcoming ${v.coin} unlocks`, v.upcoming.length ? unlockTable(v.upcoming, false) : note('None on record.')),
      newest
        ? box(`Past ${v.coin} unlocks`, pastNote!, unlockTable(v.past, true))
        : box(`Past ${v.coin} unlocks`, note('No cliff unlocks in the last 13 months.')),
      box(
        `Price around past ${v.coin} unlocks`,
        pathsChart(v),
        note(
          `Each coloured line is one of the last ${Math.min(4, n)} ${v.coin} unlocks (dates below the chart). Every line starts at 0% = the price 14 days ` +
            'before that unlock, so they can be compared side by side: the yellow dashed line is the unlock day, and the right half is what the price ' +
            'did in the two weeks after. The white dashed line is the price now, running into the next unlock. Binance futures daily closes.',
        ),
      ),
      box(
        `Price, funding and long/short around ${v.coin} unlocks`,
        marketArea(v),
        note(
          'The last 30 days (Binance keeps long/short history for 30 days), on to the next unlock when it is within two weeks; yellow dashed lines ' +
            'are unlock days. Funding: what longs pay shorts each funding interval (positive = longs are crowded and paying). Top traders L/S: long ' +
            "vs short positions of Binance's biggest accounts. Crowd L/S: how many accounts are long vs short. Above 1 means more long.",
        ),
      ),
      box(
        'How to read a token unlock',
        note(
          "A cliff unlock is a block of tokens that becomes transferable on one day, usually from the team's, investors' or a treasury's vesting " +
            'plan. It adds supply that can reach the market; whether it is sold depends on who receives it. Tokens going to the team, insiders and ' +
            'investors are the likeliest to be sold; ecosystem, staking and community allocations often stay put.',
        ),
        note(
          "Schedules come from DefiLlama's public vesting data and each project's published plan, and can change. Dates are in UTC; % of " +
            "circulating is of today's supply. Not a signal, not a call.",
        ),
      ),
    ];
  }

  function load(keep: boolean): void {
    const s = slug();
    if (!s) {
      coinReqs.drop();
      marketReqs.drop();
      drawStart();
      return;
    }
    const scrolling = scroller(node);
    const scroll = scrolling.scrollTop;
    if (!keep) body.replaceChildren(el('div', { class: 'ow-empty' }, 'Loading…'));
    askLatest(
      coinReqs,
      () => unlockCoin(s) as Promise<CoinView>,
      (v) => {
        body.replaceChildren(...coinPage(v));
        if (keep) scrolling.scrollTop = scroll;
      },
      (e) => {
        resize?.disconnect();
        body.replaceChildren(el('div', { class: 'ow-empty uh-error' }, `Could not load this coin (${errorText(e)}). Search another one above.`));
      },
    );
  }

  function loadCoins(): void {
    unlockCoins().then(
      (rows) => {
        if (destroyed) return;
        coins = rows;
        if (!slug()) drawStart();
      },
      () => {
        coins = [];
      },
    );
  }

  let unlisten: Unlisten | null = null;
  void backendApi
    .listen('unlocks', () => {
      if (destroyed) return;
      resetUnlockCoins();
      loadCoins();
      load(true);
    })
    .then((off) => {
      if (destroyed) off();
      else unlisten = off;
    });

  loadCoins();
  load(false);
  return {
    el: node,
    destroy: () => {
      destroyed = true;
      unlisten?.();
      coinReqs.drop();
      marketReqs.drop();
      resize?.disconnect();
      window.clearTimeout(blurTimer);
    },
  };
}
