// The browser shell's part of the page interface: calls and frames travel over one WebSocket to the
// shell, which needs the launch secret from the address. Calls made before the socket opens wait.
if (window.__TARNWICK_SHELL__) return;

const secret = new URLSearchParams(location.search).get('s') || '';
const url = 'ws://' + location.host + '/__tw/ws?s=' + encodeURIComponent(secret);
const unsent = [];
let open = false;

const socket = new WebSocket(url);
const calls = shellCalls((text) => {
  if (open) socket.send(text);
  else unsent.push(text);
});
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
  calls.deliver(frame);
};
socket.onclose = () => {
  open = false;
  calls.lose('connection lost');
};
