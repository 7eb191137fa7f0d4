// The shape check of a stored dock layout document ({v: 2, root, floats}). A document written by an
// older page, by hand or through kv_set from outside can hold anything; the page adopts only a
// document whose whole tree has the shape the dock reads, and falls back to the default layout
// otherwise.

const MAX_DEPTH = 32;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function isNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

function wellFormedNode(node: unknown, depth: number): boolean {
  if (!isObject(node) || depth > MAX_DEPTH || !isNumber(node.w) || node.w < 0) return false;
  if (node.t === 'tabs') {
    return (
      Array.isArray(node.tabs) &&
      node.tabs.every((id) => typeof id === 'string') &&
      typeof node.active === 'string'
    );
  }
  if (node.t === 'split') {
    return (
      (node.dir === 'row' || node.dir === 'col') &&
      Array.isArray(node.children) &&
      node.children.every((c) => wellFormedNode(c, depth + 1))
    );
  }
  return false;
}

function wellFormedFloat(f: unknown): boolean {
  if (!isObject(f) || typeof f.id !== 'string') return false;
  return ['x', 'y', 'w', 'h', 'z'].every((k) => isNumber(f[k]));
}

// A document of the current version: v 2 with a root. Older versions are not malformed, only unused.
export function currentLayoutVersion(doc: unknown): boolean {
  return isObject(doc) && doc.v === 2 && doc.root !== undefined && doc.root !== null;
}

// The current version with every node, tab list and floating window in its shape.
export function wellFormedLayout(doc: unknown): boolean {
  if (!currentLayoutVersion(doc)) return false;
  const d = doc as Record<string, unknown>;
  if (!wellFormedNode(d.root, 0)) return false;
  return d.floats === undefined || (Array.isArray(d.floats) && d.floats.every(wellFormedFloat));
}
