// Remote mode's connection bar and access-code screen, and the steps that bring the page up to
// date after a reconnection.
import { brandLockup, el } from '../kit';
import type { LinkState, RemoteLink } from './link';

export const TEXT = {
  connecting: 'Connecting to your computer…',
  reconnecting: 'Reconnecting to your computer…',
  offline: 'Connection lost — retrying…',
  refused: 'That code was not accepted.',
  instruction:
    'Enter the access code shown in the desktop app under Settings → Phone access (or open the link / scan the QR code from there).',
};

export interface ResumeDeps {
  // The open chart's view, or nothing when no chart is open.
  chartView(): { symbol: string; tf_min: number; group: number; mask: number } | undefined;
  setView(view: unknown): Promise<unknown>;
  watchlist(): Promise<unknown>;
  // The watchlist panel (when shown) and the open chart's footprint reload.
  refresh(watchlist: unknown): void;
}

export function barText(state: LinkState, everOnline: boolean): string {
  if (state === 'offline') return TEXT.offline;
  return everOnline ? TEXT.reconnecting : TEXT.connecting;
}

// Installs the bar and the screen once, before the page loads its state.
export function installLinkBar(link: RemoteLink, resume: ResumeDeps, doc: Document = document): void {
  const bar = el('div', { id: 'linkbar', role: 'status' });
  const auth = el('div', { id: 'linkauth' });
  doc.body.append(bar, auth);
  let paragraph: HTMLElement | undefined;

  const fillAuth = () => {
    const field = el('input', { type: 'text', placeholder: 'Access code', class: 'linkauth-code' });
    const go = () => {
      const code = field.value.trim();
      if (!code) return;
      field.value = '';
      link.setAccessCode(code);
    };
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') go();
    });
    paragraph = el('p', null);
    auth.append(
      el(
        'div',
        { class: 'linkauth-box' },
        brandLockup(20),
        paragraph,
        field,
        el('button', { class: 'btn primary', type: 'button', onClick: go }, 'Connect'),
      ),
    );
  };

  let noted: LinkState = link.state;
  const render = (state: LinkState) => {
    const shown = state !== 'online' && state !== 'auth';
    bar.hidden = !shown;
    bar.classList.toggle('bad', state === 'offline');
    bar.textContent = shown ? barText(state, link.everOnline) : '';
    if (state === 'auth') {
      auth.hidden = false;
      if (!auth.firstChild) fillAuth();
      if (paragraph) paragraph.textContent = link.refused ? TEXT.refused : TEXT.instruction;
    } else {
      // A typed code being tried keeps the screen in place: that change comes without notice.
      auth.hidden = true;
      auth.replaceChildren();
      paragraph = undefined;
    }
  };
  render(link.state);
  link.subscribe((state) => {
    render(state);
    if (state !== 'online') {
      noted = state;
      return;
    }
    if (noted !== 'connecting') void resumeSteps(resume);
    noted = 'online';
  });
}

export async function resumeSteps(d: ResumeDeps): Promise<void> {
  const view = d.chartView();
  if (view) await d.setView(view).catch(() => {});
  try {
    d.refresh(await d.watchlist());
  } catch {
    // the next reconnection tries again
  }
}
