// The native window's part of the page interface: calls go to the shell through the web view's
// script-message handler "tarnwick" as JSON text {id, cmd, args}; the shell answers by calling
// __TARNWICK_SHELL_DELIVER__ with a list of frames.
if (window.__TARNWICK_SHELL__) return;
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.tarnwick;
if (!channel) return;

const calls = shellCalls((text) => channel.postMessage(text));
function deliver(frames) {
  for (const frame of frames) calls.deliver(frame);
}
Object.defineProperty(window, '__TARNWICK_SHELL_DELIVER__', { value: deliver, enumerable: false });
