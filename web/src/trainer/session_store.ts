// What a reload needs to find the tab's session again: its id, a mark that tells it from another
// session of the same id (ids start again when the application restarts), the chart timeframe and
// the plan being typed. Kept in the browser tab's session storage, which a reload keeps.
import type { Tf } from './format';
import type { PlanDraft } from './plan_panel';

export interface SavedSession {
  id: number;
  mark: string;
  tf: Tf;
}

// Blind sessions are told apart by their random display day, the others by their coin.
export function sessionMark(reply: { blind: boolean; symbol: string | null; base_time_s: number | null }): string {
  return reply.blind ? `blind:${reply.base_time_s ?? ''}` : `coin:${reply.symbol ?? ''}`;
}

export class SessionStore {
  constructor(private readonly tabId: string) {}

  load(): SavedSession | null {
    const saved = this.read('session') as Partial<SavedSession> | null;
    if (!saved || typeof saved.id !== 'number' || typeof saved.mark !== 'string' || typeof saved.tf !== 'string') return null;
    return { id: saved.id, mark: saved.mark, tf: saved.tf };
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
