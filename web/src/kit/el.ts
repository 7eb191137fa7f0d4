// The element builder every page module uses. Texts given as children or as the "text" attribute
// become text nodes, never markup, so outside text (venue names, error messages) is always safe.

export type Child = Node | string | number | null | undefined | false | readonly Child[];
export type Attrs = Record<string, unknown>;

function setAttr(node: HTMLElement, name: string, value: unknown): void {
  if (value === null || value === undefined || value === false) return;
  if (name === 'class') {
    node.className = String(value);
  } else if (name === 'style' && typeof value === 'object') {
    for (const [prop, v] of Object.entries(value as Record<string, unknown>)) {
      if (v === null || v === undefined || v === false) continue;
      if (prop.includes('-')) node.style.setProperty(prop, String(v));
      else (node.style as unknown as Record<string, string>)[prop] = String(v);
    }
  } else if (name.startsWith('on') && typeof value === 'function') {
    node.addEventListener(name.slice(2).toLowerCase(), value as EventListener);
  } else if (name === 'value') {
    (node as HTMLInputElement).value = String(value);
  } else if (name === 'checked') {
    (node as HTMLInputElement).checked = Boolean(value);
  } else if (name === 'text') {
    node.textContent = String(value);
  } else {
    node.setAttribute(name, value === true ? '' : String(value));
  }
}

export function append(parent: Node, ...children: Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(parent, ...(child as readonly Child[]));
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs?: Attrs | null,
  ...children: Child[]
): HTMLElementTagNameMap[K];
export function el(tag: string, attrs?: Attrs | null, ...children: Child[]): HTMLElement;
export function el(tag: string, attrs?: Attrs | null, ...children: Child[]): HTMLElement {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) setAttr(node, name, value);
  if (node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement) {
    // Trading symbols and numbers: no browser help that rewrites what the user types.
    node.setAttribute('autocomplete', 'off');
    node.setAttribute('autocorrect', 'off');
    node.setAttribute('autocapitalize', 'off');
    node.setAttribute('spellcheck', 'false');
  }
  append(node, ...children);
  return node;
}
