// "CVD settings" of one CVD line: its values, thickness, colour and scale, its price marker, and the
// markets it sums (spot and futures of each venue; at least one). Each change refreshes the pane
// that holds the line and saves.
import { el, toast } from '../../kit';
import { hint, settingsDialog, type DialogHandle, type Section } from '../../frame/settings_frame';
import { venueNames } from '../../venues';
import { findLine, NO_MARKET_TEXT } from '../series/cvd_lines';
import type { CvdLine } from '../series/pane_data';
import { button, colorControl, fieldRow, fieldRows } from './form';
import type { ChartView } from '../view/view';

export function bitCount(mask: number): number {
  let n = 0;
  for (let m = mask & 0xffff; m; m &= m - 1) n++;
  return n;
}

// "3 markets · CVD (3 venues)"
export function marketSummary(mask: number): string {
  const n = bitCount(mask);
  return `${n} market${n === 1 ? '' : 's'} · CVD (${n} venue${n === 1 ? '' : 's'})`;
}

export function roleTheme(role: string): string {
  return role === 'spot' ? 'cvd-spot' : role === 'perp' ? 'cvd-perp' : role === 'all' ? 'cvd-all' : '#35c0d8';
}

// The mask with the bits of one column (spot or futures) all set or all cleared.
export function columnMask(mask: number, spot: boolean, on: boolean): number {
  let col = 0;
  for (let v = 0; v < venueNames.length; v++) col |= 1 << (2 * v + (spot ? 1 : 0));
  return ((on ? mask | col : mask & ~col) & 0xffff) >>> 0;
}

export function openCvdSettings(view: ChartView, lineId: string): DialogHandle | undefined {
  const found = findLine(view.cvdHosts(), lineId);
  if (!found || view.destroyed) return undefined;
  const line: CvdLine = found.line;
  const hostId = found.host.id;
  const rec = line as unknown as Record<string, unknown>;
  let handle: DialogHandle | undefined;
  const changed = () => {
    if (view.destroyed) return;
    view.lineChanged({ touched: [hostId] });
    view.renderIndLegend();
  };
  const setMask = (mask: number) => {
    const err = view.setLineMask(line.id, mask);
    if (err) toast(err);
    view.renderIndLegend();
    handle?.redraw();
  };

  const aggregate = (into: HTMLElement) => {
    const mask = (typeof line.mask === 'number' ? line.mask : 0) & 0xffff;
    const column = (spot: boolean) => {
      const bits = venueNames.map((_, v) => 2 * v + (spot ? 1 : 0));
      const set = bits.filter((b) => (mask & (1 << b)) !== 0).length;
      const group = el('input', { type: 'checkbox', 'data-group': spot ? 'spot' : 'futures' }) as HTMLInputElement;
      group.checked = set === bits.length;
      group.indeterminate = set > 0 && set < bits.length;
      group.addEventListener('change', () => {
        const next = columnMask(mask, spot, group.checked);
        if (next === 0) {
          toast(NO_MARKET_TEXT);
          handle?.redraw();
          return;
        }
        setMask(next);
      });
      const rows = bits.map((b, v) => {
        const c = el('input', { type: 'checkbox', 'data-bit': b }) as HTMLInputElement;
        c.checked = (mask & (1 << b)) !== 0;
        c.addEventListener('change', () => {
          const next = (c.checked ? mask | (1 << b) : mask & ~(1 << b)) & 0xffff;
          if (next === 0) {
            c.checked = true;
            toast(NO_MARKET_TEXT);
            return;
          }
          setMask(next);
        });
        return el('label', { class: 'vn-check' }, c, ` ${venueNames[v]}`);
      });
      return el('div', { class: 'cvd-col' }, el('label', { class: 'vn-check vn-group' }, group, ` ${spot ? 'Spot' : 'Futures'}`), ...rows);
    };
    into.append(
      hint('Choose the markets included in this CVD.'),
      el('div', { class: 'cvd-summary' }, marketSummary(mask)),
      el('div', { class: 'cvd-cols' }, column(true), column(false)),
    );
  };

  const sections: Section[] = [
    {
      id: 'display',
      label: 'Display',
      icon: 'chart',
      render: (into) => {
        if (typeof line.width !== 'number' || !Number.isFinite(line.width)) line.width = 2;
        into.append(
          ...fieldRows(
            rec,
            [
              {
                key: 'values',
                label: 'Values',
                type: 'select',
                options: [
                  ['global', `Follow pane (${view.ws.cvdUsd ? 'USD' : 'Coin'})`],
                  ['coin', 'Coin'],
                  ['usd', 'USD'],
                ],
              },
              { key: 'width', label: 'Line thickness', type: 'number', min: 1, max: 6 },
            ],
            changed,
          ),
          el(
            'div',
            { class: 'sd-row', 'data-key': 'color' },
            el('label', { class: 'sd-label' }, 'Line colour'),
            colorControl(() => line.color ?? '', (v) => (line.color = v), roleTheme(line.role), changed, 'Line colour'),
          ),
          fieldRow(rec, { key: 'ownScale', label: 'Own scale (fit this line separately)', type: 'bool' }, changed),
          button('Reset colour to the theme', () => {
            line.color = '';
            changed();
            handle?.redraw();
          }),
        );
      },
    },
    {
      id: 'marker',
      label: 'Price Marker',
      icon: 'pin',
      render: (into) => into.append(fieldRow(rec, { key: 'marker', label: 'Show the last value on the price axis', type: 'bool' }, changed)),
    },
    { id: 'aggregate', label: 'Aggregate', icon: 'layers', render: aggregate },
  ];
  if (line.marker === undefined) line.marker = true;
  handle = settingsDialog({
    title: 'CVD settings',
    key: 'cvd-series',
    sections,
    buttons: [{ label: 'Remove', onClick: () => void (view.destroyed || view.removeCvdLine(line.id)) }, { label: 'Done', primary: true }],
  });
  return handle;
}
