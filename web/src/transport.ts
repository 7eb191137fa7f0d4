// How the page reaches the backend. Inside the application's own shell (the native window, or the
// browser shell's page served on 127.0.0.1) the shell's page interface is present on the window
// and carries commands and events directly; in a phone's browser the remote link does (over the
// remote-access server's WebSocket), and inside another page's frame the frame link (remote/link.ts).

export type Args = Record<string, unknown>;
export type Unlisten = () => void;

// The page interface both shells provide.
export interface PageInterface {
  invoke(cmd: string, args?: Args): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

export type ConnectionKind = 'native' | 'framed' | 'remote';

export interface Transport extends PageInterface {
  readonly kind: ConnectionKind;
  readonly isNative: boolean;
  readonly isFramed: boolean;
  readonly isRemote: boolean;
}

export const SHELL_KEY = '__TARNWICK_SHELL__';

export interface HostWindow {
  readonly parent: unknown;
  readonly [SHELL_KEY]?: PageInterface;
}

export function connectionKind(win: HostWindow): ConnectionKind {
  if (win[SHELL_KEY]) return 'native';
  if (win.parent !== undefined && win.parent !== null && win.parent !== win) return 'framed';
  return 'remote';
}

// Where a page outside the shell has no link (its own unit tests, a worker), calls fail.
export const noBackend: PageInterface = {
  invoke: () => Promise.reject('no backend connection'),
  listen: () => Promise.resolve(() => {}),
};

// The native shell's interface when present; otherwise the remote link (a normal browser tab) or
// the frame link (inside another page).
export function makeTransport(win: HostWindow, remote: PageInterface = noBackend, framed: PageInterface = remote): Transport {
  const kind = connectionKind(win);
  const native = win[SHELL_KEY];
  const via = kind === 'native' && native ? native : kind === 'framed' ? framed : remote;
  return {
    kind,
    isNative: kind === 'native',
    isFramed: kind === 'framed',
    isRemote: kind === 'remote',
    invoke: (cmd, args) => via.invoke(cmd, args ?? {}),
    listen: (event, handler) => via.listen(event, handler),
  };
}
