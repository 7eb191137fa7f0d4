import { beforeEach, describe, expect, it } from 'vitest';

import { TRADFI_NAMES, classOf, displayName, noteSymbolClasses, resetSymbolClasses } from './instruments';

describe('instrument classes and names', () => {
  beforeEach(() => resetSymbolClasses());

  it('holds 149 names', () => expect(Object.keys(TRADFI_NAMES)).toHaveLength(149));

  it('names a symbol only once its class is known', () => {
    expect(displayName('XAUUSDT')).toBe('');
    expect(classOf('XAUUSDT')).toBe('crypto');
    expect(noteSymbolClasses([{ symbol: 'XAUUSDT', class: 'commodity' }, { symbol: 'BTCUSDT' }])).toBe(true);
    expect(noteSymbolClasses([{ symbol: 'XAUUSDT', class: 'commodity' }])).toBe(false);
    expect(displayName('XAUUSDT')).toBe('Gold');
    expect(classOf('BTCUSDT')).toBe('crypto');
  });

  it('looks the base up case-insensitively and gives nothing for unknown bases', () => {
    noteSymbolClasses([
      { symbol: 'hk0700usdt', class: 'stock' },
      { symbol: 'ZZZUSDT', class: 'stock' },
      { symbol: 'US500', class: 'index' },
    ]);
    expect(displayName('hk0700usdt')).toBe('Tencent (0700.HK)');
    expect(displayName('ZZZUSDT')).toBe('');
    expect(displayName('US500')).toBe('S&P 500 index');
  });
});
