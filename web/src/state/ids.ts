// Page identifiers: a kind prefix, the time in base 36, a per-page counter and a random part.
// Prefixes: "tab" tabs, "i" indicators, "p" panes, "d" drawings, "w:" + a "w" id for overview
// widget keys.

let counter = 0;

export function newId(prefix = 'id'): string {
  const id = prefix + Date.now().toString(36) + counter.toString(36) + Math.floor(Math.random() * 10000).toString(36);
  counter++;
  return id;
}
