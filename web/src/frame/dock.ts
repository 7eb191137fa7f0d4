// The docking component: draws a layout tree of tab groups, lets tabs be dragged onto groups or
// the area's edges, resized by gutters, torn off into floating windows and docked again. On a
// phone it shows one panel at a time.
import { el, followPointer, icon } from '../kit';
import {
  deepCopy,
  defaultLayout,
  dropAtEdge,
  dropAtGroup,
  emptyRoot,
  floatRect,
  groupOf,
  groups,
  gutterWeights,
  isTmp,
  normalise,
  panelIds,
  placeDefault,
  stripFromTree,
  tempRect,
  usableLayout,
  type DockNode,
  type Edge,
  type FloatWin,
  type LayoutDoc,
  type TabsNode,
  type Zone,
} from './dock_tree';

export interface Panel {
  id: string;
  title: string;
  icon: string;
  el: HTMLElement;
  onShow?: () => void;
  onClose?: () => void;
}

type Target = { edge: Edge } | { group: TabsNode; zone: Zone } | null;

const ZONES: readonly Zone[] = ['center', 'left', 'right', 'top', 'bottom'];

export class DockLayout {
  root: DockNode = emptyRoot();
  readonly panels = new Map<string, Panel>();
  floats: FloatWin[] = [];
  maximized = false;
  mobile = false;
  page: string;
  private topZ = 10;
  private tempOrder: string[] = [];
  private overlay: HTMLElement | null = null;

  constructor(
    readonly host: HTMLElement,
    private readonly onChange: () => void,
    private readonly afterRender: () => void,
    readonly anchor?: string,
  ) {
    this.page = anchor ?? '';
    host.classList.add('dock');
  }

  register(panel: Panel): void {
    this.panels.set(panel.id, panel);
  }

  unregister(id: string): void {
    this.panels.delete(id);
    this.strip(id);
    this.root = normalise(this.root);
    this.commit();
  }

  unregisterPanes(): void {
    for (const id of [...this.panels.keys()]) {
      if (!id.startsWith('pane:')) continue;
      this.panels.delete(id);
      this.strip(id);
    }
    this.root = normalise(this.root);
  }

  has(id: string): boolean {
    return panelIds(this.root).includes(id) || this.floats.some((f) => f.id === id);
  }

  isOpen(id: string): boolean {
    return this.has(id);
  }

  setLayout(doc: unknown, ids: readonly string[] = []): void {
    const usable = usableLayout(doc);
    const stored = usable ? deepCopy(doc) : undefined;
    // Open settings windows stay open across a tab switch.
    const temps = this.floats.filter((f) => isTmp(f.id));
    this.floats = (stored?.floats ?? []).filter((f) => this.panels.has(f.id) && !isTmp(f.id));
    this.floats.push(...temps);
    this.topZ = Math.max(10, ...this.floats.map((f) => f.z));
    let root = stored ? stored.root : defaultLayout(this.anchor, ids);
    for (const id of panelIds(root)) if (!this.panels.has(id)) stripFromTree(root, id);
    root = normalise(root);
    if (this.anchor && !panelIds(root).includes(this.anchor) && !this.floats.some((f) => f.id === this.anchor))
      root = placeDefault(root, this.anchor, this.anchor);
    for (const id of ids) if (!panelIds(root).includes(id)) root = placeDefault(root, id, this.anchor);
    this.root = normalise(root);
    this.render();
  }

  private floatOf(id: string): FloatWin | undefined {
    return this.floats.find((f) => f.id === id);
  }

  layout(): LayoutDoc {
    return { v: 2, root: deepCopy(this.root), floats: this.floats.filter((f) => !isTmp(f.id)).map((f) => ({ ...f })) };
  }

  open(id: string): void {
    const g = groupOf(this.root, id);
    if (g) g.active = id;
    else if (!this.floatOf(id)) this.place(id, false);
    this.commit();
  }

  close(id: string): void {
    const panel = this.panels.get(id);
    if (!panel || id === this.anchor) return;
    if (panel.onClose) {
      panel.onClose();
      return;
    }
    this.strip(id);
    this.root = normalise(this.root);
    this.commit();
  }

