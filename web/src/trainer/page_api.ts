// What the page shares with the panels and dialogs it opens: the reply of a step, the tone of a
// notice, the ticket a reply is checked against, and the page's small API. A module of its own, so
// the page and the parts it builds need not import each other.
import type { Call } from './calls';
import type { ReplayChart } from './chart';
import type { BlindDisplay, Tf } from './format';

export interface StepReply {
  cursor_label?: string;
  trade: unknown;
  paused_on_event: boolean;
}

export type Tone = '' | 'warn' | 'error';

// Which session, and which chart timeframe, a backend call was made for. A reply is applied only
// while its ticket is still current: a slow step, history page or panel load that returns after
// another start belongs to a session no longer shown.
export interface Ticket {
  readonly epoch: number;
  readonly id: number;
  readonly tf: Tf;
}

// What the plan panel, the dialogs and the data panel need of the page.
export interface PageApi {
  call: Call;
  chart: ReplayChart;
  sessionId: () => number | null;
  tf: () => Tf;
  barsShown: () => number;
  step: (n: number, tf?: string) => Promise<void>;
  randomAgain: () => void;
  notice: (text: string, tone?: Tone) => void;
  showError: (e: unknown) => void;
  stepControls: (on: boolean) => void;
  stopPlayback: () => void;
  blind: () => BlindDisplay;
  setBlind: (b: BlindDisplay) => void;
  // The decision is stored: the real coin may be shown.
  revealed: (symbol: string) => void;
  cursorLabel: (text: string) => void;
  // The session (and chart timeframe) shown now; null without a session.
  ticket: () => Ticket | null;
  // True while the ticket's session is the one shown (and, with `sameTf`, at its timeframe).
  current: (t: Ticket | null, sameTf?: boolean) => boolean;
}
