// The one set of Overview stores of this page, over the backend.
import { backendApi } from '../backend';
import { makeStores } from './stores';

export const stores = makeStores({
  invoke: (cmd, args) => backendApi.invoke(cmd, args),
  listen: (event, handler) => backendApi.listen(event, handler),
  visible: () => document.visibilityState !== 'hidden',
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
});
