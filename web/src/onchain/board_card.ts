// The "Onchain alerts" card of the Overview board: chain and size chips, the kinds pop-up behind the
// gear, the status pill and the newest alerts that pass the card's filter.
import { el, popover } from '../kit';
import { cardHead } from '../overview/helpers';
import { stores } from '../overview/page_stores';
import type { Card, CardSettings, Save } from '../overview/registry';
import { alertCard, refreshAges } from './card';
import { onchainSettingsDialog, readOnchainCfg } from './dialog';
import { boardFilter, CHAINS, KINDS, passesBoard, pill, SIZE_CHIPS, type OnchainAlert } from './model';
import { installOnchainStyle } from './style';

export const BOARD_SHOWN = 120;
const TICK_MS = 5_000;

export function onchainCard(settings: CardSettings, save: Save): Card {
  installOnchainStyle();
  const f0 = boardFilter(settings);
  settings['chain'] = f0.chain;
  settings['minSev'] = f0.minSev;
  settings['hideKinds'] = f0.hideKinds;
  let store: OnchainAlert[] = [];
  const list = el('div', { class: 'oc-grid' });
  const chips = el('div', { class: 'oc-chips' });
  const pillEl = el('span', { class: 'oc-pill' }, 'connecting');

  const drawList = () => {
    const f = boardFilter(settings);
    const shown = store.filter((a) => passesBoard(a, f)).slice(0, BOARD_SHOWN);
    if (!shown.length) {
      list.replaceChildren(
        el(
          'div',
          { class: 'oc-empty' },
          store.length
            ? 'Nothing matches the filters'
            : 'Watching the chains. Big transfers show up here as they happen (thresholds and chains: ⚙ → Onchain settings).',
        ),
      );
      return;
    }
    list.replaceChildren(...shown.map((a) => alertCard(a, false)));
  };
  const drawChips = () => {
    const chain = el(
      'select',
      {
        title: 'Chain',
        onChange: () => {
          settings['chain'] = chain.value;
          save();
          drawList();
        },
      },
      el('option', { value: 'all' }, 'All chains'),
      ...CHAINS.map((c) => el('option', { value: c.key }, c.name)),
    ) as HTMLSelectElement;
    chain.value = String(settings['chain']);
    chips.replaceChildren(
      chain,
      el('span', { class: 'oc-gap' }),
      ...SIZE_CHIPS.map((c) =>
        el(
          'button',
          {
            class: settings['minSev'] === c.sev ? 'ow-chip on' : 'ow-chip',
            type: 'button',
            onClick: () => {
              settings['minSev'] = c.sev;
              save();
              drawChips();
              drawList();
            },
          },
          c.label,
        ),
      ),
    );
  };
  const gear = (e: MouseEvent) => {
    const hidden = () => boardFilter(settings).hideKinds;
    const boxes = KINDS.map((k) => {
      const box = el('input', {
        type: 'checkbox',
        checked: !hidden().includes(k.kind),
        onChange: () => {
          settings['hideKinds'] = KINDS.filter((_, i) => !boxes[i]!.checked).map((x) => x.kind);
          save();
          drawList();
        },
      }) as HTMLInputElement;
      return box;
    });
    const close = popover(
      { x: e.clientX - 280, y: e.clientY + 10 },
      el(
        'div',
        { class: 'ow-pop oc-pop' },
        el('div', { class: 'ow-label' }, 'Show'),
        ...KINDS.map((k, i) => el('label', { class: 'ow-check' }, boxes[i]!, el('span', {}, k.filter))),
        el(
          'button',
          {
            class: 'btn ow-wide-btn',
            type: 'button',
            onClick: () => {
              close();
              void onchainSettingsDialog();
            },
          },
          'Onchain settings…',
        ),
      ),
    );
  };

  let live = false;
  const askStatus = async () => {
    const cfg = await readOnchainCfg();
    if (!cfg) return; // the pill stays as it was
    const p = pill(cfg);
    live = p.text === 'live';
    pillEl.textContent = p.text;
    pillEl.title = p.title;
    pillEl.className = p.lit ? 'oc-pill on' : 'oc-pill';
  };

  const node = el('div', { class: 'ow-card oc-one' }, cardHead('Onchain alerts', [pillEl], gear), chips, list);
  drawChips();
  drawList();
  void askStatus();
  const off = stores.onchainStore((l, fresh) => {
    store = l;
    if (fresh && list.querySelector('.oc-card')) {
      if (!passesBoard(fresh, boardFilter(settings))) return;
      list.prepend(alertCard(fresh, true));
      while (list.children.length > BOARD_SHOWN) list.lastElementChild?.remove();
      return;
    }
    drawList();
  });
  let ticks = 0;
  const timer = window.setInterval(() => {
    if (!node.isConnected) return;
    ticks += 1;
    const sixth = ticks % 6 === 0;
    if (!live || sixth) void askStatus();
    if (sixth) refreshAges(list);
  }, TICK_MS);
  return {
    el: node,
    destroy: () => {
      off();
      window.clearInterval(timer);
    },
  };
}
