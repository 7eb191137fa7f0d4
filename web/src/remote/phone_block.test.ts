import { describe, expect, it } from 'vitest';

import { devicesText, listeningText, portOf } from './phone_block';
import { barText } from './linkbar';

describe('phone access texts', () => {
  it('reads only whole ports from 1024 to 65535', () => {
    expect(['80', '1023', '65536', '8788.5', 'x', '', '8788', ' 1024 ', '65535'].map(portOf)).toEqual([
      undefined, undefined, undefined, undefined, undefined, undefined, 8788, 1024, 65535,
    ]);
  });
  it('counts devices', () => {
    expect([0, 1, 2].map(devicesText)).toEqual(['0 devices connected.', '1 device connected.', '2 devices connected.']);
  });
  it('tells what really listens', () => {
    const on = { enabled: true, running: true, port: 8787, listen_from_env: false };
    expect(listeningText({ ...on, listening: '0.0.0.0' })).toBe('Listening on every network of this computer, port 8787.');
    expect(listeningText({ ...on, listening: '100.101.102.103' })).toBe('Listening on 100.101.102.103, port 8787.');
    expect(listeningText({ ...on, listening: '0.0.0.0', listen_from_env: true })).toBe(
      'Listening on every network of this computer, port 8787. The address is set by TARNWICK_REMOTE_BIND, so "Tailscale only" is not in force.',
    );
    expect(listeningText({ ...on, running: false, listening: null })).toBe('Not running: the server could not start on this port.');
    expect(listeningText({ ...on, enabled: false })).toBe('');
  });
  it('words the bar by state', () => {
    expect(barText('connecting', false)).toBe('Connecting to your computer…');
    expect(barText('connecting', true)).toBe('Reconnecting to your computer…');
    expect(barText('offline', true)).toBe('Connection lost — retrying…');
  });
});