  toggle(id: string): void {
    if (this.has(id)) this.close(id);
    else this.open(id);
  }

  place(id: string, commit = true): void {
    this.root = placeDefault(this.root, id, this.anchor);
    if (commit) this.commit();
  }

  dropAt(id: string, target: TabsNode, zone: Zone): void {
    this.floats = this.floats.filter((f) => f.id !== id);
    this.root = dropAtGroup(this.root, id, target, zone);
    this.commit();
  }

  dropAtEdge(id: string, edge: Edge): void {
    this.floats = this.floats.filter((f) => f.id !== id);
    this.root = dropAtEdge(this.root, id, edge);
    this.commit();
  }

  float(id: string, at?: { x: number; y: number }): void {
    const hostBox = this.host.getBoundingClientRect();
    const node = this.host.querySelector<HTMLElement>(`[data-panel="${CSS.escape(id)}"]`);
    const box = node?.getBoundingClientRect();
    const current =
      box && box.width > 0
        ? { x: box.left - hostBox.left, y: box.top - hostBox.top, w: box.width, h: box.height }
        : undefined;
    const r = floatRect({ w: hostBox.width, h: hostBox.height }, current, at);
    this.strip(id);
    this.root = normalise(this.root);
    this.floats.push({ id, ...r, z: ++this.topZ });
    this.commit();
  }

  pin(id: string): void {
    this.floats = this.floats.filter((f) => f.id !== id);
    this.place(id, true);
  }

  // A temporary floating window (settings dialogs); returns the function that closes it.
  openTemp(panel: Panel, w = 560, h = 460): () => void {
    const id = panel.id.startsWith('tmp:') ? panel.id : `tmp:${Math.random().toString(36).slice(2, 10)}`;
    const own = panel.onClose;
    let closed = false;
    const close = () => {
      if (closed) return;
      closed = true;
      this.floats = this.floats.filter((f) => f.id !== id);
      this.tempOrder = this.tempOrder.filter((x) => x !== id);
      this.panels.delete(id);
      this.render();
      this.onChange();
      own?.();
    };
    const existing = this.floatOf(id);
    if (existing) {
      existing.z = ++this.topZ;
      this.render();
      return close;
    }
    this.panels.set(id, { ...panel, id, onClose: close });
    const box = this.host.getBoundingClientRect();
    const n = this.mobile ? 0 : this.tempOrder.length;
    const r = tempRect({ w: box.width || window.innerWidth, h: box.height || window.innerHeight }, n, w, h);
    this.tempOrder.push(id);
    this.floats.push({ id, ...r, z: ++this.topZ });
    this.render();
    return close;
  }

  setMobile(flag: boolean): void {
    this.mobile = flag;
    this.render();
  }

  showPage(id: string): void {
    this.page = id;
    this.render();
  }

  private strip(id: string): void {
    this.floats = this.floats.filter((f) => f.id !== id);
    stripFromTree(this.root, id);
  }

  private commit(): void {
    this.render();
    this.onChange();
  }

  render(): void {
    const shown: Panel[] = [];
    const floats = this.floats
      .filter((f) => this.panels.has(f.id) && (!this.mobile || isTmp(f.id)))
      .map((f) => this.floatEl(f, shown));
    let body: HTMLElement;
    if (this.mobile) {
      const panel =
        this.panels.get(this.page) ??
        (this.anchor ? this.panels.get(this.anchor) : undefined) ??
        [...this.panels.values()].find((p) => !isTmp(p.id));
      body = el('div', { class: 'dock-phone' }, panel ? panel.el : null);
      if (panel) shown.push(panel);
    } else if (this.maximized && this.anchor && groupOf(this.root, this.anchor)) {
      body = this.nodeEl(groupOf(this.root, this.anchor) as TabsNode, shown);
      body.style.flex = '1';
    } else if (this.root.t === 'tabs' && this.root.tabs.length === 0) {
      body = el('div', { class: 'dock-empty dim' }, 'Dock widgets here — drag a floating window onto this area');
    } else {
      body = this.nodeEl(this.root, shown);
    }
    this.host.replaceChildren(el('div', { class: 'dock-root' }, body), ...floats);
    for (const p of shown) p.onShow?.();
    this.afterRender();
  }

