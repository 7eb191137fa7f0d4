// The text boxes one overlay pass wrote, kept in a coarse grid: a later text that would cover one is
// left out, and the legibility check of the page reads them. Widths are the monospace advance (0.6
// of the font size per character), which is what the overlay's fonts use.

export interface TextBox {
  x: number;
  y: number;
  w: number;
  h: number;
  text: string;
  layer: string;
}

const CELL_PX = 64;
const MONO_ADVANCE = 0.6;

export function monoWidth(text: string, font: number): number {
  return text.length * font * MONO_ADVANCE;
}

// The box of a text drawn at (x, y) with the canvas's alignment and baseline.
export function boxOf(text: string, font: number, x: number, y: number, align: CanvasTextAlign, baseline: CanvasTextBaseline, layer: string): TextBox {
  const w = monoWidth(text, font);
  const left = align === 'center' ? x - w / 2 : align === 'right' || align === 'end' ? x - w : x;
  const top = baseline === 'middle' ? y - font / 2 : baseline === 'top' ? y : y - font;
  return { x: left, y: top, w, h: font, text, layer };
}

export function overlaps(a: TextBox, b: TextBox): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

export class Placement {
  readonly boxes: TextBox[] = [];
  private readonly grid = new Map<number, number[]>();

  clear(): void {
    this.boxes.length = 0;
    this.grid.clear();
  }

  add(box: TextBox): void {
    const index = this.boxes.push(box) - 1;
    this.cells(box, (key) => {
      const list = this.grid.get(key);
      if (list) list.push(index);
      else this.grid.set(key, [index]);
    });
  }

  // Whether the box would cover a text already written.
  hits(box: TextBox): boolean {
    let hit = false;
    this.cells(box, (key) => {
      if (!hit) for (const i of this.grid.get(key) ?? []) if (overlaps(box, this.boxes[i] as TextBox)) hit = true;
    });
    return hit;
  }

  private cells(box: TextBox, fn: (key: number) => void): void {
    const x0 = Math.floor(box.x / CELL_PX);
    const x1 = Math.floor((box.x + box.w) / CELL_PX);
    const y0 = Math.floor(box.y / CELL_PX);
    const y1 = Math.floor((box.y + box.h) / CELL_PX);
    for (let gx = x0; gx <= x1; gx++) for (let gy = y0; gy <= y1; gy++) fn(gx * 100_003 + gy);
  }
}
