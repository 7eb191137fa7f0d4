import { afterEach, describe, expect, it } from 'vitest';
import { clearStored, localStore, setStoreForTest, storeText, storedText } from './storage';

const refusing = () => {
  throw new DOMException("Failed to read the 'localStorage' property from 'Window': Access is denied", 'SecurityError');
};
const failingWrites = () =>
  ({
    getItem: () => 'kept',
    setItem: () => {
      throw new DOMException('quota', 'QuotaExceededError');
    },
    removeItem: () => {},
    clear: () => {
      throw new Error('no');
    },
  }) as unknown as Storage;

describe('guarded local storage', () => {
  afterEach(() => setStoreForTest(undefined));

  it('gives defaults where storage itself is refused', () => {
    setStoreForTest(refusing);
    expect(localStore()).toBeNull();
    expect(storedText('k')).toBeNull();
    expect(storeText('k', 'v')).toBe(false);
    expect(() => clearStored()).not.toThrow();
  });

  it('reports a write that failed and still reads', () => {
    setStoreForTest(failingWrites);
    expect(storedText('k')).toBe('kept');
    expect(storeText('k', 'v')).toBe(false);
    expect(() => clearStored()).not.toThrow();
  });

  it('keeps and reads text where storage works', () => {
    const m = new Map<string, string>();
    setStoreForTest(() => ({ getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), clear: () => m.clear() }) as unknown as Storage);
    expect(storeText('k', 'v')).toBe(true);
    expect(storedText('k')).toBe('v');
    clearStored();
    expect(storedText('k')).toBeNull();
  });
});
