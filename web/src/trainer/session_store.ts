// What a reload needs to show the tab's session again: the start reply (its id, coin or blind
// disguise), its mode, the chart timeframe, the last cursor label, which tells it from another
// session of the same id after the application restarted (ids start again), and the plan being
// typed. Kept in the browser tab's session storage, which a reload keeps.
import type { Tf } from './format';
import type { PlanDraft } from './plan_panel';

export interface SavedSession {
  id: number;
  symbol: string | null;
  blind: boolean;
  base_time_s: number | null;
  mode: 'majors' | 'shitcoins';
  tf: Tf;
  cursor: string;
}

export class SessionStore {
  constructor(private readonly tabId: string) {}

  load(): SavedSession | null {
    const saved = this.read('session') as Partial<SavedSession> | null;
    if (!saved || typeof saved.id !== 'number' || typeof saved.tf !== 'string' || typeof saved.cursor !== 'string') return null;
    return {
      id: saved.id,
      symbol: typeof saved.symbol === 'string' ? saved.symbol : null,
      blind: saved.blind === true,
      base_time_s: typeof saved.base_time_s === 'number' ? saved.base_time_s : null,
      mode: saved.mode === 'shitcoins' ? 'shitcoins' : 'majors',
      tf: saved.tf,
      cursor: saved.cursor,
    };
  }

  // The saved session with some of its fields changed; nothing when none is saved.
  update(id: number, change: Partial<SavedSession>): void {
    const saved = this.load();
    if (saved && saved.id === id) this.save({ ...saved, ...change });
  }

  save(session: SavedSession): void {
    this.write('session', session);
  }

  draft(id: number): PlanDraft | null {
    const saved = this.read('plan') as { id?: unknown; draft?: PlanDraft } | null;
    return saved && saved.id === id && saved.draft ? saved.draft : null;
  }

  saveDraft(id: number, draft: PlanDraft | null): void {
    if (draft) this.write('plan', { id, draft });
    else this.remove('plan');
  }

  forget(): void {
    this.remove('session');
    this.remove('plan');
  }

  private key(what: string): string {
    return `tw.trainer.${this.tabId}.${what}`;
  }

  // Storage may be refused (a private window): the page then works without it.
  private read(what: string): unknown {
    try {
      const text = sessionStorage.getItem(this.key(what));
      return text === null ? null : JSON.parse(text);
    } catch {
      return null;
    }
  }

  private write(what: string, value: unknown): void {
    try {
      sessionStorage.setItem(this.key(what), JSON.stringify(value));
    } catch {
      // kept in memory only
    }
  }

  private remove(what: string): void {
    try {
      sessionStorage.removeItem(this.key(what));
    } catch {
      // nothing stored
    }
  }
}
