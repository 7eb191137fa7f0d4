// Following one tool job: its snapshot is read every 1.5 s and, debounced, on each "job" event of its
// id; at most one read is waiting; a reply for a job no longer followed is dropped; polling stops at a
// final state. Each snapshot replaces what the page knew.
//
// A job the backend no longer holds ("no job ..." after a restart, or evicted) is let go at once, and
// so is a job whose start time changes: after a restart the ids begin again, and the same id then
// names another job, whose snapshot must not be drawn as this one.
import { backendApi } from '../backend';
import { isFinal } from './logic';

export interface Snapshot {
  job_id?: string;
  state?: string;
  [key: string]: unknown;
}

export interface FollowDeps {
  get: (jobId: string) => Promise<Snapshot>;
  show: (snap: Snapshot) => void;
  // The followed job is gone; the text says why.
  lost?: ((why: string) => void) | undefined;
  debounceMs: number;
  pollMs?: number;
}

export const JOB_LOST = 'The backend no longer knows this job (it was restarted, or the job ended long ago).';

const isUnknownJob = (e: unknown): boolean => String(e instanceof Error ? e.message : e).startsWith('no job ');

export class JobFollower {
  jobId = '';
  // The followed job's start time, once a snapshot told it (or the caller knew it).
  startedAt: number | null = null;
  private poll: ReturnType<typeof setInterval> | undefined;
  private debounce: ReturnType<typeof setTimeout> | undefined;
  private waiting = false;

  constructor(private readonly deps: FollowDeps) {}

  follow(jobId: string, startedAt: number | null = null): void {
    this.jobId = jobId;
    this.startedAt = startedAt;
    this.stop();
    this.poll = setInterval(() => void this.refresh(), this.deps.pollMs ?? 1500);
    void this.refresh();
  }

  // A "job" event: a refresh soon, unless one is already due.
  onEvent(payload: unknown): void {
    const id = (payload as { job_id?: unknown } | null)?.job_id;
    if (!this.jobId || id !== this.jobId || this.debounce) return;
    this.debounce = setTimeout(() => {
      this.debounce = undefined;
      void this.refresh();
    }, this.deps.debounceMs);
  }

  async refresh(): Promise<void> {
    const id = this.jobId;
    if (!id || this.waiting) return;
    this.waiting = true;
    let snap: Snapshot;
    try {
      snap = await this.deps.get(id);
    } catch (e) {
      if (id === this.jobId && isUnknownJob(e)) this.letGo();
      return; // otherwise the next poll tries again
    } finally {
      this.waiting = false;
    }
    if (id !== this.jobId) return;
    const started = typeof snap['started_at'] === 'number' ? (snap['started_at'] as number) : null;
    if (started !== null && this.startedAt !== null && started !== this.startedAt) {
      this.letGo();
      return;
    }
    if (started !== null) this.startedAt = started;
    if (isFinal(snap.state)) this.stop();
    this.deps.show(snap);
  }

  private letGo(): void {
    this.stop();
    this.jobId = '';
    this.startedAt = null;
    this.deps.lost?.(JOB_LOST);
  }

  stop(): void {
    if (this.poll) clearInterval(this.poll);
    this.poll = undefined;
  }
}

// A follower over the tool commands, woken by the "job" events.
export function followJobs(show: (snap: Snapshot) => void, debounceMs: number, lost?: (why: string) => void): JobFollower {
  const follower = new JobFollower({
    get: (id) => backendApi.invoke('tool_job_get', { jobId: id }) as Promise<Snapshot>,
    show,
    lost,
    debounceMs,
  });
  void backendApi.listen('job', (p) => follower.onEvent(p)).catch(() => {});
  return follower;
}

// Asks to cancel the followed job; the next snapshot tells what happened.
export function cancelFollowed(follower: JobFollower): Promise<unknown> {
  if (!follower.jobId) return Promise.resolve();
  return backendApi.invoke('tool_job_cancel', { jobId: follower.jobId }).catch(() => {});
}
