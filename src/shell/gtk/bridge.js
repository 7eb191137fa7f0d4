// The native window's page interface, the same the browser shell gives the page:
//   window.__TARNWICK_SHELL__.invoke(cmd, args) -> Promise of the reply, rejected with the error text
//   window.__TARNWICK_SHELL__.listen(event, handler) -> Promise of a function that removes the handler
// Calls go to the shell through the web view's script-message handler "tarnwick" as JSON text
// {id, cmd, args}; the shell answers by calling __TARNWICK_SHELL_DELIVER__ with a list of frames
// {id, ok} | {id, err} | {event, payload}.
(() => {
  'use strict';
  if (window.__TARNWICK_SHELL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tarnwick;
  if (!channel) return;

  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;

  function deliver(frames) {
    for (const frame of frames) {
      if (typeof frame.event === 'string') {
        for (const handler of [...(listeners.get(frame.event) || new Map()).values()]) {
          try {
            handler(frame.payload);
          } catch (err) {
            setTimeout(() => {
              throw err;
            });
          }
        }
        continue;
      }
      const call = pending.get(frame.id);
      if (!call) continue;
      pending.delete(frame.id);
      if ('err' in frame) call.reject(String(frame.err));
      else call.resolve(frame.ok);
    }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (err) {
        reject(String(err));
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(text);
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    const token = nextListener++;
    set.set(token, handler);
    return Promise.resolve(() => {
      set.delete(token);
    });
  }

  Object.defineProperty(window, '__TARNWICK_SHELL__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
  });
  Object.defineProperty(window, '__TARNWICK_SHELL_DELIVER__', { value: deliver, enumerable: false });
})();
