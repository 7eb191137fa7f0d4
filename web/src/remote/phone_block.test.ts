import { describe, expect, it } from 'vitest';

import { devicesText, portOf } from './phone_block';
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
  it('words the bar by state', () => {
    expect(barText('connecting', false)).toBe('Connecting to your computer…');
    expect(barText('connecting', true)).toBe('Reconnecting to your computer…');
    expect(barText('offline', true)).toBe('Connection lost — retrying…');
  });
});
