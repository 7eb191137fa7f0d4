// The part of the page interface both shells share. The page finds one object in either:
//   window.__TARNWICK_SHELL__.invoke(cmd, args) -> Promise of the reply, rejected with the error text
//   window.__TARNWICK_SHELL__.listen(event, handler) -> Promise of a function that removes the handler
// The shell answers with frames {id, ok} | {id, err} | {event, payload}; how calls and frames travel
// is each shell's own part, which follows this one inside the same function scope and calls
// shellCalls(send) with its way of sending a call's text (send throws when it cannot).
function shellCalls(send) {
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  let lostReason = null;

  function deliver(frame) {
    if (!frame || typeof frame !== 'object') return;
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
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (lostReason !== null) {
        reject(lostReason);
        return;
      }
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
        send(text);
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  }

  function listen(event, handler) {
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    const token = nextListener++;
    handlers.set(token, handler);
    return Promise.resolve(() => {
      handlers.delete(token);
    });
  }

  // Every waiting call and every later one fails with `reason`.
  function lose(reason) {
    lostReason = reason;
    for (const call of pending.values()) call.reject(reason);
    pending.clear();
  }

  Object.defineProperty(window, '__TARNWICK_SHELL__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
  });
  return { deliver, lose };
}
