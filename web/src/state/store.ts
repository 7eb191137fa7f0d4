// Keeping the page state document: one holder for the page's lifetime, saved (debounced) to the
// backend's key-value table and to local storage, loaded and migrated once at start.
//
// A failed write loses nothing in memory. A full or blocked local storage is not reported; a backend
// write that fails (a full disk) is, once until a write succeeds again, so that the trader knows the
// changes would not outlive a restart.
import { defaultState, migrateState, usableDocument, type PageState } from './document';

export const STORAGE_KEY = 'ui:state';
export const REMOTE_STORAGE_KEY = 'ui:state:remote';
export const SAVE_DEBOUNCE_MS = 400;

export interface StateStoreDeps {
  kvGet(key: string): Promise<unknown>;
  kvSet(key: string, value: string): Promise<unknown>;
  // Local storage, or nothing when the page may not use it. Called on each use: access itself
  // may throw where storage is blocked.
  storage(): Pick<Storage, 'getItem' | 'setItem'> | null | undefined;
  // A remote or framed page: keeps its own key, so a phone never overwrites the desktop's layout.
  remote: boolean;
  warn(...data: unknown[]): void;
  // The backend did not store the document: its error text.
  saveFailed?(error: string): void;
  debounceMs?: number;
}

export interface StateStore {
  readonly appState: { s: PageState };
  readonly storageKey: string;
  saveState(): void;
  saveStateNow(): void;
  loadState(): Promise<void>;
}

export function makeStateStore(deps: StateStoreDeps): StateStore {
  const appState = { s: defaultState() };
  const storageKey = deps.remote ? REMOTE_STORAGE_KEY : STORAGE_KEY;
  const debounceMs = deps.debounceMs ?? SAVE_DEBOUNCE_MS;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let failing = false;

  const toLocal = (text: string) => {
    try {
      deps.storage()?.setItem(storageKey, text);
    } catch {
      // full or blocked: the document stays in memory
    }
  };
  const failed = (e: unknown) => {
    if (failing) return;
    failing = true;
    deps.saveFailed?.(String(e));
  };
  const toBackend = (text: string) => {
    try {
      deps.kvSet(storageKey, text).then(
        () => {
          failing = false;
        },
        failed,
      );
    } catch (e) {
      // no backend: the document stays in memory
      failed(e);
    }
  };
  const cancelPending = () => {
    if (pending !== undefined) clearTimeout(pending);
    pending = undefined;
  };

  function saveState(): void {
    cancelPending();
    pending = setTimeout(() => {
      pending = undefined;
      const text = JSON.stringify(appState.s);
      toBackend(text);
      toLocal(text);
    }, debounceMs);
  }

  function saveStateNow(): void {
    cancelPending();
    const text = JSON.stringify(appState.s);
    toLocal(text);
    toBackend(text);
  }

  const kvText = async (key: string): Promise<string> => {
    try {
      const value = await deps.kvGet(key);
      return typeof value === 'string' ? value : '';
    } catch {
      return '';
    }
  };

  async function loadState(): Promise<void> {
    let text = await kvText(storageKey);
    // A phone's first visit starts from the desktop's arrangement.
    if (!text && deps.remote) text = await kvText(STORAGE_KEY);
    if (!text) {
      try {
        text = deps.storage()?.getItem(storageKey) ?? '';
      } catch {
        text = '';
      }
    }
    if (!text) return;
    try {
      const stored: unknown = JSON.parse(text);
      if (!usableDocument(stored)) return;
      const { state, save, droppedLayouts } = migrateState(stored);
      appState.s = state;
      if (droppedLayouts > 0)
        deps.warn(`saved state: ${droppedLayouts} tab layout(s) malformed, the default layout is used`);
      if (save) saveState();
    } catch (err) {
      deps.warn('bad saved state', err);
    }
  }

  return { appState, storageKey, saveState, saveStateNow, loadState };
}
