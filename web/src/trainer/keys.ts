// Which replay key a keydown means, if any: the right arrow steps and the space bar plays or
// pauses, only while the page is on screen with a session and the trader is not typing.

export interface KeyContext {
  key: string;
  targetTag: string; // upper case, as the DOM gives it
  targetType: string; // an input's type, else ''
  editable: boolean; // contentEditable
  visible: boolean;
  hasSession: boolean;
}

const NOT_TEXT = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color']);

export function typingInto(tag: string, type: string, editable: boolean): boolean {
  if (editable || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return tag === 'INPUT' && !NOT_TEXT.has(type.toLowerCase());
}

export function replayKey(c: KeyContext): 'step' | 'play' | null {
  if (!c.visible || !c.hasSession || typingInto(c.targetTag, c.targetType, c.editable)) return null;
  if (c.key === 'ArrowRight') return 'step';
  if (c.key === ' ' || c.key === 'Spacebar') return 'play';
  return null;
}

export const MAX_BARS = 5000;

// How many bars to load when the view nears the left edge; null when nothing more is to be had.
export function moreHistoryBars(s: { stepping: boolean; finished: boolean; exhausted: boolean; hasSession: boolean; barsShown: number }): number | null {
  if (s.stepping || s.finished || s.exhausted || !s.hasSession || s.barsShown <= 0 || s.barsShown >= MAX_BARS) return null;
  return Math.min(MAX_BARS, s.barsShown + 500);
}
