// The "More" menu of one CVD line, wherever its legend row stands (a pane, or the main chart whose
// host is "main"): "Move to" another host or a new CVD pane, and "Pin to scale" on the host's own
// scale ("Price scale" on the main chart, "Pane scale" in a pane) or on a scale of its own.
import type { MenuItem } from '../../kit';
import type { CvdHost } from './cvd_lines';
import type { CvdLine } from './pane_data';

export interface CvdLineActions {
  move(to: string): void;
  pin(own: boolean): void;
}

export function cvdLineMenu(hosts: readonly CvdHost[], line: CvdLine, act: CvdLineActions): MenuItem[] {
  const mine = hosts.find((h) => h.lines.some((l) => l.id === line.id));
  const onlyLine = !!mine && mine.cvdPane && mine.lines.length === 1;
  const moveTo: MenuItem[] = hosts.filter((h) => h.id !== mine?.id).map((h) => ({ label: h.label, fn: () => act.move(h.id) }));
  if (!onlyLine) moveTo.push({ label: 'New pane', fn: () => act.move('new') });
  const own = line.ownScale === true;
  const hostScale = mine?.id === 'main' ? 'Price scale' : 'Pane scale';
  return [
    { label: 'Move to', sub: moveTo },
    {
      label: 'Pin to scale',
      sub: [
        { label: `${own ? '' : '✓ '}${hostScale}`, fn: () => act.pin(false) },
        { label: `${own ? '✓ ' : ''}Own scale (fitted separately)`, fn: () => act.pin(true) },
      ],
    },
  ];
}