  private nodeEl(node: DockNode, shown: Panel[]): HTMLElement {
    if (node.t === 'split') {
      const box = el('div', { class: `dock-split ${node.dir}`, style: { flex: `${node.w} 1 0` } });
      node.children.forEach((child, i) => {
        if (i > 0) box.append(this.gutter(node, i));
        box.append(this.nodeEl(child, shown));
      });
      return box;
    }
    return this.groupEl(node, shown);
  }

  private groupEl(g: TabsNode, shown: Panel[]): HTMLElement {
    const active = this.panels.get(g.active) ?? this.panels.get(g.tabs[0] ?? '');
    const strip = el('div', { class: 'dock-tabs' });
    for (const id of g.tabs) {
      const p = this.panels.get(id);
      if (!p) continue;
      const tab = el(
        'div',
        { class: p === active ? 'dock-tab on' : 'dock-tab', title: p.title, 'data-tab': id },
        el('span', null, p.title),
        id === this.anchor
          ? null
          : el(
              'span',
              {
                class: 'dock-x',
                title: 'Close (reopen from the side bar or + Add widget)',
                onPointerdown: (e: PointerEvent) => e.stopPropagation(),
                onClick: (e: MouseEvent) => {
                  e.stopPropagation();
                  this.close(id);
                },
              },
              icon('close', 11),
            ),
      );
      tab.addEventListener('pointerdown', (e) => this.tabPress(e, id, g));
      tab.addEventListener('dblclick', () => this.float(id));
      strip.append(tab);
    }
    if (this.anchor && g.tabs.includes(this.anchor)) {
      strip.append(
        el('span', { class: 'spacer' }),
        el(
          'button',
          {
            class: 'icon-btn dock-max',
            type: 'button',
            title: this.maximized ? 'Restore layout' : 'Maximise chart',
            onClick: () => {
              this.maximized = !this.maximized;
              this.render();
            },
          },
          icon('maximize', 13),
        ),
      );
    }
    const body = el('div', { class: 'dock-body' }, active ? active.el : null);
    if (active) {
      body.dataset['panel'] = active.id;
      shown.push(active);
    }
    const box = el('div', { class: 'dock-group', style: { flex: `${g.w} 1 0` } }, strip, body);
    (box as HTMLElement & { _group?: TabsNode })._group = g;
    return box;
  }

