// The settings dialog of one drawing: General, Style, the Fibonacci levels and the profile options,
// with the footer's "Templates" menu. Every change saves, snapshots and redraws.
import { contextMenu, el } from '../../kit';
import { formControls, settingsDialog, type DialogHandle, type Section } from '../../frame/settings_frame';
import { applyTemplate, defaultFrvp, isExtendable, isFib, templateOf, TYPE_NAMES, type DrawRec } from './types';

export const TEMPLATE_SAVED = 'Template saved';
export const NO_TEMPLATE = 'No template saved yet';

export interface SettingsLayer {
  changed(snapshot?: boolean): void;
  readonly templates: Record<string, Record<string, unknown>>;
  toast(text: string): void;
}

const STYLES: [string, string][] = [['0', 'Solid'], ['1', 'Dashed'], ['2', 'Dotted']];

export function openDrawingSettings(d: DrawRec, layer: SettingsLayer): DialogHandle {
  const name = TYPE_NAMES[d.type] ?? d.type;
  let handle: DialogHandle | undefined;
  const f = formControls(() => layer.changed());
  const num = (get: () => number, set: (v: number) => void, step: number, min: number, max: number) => f.num(get, set, step, min, max);
  const sections: Section[] = [
    {
      id: 'general',
      label: 'General',
      icon: 'settings',
      render: (into) =>
        into.append(
          f.row('Visible', f.toggle(() => !d.hidden, (v) => (d.hidden = !v))),
          f.row('Locked', f.toggle(() => d.locked, (v) => (d.locked = v))),
          f.row('Label', f.text(() => d.label ?? '', (v) => (d.label = v))),
          f.row('Font size', num(() => d.fontSize ?? 12, (v) => (d.fontSize = v), 1, 8, 40)),
        ),
    },
    {
      id: 'style',
      label: 'Style',
      icon: 'palette',
      render: (into) => {
        into.append(
          f.row('Colour', f.color(() => d.color, (v) => (d.color = v))),
          f.row('Line width', num(() => d.width, (v) => (d.width = v), 0.5, 0.5, 10)),
          f.row('Line style', f.select(STYLES, () => String(d.style), (v) => (d.style = Number(v)))),
          f.row('Opacity', num(() => d.opacity, (v) => (d.opacity = v), 0.05, 0.05, 1)),
        );
        if (d.type === 'rect') into.append(f.row('Fill', f.toggle(() => d.fill, (v) => (d.fill = v))));
        if (isExtendable(d.type))
          into.append(
            f.row('Extend left', f.toggle(() => !!d.extL, (v) => (d.extL = v))),
            f.row('Extend right', f.toggle(() => !!d.extR, (v) => (d.extR = v))),
          );
      },
    },
  ];
  if (isFib(d.type)) {
    sections.push(
      {
        id: 'fib',
        label: 'Fibonacci',
        icon: 'list',
        render: (into) => {
          const fib = d.fib!;
          into.append(
            f.row('Background fills', f.toggle(() => fib.fills, (v) => (fib.fills = v))),
            f.row('Labels', f.toggle(() => fib.labels, (v) => (fib.labels = v))),
            f.row('Extend lines right', f.toggle(() => fib.extend, (v) => (fib.extend = v))),
            f.row('Reverse direction', f.toggle(() => !!d.reversed, (v) => {
              d.reversed = v;
              if (d.pts.length >= 2) [d.pts[0], d.pts[1]] = [d.pts[1]!, d.pts[0]!];
            })),
          );
        },
      },
      {
        id: 'levels',
        label: 'Levels',
        icon: 'bars',
        render: (into) => {
          const fib = d.fib!;
          fib.levels.forEach((lv, i) =>
            into.append(
              el('div', { class: 'sd-row dw-level' },
                f.toggle(() => lv.on, (v) => (lv.on = v)),
                num(() => lv.v, (v) => (lv.v = v), 0.001, -10, 20),
                f.color(() => lv.color, (v) => (lv.color = v)),
                el('button', { class: 'icon-btn', type: 'button', title: 'Remove level', onClick: () => {
                  fib.levels.splice(i, 1);
                  layer.changed();
                  handle?.redraw();
                } }, '×'),
              ),
            ),
          );
          into.append(el('button', { class: 'btn', type: 'button', onClick: () => {
            fib.levels.push({ v: 0.5, color: '#888888', on: true });
            layer.changed();
            handle?.redraw();
          } }, 'Add level'));
        },
      },
    );
  }
  if (d.type === 'frvp') {
    sections.push({
      id: 'profile',
      label: 'Profile',
      icon: 'bars',
      render: (into) => {
        const o = (d.frvp ??= defaultFrvp());
        into.append(
          f.row('Value area %', num(() => o.vaPct, (v) => (o.vaPct = v), 1, 10, 99)),
          f.row('Rows', num(() => o.rows, (v) => (o.rows = v), 1, 6, 200)),
          f.row('Max width (fraction)', num(() => o.widthPct, (v) => (o.widthPct = v), 0.05, 0.05, 1)),
          f.row('Placement', f.select([['left', 'Left'], ['right', 'Right']], () => o.placement, (v) => (o.placement = v === 'right' ? 'right' : 'left'))),
          f.row('Bid / ask split', f.toggle(() => o.split, (v) => (o.split = v))),
        );
      },
    });
  }
  const templatesBtn = el('button', { class: 'btn dw-templates', type: 'button', onClick: (e: MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenu(r.left, r.top - 70, [
      { label: `Save as default for ${name}`, fn: () => {
        layer.templates[d.type] = templateOf(d);
        layer.changed(false);
        layer.toast(TEMPLATE_SAVED);
      } },
      { label: 'Apply default', fn: () => {
        const t = layer.templates[d.type];
        if (!t || typeof t !== 'object') {
          layer.toast(NO_TEMPLATE);
          return;
        }
        applyTemplate(d, t);
        layer.changed();
        handle?.redraw();
      } },
    ]);
  } }, 'Templates');
  handle = settingsDialog({ title: `${name} Settings`, key: `drawing:${d.type}`, sections, extraFoot: templatesBtn });
  return handle;
}
