// Whether the phone layout is on: the URL's "m" wins, then the stored setting, then the window width.

export type PhoneSetting = 'auto' | 'on' | 'off';
export const PHONE_KEY = 'ui:phone';

export function phoneSetting(stored: string | null | undefined): PhoneSetting {
  return stored === 'on' || stored === 'off' ? stored : 'auto';
}

export function phoneOn(search: string, stored: string | null | undefined, narrow: boolean): boolean {
  const m = new URLSearchParams(search).get('m');
  if (m === '1') return true;
  if (m === '0') return false;
  const s = phoneSetting(stored);
  return s === 'on' ? true : s === 'off' ? false : narrow;
}