  private gutter(split: Extract<DockNode, { t: 'split' }>, i: number): HTMLElement {
    const g = el('div', { class: `dock-gutter ${split.dir}` });
    g.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      const a = split.children[i - 1];
      const b = split.children[i];
      const ea = g.previousElementSibling as HTMLElement | null;
      const eb = g.nextElementSibling as HTMLElement | null;
      if (!a || !b || !ea || !eb) return;
      const row = split.dir === 'row';
      const sizeA = row ? ea.offsetWidth : ea.offsetHeight;
      const sizeB = row ? eb.offsetWidth : eb.offsetHeight;
      const wa = a.w;
      const wb = b.w;
      const start = row ? e.clientX : e.clientY;
      const move = (m: PointerEvent) => {
        const [na, nb] = gutterWeights(wa, wb, sizeA, sizeB, (row ? m.clientX : m.clientY) - start);
        a.w = na;
        b.w = nb;
        ea.style.flex = `${na} 1 0`;
        eb.style.flex = `${nb} 1 0`;
        this.afterRender();
      };
      followPointer(move, () => this.onChange());
    });
    return g;
  }

  private tabPress(e: PointerEvent, id: string, g: TabsNode): void {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let ghost: HTMLElement | null = null;
    let target: Target = null;
    const move = (m: PointerEvent) => {
      if (!ghost && Math.hypot(m.clientX - x0, m.clientY - y0) < 6) return;
      if (!ghost) {
        ghost = el('div', { class: 'dock-ghost' }, this.panels.get(id)?.title ?? id);
        document.body.append(ghost);
        document.body.classList.add('no-select');
      }
      ghost.style.left = `${m.clientX + 12}px`;
      ghost.style.top = `${m.clientY + 8}px`;
      target = this.showTargets(m.clientX, m.clientY);
    };
    followPointer(move, (u: PointerEvent) => {
      if (!ghost) {
        g.active = id;
        this.commit();
        return;
      }
      ghost.remove();
      document.body.classList.remove('no-select');
      this.hideTargets();
      this.finishDrag(id, target, u.clientX, u.clientY);
    });
  }

  private finishDrag(id: string, target: Target, x: number, y: number): void {
    if (target && 'edge' in target) this.dropAtEdge(id, target.edge);
    else if (target) this.dropAt(id, target.group, target.zone);
    else {
      const box = this.host.getBoundingClientRect();
      this.float(id, { x: x - box.left - 90, y: y - box.top - 16 });
    }
  }

  // Works out the drop target under the pointer and draws the markers and the preview.
  private showTargets(px: number, py: number): Target {
    const area = this.host.getBoundingClientRect();
    if (!this.overlay) {
      this.overlay = el('div', { class: 'dock-overlay' });
      this.host.append(this.overlay);
    }
    const o = this.overlay;
    o.replaceChildren();
    const marker = (cx: number, cy: number, size: number, hot: boolean) =>
      el('div', {
        class: hot ? 'dock-marker hot' : 'dock-marker',
        style: { left: `${cx - size / 2}px`, top: `${cy - size / 2}px`, width: `${size}px`, height: `${size}px` },
      });
    const preview = (x: number, y: number, w: number, h: number) =>
      el('div', { class: 'dock-preview', style: { left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px` } });
    const lx = px - area.left;
    const ly = py - area.top;
    const W = area.width;
    const H = area.height;
    const edges: [Edge, number, number, boolean][] = [
      ['left', 18, H / 2, lx <= 46 && Math.abs(ly - H / 2) <= H / 2],
      ['right', W - 18, H / 2, W - lx <= 46 && Math.abs(ly - H / 2) <= H / 2],
      ['top', W / 2, 18, ly <= 46 && Math.abs(lx - W / 2) <= W / 2],
      ['bottom', W / 2, H - 18, H - ly <= 46 && Math.abs(lx - W / 2) <= W / 2],
    ];
    let target: Target = null;
    for (const [edge, cx, cy, near] of edges) {
      o.append(marker(cx, cy, 28, near));
      if (near && Math.abs(lx - cx) <= 40 && Math.abs(ly - cy) <= 40) target = { edge };
    }
    if (target && 'edge' in target) {
      const e = target.edge;
      o.append(
        preview(e === 'right' ? W * 0.7 : 0, e === 'bottom' ? H * 0.7 : 0, e === 'left' || e === 'right' ? W * 0.3 : W, e === 'top' || e === 'bottom' ? H * 0.3 : H),
      );
      return target;
    }
    const under = document.elementsFromPoint(px, py).find((n) => n.classList.contains('dock-group')) as
      | (HTMLElement & { _group?: TabsNode })
      | undefined;
    const g = under?._group;
    if (!under || !g) return null;
    const gb = under.getBoundingClientRect();
    const cx = gb.left - area.left + gb.width / 2;
    const cy = gb.top - area.top + gb.height / 2;
    const offsets: Record<Zone, [number, number]> = { center: [0, 0], left: [-42, 0], right: [42, 0], top: [0, -42], bottom: [0, 42] };
    let zone: Zone | null = null;
    for (const z of ZONES) {
      const [dx, dy] = offsets[z];
      if (Math.abs(lx - (cx + dx)) <= 21 && Math.abs(ly - (cy + dy)) <= 21) zone = z;
    }
    for (const z of ZONES) {
      const [dx, dy] = offsets[z];
      o.append(marker(cx + dx, cy + dy, 36, z === zone));
    }
    if (!zone) return null;
    const gx = gb.left - area.left;
    const gy = gb.top - area.top;
    const half = { center: [gx, gy, gb.width, gb.height], left: [gx, gy, gb.width / 2, gb.height], right: [gx + gb.width / 2, gy, gb.width / 2, gb.height], top: [gx, gy, gb.width, gb.height / 2], bottom: [gx, gy + gb.height / 2, gb.width, gb.height / 2] }[zone] as [number, number, number, number];
    o.append(preview(...half));
    return { group: g, zone };
  }

  private hideTargets(): void {
    this.overlay?.remove();
    this.overlay = null;
  }

  private floatEl(f: FloatWin, shown: Panel[]): HTMLElement {
    const p = this.panels.get(f.id) as Panel;
    shown.push(p);
    const win = el('div', {
      class: 'dock-float',
      'data-float': f.id,
      style: { left: `${f.x}px`, top: `${f.y}px`, width: `${f.w}px`, height: `${f.h}px`, zIndex: String(f.z) },
    });
    win.addEventListener('pointerdown', () => {
      if (f.z < this.topZ) {
        f.z = ++this.topZ;
        win.style.zIndex = String(f.z);
      }
    });
    const head = el(
      'div',
      { class: 'dock-float-head' },
      icon(p.icon, 13),
      el('span', { class: 'dock-float-title' }, p.title),
      el('span', { class: 'spacer' }),
      isTmp(f.id)
        ? null
        : el('button', { class: 'icon-btn', type: 'button', title: 'Pin back into the layout', onClick: () => this.pin(f.id) }, icon('pin', 13)),
      f.id === this.anchor
        ? null
        : el(
            'button',
            { class: 'icon-btn dock-float-x', type: 'button', title: 'Close', onClick: () => (isTmp(f.id) ? p.onClose?.() : this.close(f.id)) },
            icon('close', 13),
          ),
    );
    head.addEventListener('dblclick', () => {
      if (!isTmp(f.id)) this.pin(f.id);
    });
    head.addEventListener('pointerdown', (e) => this.moveFloat(e, f, win));
    const body = el('div', { class: 'dock-float-body', 'data-panel': f.id }, p.el);
    win.append(head, body);
    for (const h of ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw']) {
      const handle = el('div', { class: `dock-rs ${h}` });
      handle.addEventListener('pointerdown', (e) => this.resizeFloat(e, f, win, h));
      win.append(handle);
    }
    return win;
  }

  private moveFloat(e: PointerEvent, f: FloatWin, win: HTMLElement): void {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const fx = f.x;
    const fy = f.y;
    let moving = false;
    let target: Target = null;
    const area = this.host.getBoundingClientRect();
    const move = (m: PointerEvent) => {
      if (!moving && Math.hypot(m.clientX - x0, m.clientY - y0) < 3) return;
      moving = true;
      f.x = Math.min(Math.max(-f.w + 80, fx + m.clientX - x0), area.width - 80);
      f.y = Math.min(Math.max(0, fy + m.clientY - y0), area.height - 30);
      win.style.left = `${f.x}px`;
      win.style.top = `${f.y}px`;
      if (!isTmp(f.id)) {
        win.style.pointerEvents = 'none';
        target = this.showTargets(m.clientX, m.clientY);
        win.style.pointerEvents = '';
      }
    };
    followPointer(move, () => {
      this.hideTargets();
      if (!moving) return;
      if (target && 'edge' in target) this.dropAtEdge(f.id, target.edge);
      else if (target) this.dropAt(f.id, target.group, target.zone);
      else this.onChange();
    });
  }

  private resizeFloat(e: PointerEvent, f: FloatWin, win: HTMLElement, h: string): void {
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const start = { ...f };
    const move = (m: PointerEvent) => {
      const dx = m.clientX - x0;
      const dy = m.clientY - y0;
      if (h.includes('e')) f.w = Math.max(240, start.w + dx);
      if (h.includes('s')) f.h = Math.max(140, start.h + dy);
      if (h.includes('w')) {
        f.w = Math.max(240, start.w - dx);
        f.x = start.x + start.w - f.w;
      }
      if (h.includes('n')) {
        f.h = Math.max(140, start.h - dy);
        f.y = start.y + start.h - f.h;
      }
      Object.assign(win.style, { left: `${f.x}px`, top: `${f.y}px`, width: `${f.w}px`, height: `${f.h}px` });
      this.afterRender();
    };
    followPointer(move, () => this.onChange());
  }

  groupsForTest(): TabsNode[] {
    return groups(this.root);
  }
}
