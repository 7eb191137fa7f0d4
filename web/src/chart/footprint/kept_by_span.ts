import type { Bar } from '../core/bars';

// Values worked out from a span's bars, each kept while the bars read the same (a live bar changes
// in place) and the other inputs are the same; a span not asked for in a pass is let go.
export class KeptBySpan<T> {
  private last = new Map<number, { inputs: Float64Array; value: T }>();
  private next = new Map<number, { inputs: Float64Array; value: T }>();

  // Starts a pass: what the last one did not ask for is let go.
  pass(): void {
    this.last = this.next;
    this.next = new Map();
  }

  get(start: number, bars: readonly Bar[], more: readonly number[], make: () => T): T {
    const inputs = new Float64Array(more.length + bars.length * 5);
    inputs.set(more);
    let k = more.length;
    for (const b of bars) {
      inputs[k++] = b.time;
      inputs[k++] = b.high;
      inputs[k++] = b.low;
      inputs[k++] = b.volume;
      inputs[k++] = b.tb;
    }
    const kept = this.next.get(start) ?? this.last.get(start);
    const value = kept && sameNumbers(kept.inputs, inputs) ? kept.value : make();
    this.next.set(start, { inputs, value });
    return value;
  }
}

function sameNumbers(a: Float64Array, b: Float64Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}
