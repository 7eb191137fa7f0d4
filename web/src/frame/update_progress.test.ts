import { describe, expect, it } from 'vitest';
import { progressText } from './update_progress';

describe('update progress', () => {
  it('percent with a length, megabytes without, installing when done', () => {
    expect(progressText({ got: 50, total: 200 })).toEqual({ text: '25%', width: 25 });
    expect(progressText({ got: 300, total: 200 })).toEqual({ text: '100%', width: 100 });
    expect(progressText({ got: 12_340_000 })).toEqual({ text: '12.3 MB' });
    expect(progressText({ done: true })).toEqual({ text: 'installing…', width: 100 });
  });
});
