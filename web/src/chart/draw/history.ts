// Undo history of a layer: JSON texts of the tab's drawings, at most 120, with a position.
export const HISTORY_MAX = 120;

export class DrawHistory {
  private list: string[] = [];
  private pos = -1;

  constructor(first: unknown) {
    const text = jsonOf(first);
    this.list = [text ?? '[]'];
    this.pos = 0;
  }

  // Appends the state unless it equals the entry at the position; a state that does not turn into
  // JSON text (a cycle, a BigInt) is not taken, so the list only ever holds restorable texts.
  snapshot(state: unknown): boolean {
    const text = jsonOf(state);
    if (text === null || text === this.list[this.pos]) return false;
    this.list.length = this.pos + 1;
    this.list.push(text);
    if (this.list.length > HISTORY_MAX) this.list.splice(0, this.list.length - HISTORY_MAX);
    this.pos = this.list.length - 1;
    return true;
  }

  undo(): unknown[] | null {
    if (this.pos <= 0) return null;
    this.pos--;
    return JSON.parse(this.list[this.pos]!) as unknown[];
  }

  redo(): unknown[] | null {
    if (this.pos >= this.list.length - 1) return null;
    this.pos++;
    return JSON.parse(this.list[this.pos]!) as unknown[];
  }

  get size(): number {
    return this.list.length;
  }
}

function jsonOf(v: unknown): string | null {
  try {
    const text = JSON.stringify(v ?? []);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}
