// The phone layout: one panel at a time and a bottom navigation between them.
import { contextMenu, el, icon, storedText, type MenuItem } from '../kit';
import type { DockLayout } from './dock';
import { PHONE_KEY, phoneOn } from './phone_mode';

export interface PhoneOptions {
  dock: DockLayout;
  nav: HTMLElement;
  // Entries of the More menu that exist in this build, in menu order.
  more: () => MenuItem[];
  changed: () => void;
  // True while the active tab is a tool page (no dock page is shown then).
  toolTab: () => boolean;
  // Makes a chart tab the active one (a nav tap on a tool page goes back to the charts).
  toChartTab: () => void;
  // True while the active tab is a page whose own controls fill the screen (the trainer): its
  // panel buttons would only leave it, so the bar gives its height to the page; the tab strip
  // above stays the way back.
  hideNav: () => boolean;
}

const NAV: readonly { label: string; panel: string; icon: string }[] = [
  { label: 'Chart', panel: 'chart', icon: 'chart' },
  { label: 'Watch', panel: 'watch', icon: 'star' },
  { label: 'Tape', panel: 'tape', icon: 'tape' },
  { label: 'Data', panel: 'stats', icon: 'list' },
  { label: 'DOM', panel: 'dom', icon: 'grid' },
];

function storedSetting(): string | null {
  return storedText(PHONE_KEY);
}

export class PhoneLayout {
  on = false;
  private readonly query = window.matchMedia('(max-width: 820px)');

  constructor(private readonly o: PhoneOptions) {
    this.query.addEventListener('change', () => this.apply());
    window.addEventListener('orientationchange', () => setTimeout(() => this.apply(), 200));
    window.addEventListener('tw:rail', () => this.renderNav());
    document.documentElement.style.overscrollBehavior = 'none';
    document.body.style.overscrollBehavior = 'none';
    this.apply(true);
  }

  // Re-makes the decision (at start, on a media change, on an orientation change and when the
  // setting changes).
  apply(first = false): void {
    const on = phoneOn(location.search, storedSetting(), this.query.matches);
    if (on === this.on && !first) return;
    const was = this.on;
    this.on = on;
    document.body.classList.toggle('mobile', on);
    if (!on) {
      document.body.classList.remove('rail-open');
      if (was) window.dispatchEvent(new Event('tw:phone-off'));
    }
    this.o.dock.setMobile(on);
    this.renderNav();
    this.o.changed();
  }

  show(panel: string): void {
    this.o.dock.showPage(panel);
    if (this.o.toolTab()) this.o.toChartTab();
    this.renderNav();
  }

  renderNav(): void {
    const nav = this.o.nav;
    const hidden = this.on && this.o.hideNav();
    document.body.classList.toggle('mnav-off', hidden);
    if (!this.on || hidden) {
      nav.replaceChildren();
      return;
    }
    const dock = this.o.dock;
    // A tool page covers the dock: no button stands for it.
    const page = this.o.toolTab() ? '' : dock.panels.has(dock.page) ? dock.page : (dock.anchor ?? '');
    const buttons = NAV.filter((n) => dock.panels.has(n.panel)).map((n) =>
      el(
        'button',
        { class: n.panel === page ? 'mnav-btn on' : 'mnav-btn', type: 'button', 'data-panel': n.panel, onClick: () => this.show(n.panel) },
        icon(n.icon, 21),
        el('span', null, n.label),
      ),
    );
    const more = el(
      'button',
      {
        class: 'mnav-btn',
        type: 'button',
        onClick: () => {
          const r = more.getBoundingClientRect();
          contextMenu(Math.max(8, r.right - 220), Math.max(8, r.top - 448), this.o.more());
        },
      },
      icon('more', 21),
      el('span', null, 'More'),
    );
    nav.replaceChildren(...buttons, more);
  }
}
