// The floating toolbar of the selected drawing: colour, width, style, extension toggles, hide,
// lock, order, settings, delete and close; it can be moved by its grip and resized at its side,
// and remembers where it stands per layout in browser storage.
import { colorSwatch, contextMenu, el, followPointer, icon, storeText, storedText } from '../../kit';
import { isExtendable, reorder, type DrawRec } from './types';

export interface ToolbarLayer {
  selectedId: string | null;
  creating: DrawRec | null;
  dragging: { moved: boolean } | null;
  selected(): DrawRec | undefined;
  list(): unknown[];
  changed(snapshot?: boolean): void;
  remove(id: string): void;
  openSettings(d: DrawRec): void;
  schedule(): void;
  plotWidth(): number;
}

export interface TbGeom { right: number; top: number; w: number }
export const DEFAULT_GEOM: TbGeom = { right: 8, top: 8, w: 0 };

export function geomKey(): string {
  return `tw:tbgeom:${document.body.classList.contains('mobile') ? 'phone' : 'desk'}`;
}

export function readGeom(text: string | null): TbGeom {
  try {
    const g = JSON.parse(text ?? '') as Partial<TbGeom>;
    const n = (v: unknown, f: number) => (typeof v === 'number' && Number.isFinite(v) ? v : f);
    return { right: n(g.right, 8), top: n(g.top, 8), w: Math.max(0, n(g.w, 0)) };
  } catch {
    return { ...DEFAULT_GEOM };
  }
}

const WIDTHS = [1, 1.5, 2, 3, 4];
const STYLES: [number, string][] = [[0, 'Solid'], [1, 'Dashed'], [2, 'Dotted']];

export class DrawToolbar {
  readonly el: HTMLElement;
  private key = '';
  private geom: TbGeom;

  constructor(private readonly layer: ToolbarLayer, private readonly wrapper: HTMLElement) {
    this.el = el('div', { class: 'dw-tb', hidden: true });
    for (const name of ['pointerdown', 'mousedown', 'touchstart', 'dblclick', 'contextmenu']) this.el.addEventListener(name, (e) => e.stopPropagation());
    wrapper.append(this.el);
    this.geom = readGeom(storedText(geomKey()));
  }

  destroy(): void {
    this.el.remove();
  }

  // Called on every redraw.
  update(): void {
    const d = this.layer.selected();
    const show = !!d && !d.hidden && !this.layer.creating && !this.layer.dragging?.moved;
    this.el.hidden = !show;
    if (!show || !d) return;
    const key = JSON.stringify([d.id, d.color, d.width, d.style, d.locked, d.extL, d.extR]);
    if (key !== this.key) {
      this.key = key;
      this.build(d);
    }
    this.place();
  }

  private change(): void {
    this.layer.changed();
    this.key = '';
  }

  private build(d: DrawRec): void {
    const btn = (title: string, ic: Parameters<typeof icon>[0] | null, fn: (e: MouseEvent) => void, text?: string, on = false) =>
      el('button', { class: on ? 'dw-b on' : 'dw-b', type: 'button', title, 'aria-label': title, onClick: fn }, ic ? icon(ic, 14) : null, text ?? null);
    const grip = el('span', { class: 'dw-grip', title: 'Drag to move' }, '⋮⋮');
    this.dragGrip(grip);
    const colour = el('span', { class: 'dw-col', title: 'Colour and opacity' }, colorSwatch(d.color, (v) => {
      d.color = v;
      this.change();
    }));
    const width = el('select', { class: 'dw-sel', title: 'Line width', onChange: (e: Event) => {
      d.width = Number((e.target as HTMLSelectElement).value);
      this.change();
    } }, WIDTHS.map((w) => el('option', { value: String(w), selected: w === d.width }, `${w}px`)));
    const style = el('select', { class: 'dw-sel', title: 'Line style', onChange: (e: Event) => {
      d.style = Number((e.target as HTMLSelectElement).value);
      this.change();
    } }, STYLES.map(([v, label]) => el('option', { value: String(v), selected: v === d.style }, label)));
    const ext = isExtendable(d.type)
      ? [
          btn('Extend left', null, () => { d.extL = !d.extL; this.change(); }, '⇤', !!d.extL),
          btn('Extend right', null, () => { d.extR = !d.extR; this.change(); }, '⇥', !!d.extR),
        ]
      : [];
    const order = (how: 'front' | 'forward' | 'backward' | 'back') => () => {
      const list = this.layer.list();
      reorder(list, list.indexOf(d), how);
      this.change();
    };
    const resize = el('span', { class: 'dw-resize', title: 'Drag to resize' });
    this.dragResize(resize);
    this.el.replaceChildren(
      grip,
      colour,
      width,
      style,
      ...ext,
      el('span', { class: 'dw-sep' }),
      btn('Hide (use the eye in the left rail to show all again)', 'eyeoff', () => {
        d.hidden = true;
        this.layer.selectedId = null;
        this.change();
      }),
      btn(d.locked ? 'Unlock' : 'Lock', d.locked ? 'lock' : 'unlock', () => {
        d.locked = !d.locked;
        this.change();
      }),
      btn('Order', 'layers', (e) => {
        const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
        contextMenu(r.left, r.bottom + 2, [
          { label: 'Bring to front', fn: order('front') },
          { label: 'Bring forward', fn: order('forward') },
          { label: 'Send backward', fn: order('backward') },
          { label: 'Send to back', fn: order('back') },
        ]);
      }),
      btn('All settings', 'settings', () => this.layer.openSettings(d)),
      btn('Delete', 'trash', () => this.layer.remove(d.id)),
      btn('Close toolbar', 'close', () => {
        this.layer.selectedId = null;
        this.layer.schedule();
      }),
      resize,
    );
  }

  private plotWidth(): number {
    return this.layer.plotWidth();
  }

  private place(): void {
    const W = this.wrapper.clientWidth, H = this.wrapper.clientHeight;
    const plotW = this.plotWidth();
    const maxW = Math.max(120, plotW - 8);
    this.el.style.maxWidth = `${maxW}px`;
    this.el.style.width = this.geom.w > 0 ? `${Math.min(this.geom.w, maxW)}px` : '';
    const bw = this.el.offsetWidth, bh = this.el.offsetHeight;
    const right = Math.max(4, Math.min(plotW - bw - 4, this.geom.right));
    this.el.style.right = `${W - plotW + right}px`;
    this.el.style.top = `${Math.max(4, Math.min(H - bh - 4, this.geom.top))}px`;
  }

  private store(): void {
    storeText(geomKey(), JSON.stringify(this.geom));
  }

  private dragGrip(grip: HTMLElement): void {
    grip.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      const sx = e.clientX, sy = e.clientY, g0 = { ...this.geom };
      const move = (m: PointerEvent) => {
        this.geom.right = g0.right - (m.clientX - sx);
        this.geom.top = g0.top + (m.clientY - sy);
        this.place();
      };
      followPointer(move, () => this.store());
    });
  }

  private dragResize(handle: HTMLElement): void {
    handle.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      const sx = e.clientX, w0 = this.el.offsetWidth;
      const move = (m: PointerEvent) => {
        this.geom.w = Math.max(120, Math.min(Math.max(140, this.plotWidth() - 8), w0 + (m.clientX - sx)));
        this.place();
      };
      followPointer(move, () => this.store());
    });
  }
}
