// The card of one on-chain alert: coin and title, size, the two sides and the chain, severity,
// direction and age. Every text from the alert goes in as text; links open through the board's opener.
import { el } from '../kit';
import { fmtAgo, fmtUsd } from '../overview/format';
import { coinChip, openLink } from '../overview/helpers';
import { addressLink, chainName, direction, kindTitle, shortAddress, sideTitle, txLink, type OnchainAlert } from './model';

function side(a: OnchainAlert, address: string, label: string, tier: string): HTMLElement {
  return el(
    'span',
    {
      class: 'oc-side',
      title: sideTitle(address, label, tier),
      onClick: (e: MouseEvent) => {
        e.stopPropagation();
        if (address) openLink(addressLink(a.chain, address));
      },
    },
    label || shortAddress(address),
    tier === 'hot' || tier === 'cold' ? el('span', { class: `oc-tier ${tier}` }, tier) : null,
  );
}

export function alertCard(a: OnchainAlert, fresh: boolean): HTMLElement {
  const size: (Node | string)[] = [el('span', { class: 'oc-usd' }, fmtUsd(a.usd))];
  if (typeof a.pct_mcap === 'number') size.push(` · ${a.pct_mcap.toFixed(2)}% of mcap`);
  if (typeof a.pct_vol === 'number') size.push(` · ${a.pct_vol.toFixed(1)}% of daily volume`);
  const dir = direction(a.kind);
  const sev = ['minor', 'medium', 'high'].includes(a.severity) ? a.severity : 'minor';
  return el(
    'div',
    {
      class: `oc-card ${sev}${fresh ? ' fresh' : ''}`,
      title: 'Open the transaction',
      'data-id': a.id,
      onClick: () => {
        if (a.tx) openLink(txLink(a.chain, a.tx));
      },
    },
    el('div', { class: 'oc-top' }, coinChip(a.symbol), el('span', { class: `oc-kind k-${a.kind}` }, kindTitle(a))),
    el('div', { class: 'oc-size' }, ...size),
    el(
      'div',
      { class: 'oc-path' },
      side(a, a.from, a.from_label, a.from_tier),
      ' → ',
      side(a, a.to, a.to_label, a.to_tier),
      el('span', { class: 'oc-chain' }, ` · ${chainName(a.chain)}`),
    ),
    el(
      'div',
      { class: 'oc-foot' },
      el('span', { class: 'oc-sev' }, a.severity.toUpperCase()),
      dir ? el('span', { class: `oc-dir ${dir}` }, `· ${dir.toUpperCase()}`) : null,
      el('span', { class: 'oc-age', 'data-ts': String(a.ts) }, fmtAgo(a.ts)),
    ),
  );
}

export function refreshAges(root: ParentNode): void {
  for (const age of root.querySelectorAll<HTMLElement>('.oc-age')) age.textContent = fmtAgo(Number(age.dataset['ts']));
}
