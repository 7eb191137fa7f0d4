// The small pieces of page the unlock cards share: a project's badge and its recipients as chips.
import { backendApi } from '../backend';
import { el } from '../kit';
import { fmtAmount, recipientGroups, type UnlockRow } from './helpers';

// DefiLlama's protocol icons. The desktop page's content policy admits this origin for images;
// the phone page's policy admits only the one coin-icon host, so the phone keeps the letters.
export const ICON_ORIGIN = 'https://icons.llama.fi';

// What became of each project's icon: a loaded image is copied for later cards (no new request),
// and one that failed is not asked again while the page lives (cards redraw every minute).
const loadedIcons = new Map<string, HTMLImageElement>();
const failedIcons = new Set<string>();
// The badges waiting for an icon on its way, so a redraw meanwhile does not ask for it again.
const waitingIcons = new Map<string, HTMLElement[]>();

function iconsAllowed(): boolean {
  return !backendApi.transport.isRemote;
}

// The coin's first letter, replaced by the project's icon once that loads (offline it never does).
export function projectIcon(slug: string, coin: string, allowed = iconsAllowed()): HTMLElement {
  const badge = el('span', { class: 'ul-icon' }, (coin[0] ?? '?').toUpperCase());
  if (!slug || !allowed || failedIcons.has(slug)) return badge;
  const loaded = loadedIcons.get(slug);
  if (loaded) {
    badge.replaceChildren(loaded.cloneNode() as HTMLImageElement);
    return badge;
  }
  const waiting = waitingIcons.get(slug);
  if (waiting) {
    waiting.push(badge);
    return badge;
  }
  waitingIcons.set(slug, [badge]);
  const img = new Image();
  img.alt = '';
  img.width = 20;
  img.height = 20;
  img.referrerPolicy = 'no-referrer';
  img.onload = () => {
    loadedIcons.set(slug, img);
    for (const b of waitingIcons.get(slug) ?? []) b.replaceChildren(img.cloneNode() as HTMLImageElement);
    waitingIcons.delete(slug);
  };
  img.onerror = () => {
    failedIcons.add(slug);
    waitingIcons.delete(slug);
  };
  img.src = `${ICON_ORIGIN}/icons/protocols/${encodeURIComponent(slug)}?w=48&h=48`;
  return badge;
}

export function recipientChips(row: UnlockRow): HTMLElement[] {
  const groups = recipientGroups(row);
  const total = row.tokens ?? 0;
  const chips = groups.slice(0, 3).map((g) =>
    el(
      'span',
      {
        class: g.insider ? 'ul-chip ins' : 'ul-chip',
        title: `${g.name}: ${fmtAmount(g.tokens)} ${row.coin} (${total > 0 ? Math.round((g.tokens / total) * 100) : 0}% of this unlock)`,
      },
      g.name,
    ),
  );
  if (groups.length > 3) {
    const rest = groups.slice(3);
    chips.push(el('span', { class: 'ul-chip', title: rest.map((g) => g.name).join(', ') }, `+${rest.length}`));
  }
  return chips;
}
