import { describe, expect, it } from 'vitest';

import { connectionKind, makeTransport, type PageInterface } from './transport';

const shell: PageInterface = {
  invoke: (cmd) => Promise.resolve(`native ${cmd}`),
  listen: () => Promise.resolve(() => {}),
};

describe('connection kind', () => {
  it('is native with the shell page interface, framed under a parent, else remote', () => {
    const top = { parent: undefined as unknown };
    top.parent = top;
    expect(connectionKind({ parent: top, __TARNWICK_SHELL__: shell })).toBe('native');
    expect(connectionKind({ parent: {} })).toBe('framed');
    expect(connectionKind(top)).toBe('remote');
  });

  it('uses the native interface when present and the remote one otherwise', async () => {
    const remote: PageInterface = {
      invoke: (cmd) => Promise.resolve(`remote ${cmd}`),
      listen: () => Promise.resolve(() => {}),
    };
    await expect(makeTransport({ parent: undefined, __TARNWICK_SHELL__: shell }, remote).invoke('ping')).resolves.toBe(
      'native ping',
    );
    const top = { parent: undefined as unknown };
    top.parent = top;
    const t = makeTransport(top, remote);
    expect(t.isRemote).toBe(true);
    await expect(t.invoke('ping')).resolves.toBe('remote ping');
    await expect(makeTransport(top).invoke('ping')).rejects.toBe('no backend connection');
  });
});
