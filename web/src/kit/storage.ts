// The page's one way into the browser's local storage. Storage may be refused outright (an empty
// document, a locked-down browser, a private window): even reading `localStorage` throws there, and
// a write can fail on a full quota. Every caller gets defaults instead of an exception, and the
// page keeps its choices for this opening only.

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'clear'>;

let override: (() => Store | null) | undefined;

// The storage to use, or null where the page may not use one.
export function localStore(): Store | null {
  try {
    if (override) return override();
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// The stored text under `key`, or null when nothing (or no storage) is there.
export function storedText(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Whether the text was kept.
export function storeText(key: string, value: string): boolean {
  try {
    const s = localStore();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function forgetStored(key: string): void {
  try {
    localStore()?.removeItem(key);
  } catch {
    // nothing to forget
  }
}

export function clearStored(): void {
  try {
    localStore()?.clear();
  } catch {
    // nothing to clear
  }
}

// Tests put a refusing or in-memory storage in place; undefined restores the browser's.
export function setStoreForTest(make: (() => Store | null) | undefined): void {
  override = make;
}
