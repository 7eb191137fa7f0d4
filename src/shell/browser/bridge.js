// The browser shell's page interface. The page finds the same object in the native window:
//   window.__TARNWICK_SHELL__.invoke(cmd, args) -> Promise of the reply, rejected with the error text
//   window.__TARNWICK_SHELL__.listen(event, handler) -> Promise of a function that removes the handler
// Here both travel over one WebSocket to the shell, which needs the launch secret from the address.
(() => {
  'use strict';
  if (window.__TARNWICK_SHELL__) return;

  const secret = new URLSearchParams(location.search).get('s') || '';
  const url = 'ws://' + location.host + '/__tw/ws?s=' + encodeURIComponent(secret);
  const pending = new Map();
  const listeners = new Map();
  const unsent = [];
  let nextId = 1;
  let open = false;
  let lost = false;

  const socket = new WebSocket(url);
  socket.onopen = () => {
    open = true;
    for (const text of unsent.splice(0)) socket.send(text);
  };
  socket.onmessage = (message) => {
    let frame;
    try {
      frame = JSON.parse(message.data);
    } catch {
      return;
    }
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
      return;
    }
    const call = pending.get(frame.id);
    if (!call) return;
    pending.delete(frame.id);
    if ('err' in frame) call.reject(String(frame.err));
    else call.resolve(frame.ok);
  };
  socket.onclose = () => {
    open = false;
    lost = true;
    for (const call of pending.values()) call.reject('connection lost');
    pending.clear();
  };

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (lost) {
        reject('connection lost');
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      if (open) socket.send(text);
      else unsent.push(text);
    });
  }

  let nextListener = 1;
  function listen(event, handler) {
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    const token = nextListener++;
    handlers.set(token, handler);
    return Promise.resolve(() => {
      handlers.delete(token);
    });
  }

  Object.defineProperty(window, '__TARNWICK_SHELL__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
  });
})();
