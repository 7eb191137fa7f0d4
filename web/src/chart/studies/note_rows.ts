// The study notes at the bottom left of the plot, wrapped to its width: on a phone a note such as
// the heat map's runs past a 390 px plot on one line and its end (the warning) would be cut off.

// A note split into lines no wider than `max`, at spaces; a word wider than a whole line is broken
// where the line is full.
export function wrapNote(text: string, max: number, measure: (s: string) => number): string[] {
  if (!(max > 0) || measure(text) <= max) return [text];
  const lines: string[] = [];
  let line = '';
  for (const word of text.split(' ')) {
    const joined = line ? `${line} ${word}` : word;
    if (measure(joined) <= max) {
      line = joined;
      continue;
    }
    if (line) lines.push(line);
    line = word;
    // A word that does not fit a line of its own: as many characters as fit, at least one a line.
    while (measure(line) > max && line.length > 1) {
      let n = 1;
      while (n < line.length && measure(line.slice(0, n + 1)) <= max) n++;
      lines.push(line.slice(0, n));
      line = line.slice(n);
    }
  }
  if (line) lines.push(line);
  return lines;
}

// Each line of the notes with its row, counted up from the lowest: the first note sits lowest, as
// before, and the lines of one note read from top to bottom.
export function noteRows(notes: readonly string[], max: number, measure: (s: string) => number): { text: string; row: number }[] {
  const rows: { text: string; row: number }[] = [];
  let next = 0;
  for (const note of notes) {
    const lines = wrapNote(note, max, measure);
    lines.forEach((text, i) => rows.push({ text, row: next + lines.length - 1 - i }));
    next += lines.length;
  }
  return rows;
}
