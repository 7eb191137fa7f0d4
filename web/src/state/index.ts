// The page's state: the one document (appState.s) with its saving and loading, the palette and
// themes, identifiers, and the instrument classes and names.
import { backendApi } from '../backend';
import { makeStateStore } from './store';
import { localStore } from '../kit/storage';
import { toast } from '../kit/toast';

export * from './document';
export * from './ids';
export * from './instruments';
export * from './palette';
export { REMOTE_STORAGE_KEY, STORAGE_KEY, makeStateStore, type StateStore, type StateStoreDeps } from './store';

const store = makeStateStore({
  kvGet: (key) => backendApi.kvGet(key),
  kvSet: (key, value) => backendApi.kvSet(key, value),
  storage: () => localStore(),
  remote: !backendApi.transport.isNative,
  warn: (...data) => console.warn(...data),
  // The backend's text already says "not saved: ..." when the database refused the write.
  saveFailed: (error) => toast(`Page state ${error.startsWith('not saved: ') ? error : `not saved: ${error}`}`, 8000),
});

export const appState = store.appState;
export const storageKey = store.storageKey;
// Every change to the document is followed by saveState: one write 400 ms after the last call.
export const saveState = store.saveState;
// At once, local storage first (when the page is about to unload).
export const saveStateNow = store.saveStateNow;
// Once at start, before anything is drawn.
export const loadState = store.loadState;
