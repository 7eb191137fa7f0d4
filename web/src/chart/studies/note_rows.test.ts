import { describe, expect, it } from 'vitest';
import { noteRows, wrapNote } from './note_rows';

// One unit a character: widths read straight off the texts.
const measure = (s: string) => s.length;

describe('study notes wrapped to the plot', () => {
  it('breaks at spaces, and inside a word only where the word is wider than a line', () => {
    const cases: [string, number, string[]][] = [
      ['short note', 20, ['short note']],
      ['Order book heatmap · Binance perp', 20, ['Order book heatmap ·', 'Binance perp']],
      ['a bb ccc dddd', 6, ['a bb', 'ccc', 'dddd']],
      ['x abcdefghij y', 4, ['x', 'abcd', 'efgh', 'ij y']],
      ['exactly ten', 11, ['exactly ten']],
      // No room to measure against (a plot not laid out yet): the note as it is.
      ['anything at all', 0, ['anything at all']],
    ];
    for (const [text, max, want] of cases) {
      const lines = wrapNote(text, max, measure);
      expect(lines).toEqual(want);
      expect(lines.join(' ').replace(/ /g, '')).toBe(text.replace(/ /g, ''));
    }
  });

  it('keeps the first note lowest and reads a wrapped note from top to bottom', () => {
    expect(noteRows(['one two', 'three'], 5, measure)).toEqual([
      { text: 'one', row: 1 },
      { text: 'two', row: 0 },
      { text: 'three', row: 2 },
    ]);
  });
});
