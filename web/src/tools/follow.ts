// Following one tool job: its snapshot is read every 1.5 s and, debounced, on each "job" event of its
// id; at most one read is waiting; a reply for a job no longer followed is dropped; polling stops at a
// final state. Each snapshot replaces what the page knew.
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
  debounceMs: number;
  pollMs?: number;
}

export class JobFollower {
  jobId = '';
  private poll: ReturnType<typeof setInterval> | undefined;
  private debounce: ReturnType<typeof setTimeout> | undefined;
  private waiting = false;

  constructor(private readonly deps: FollowDeps) {}

  follow(jobId: string): void {
    this.jobId = jobId;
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
    } catch {
      return; // the next poll tries again
    } finally {
      this.waiting = false;
    }
    if (id !== this.jobId) return;
    if (isFinal(snap.state)) this.stop();
    this.deps.show(snap);
  }

  stop(): void {
    if (this.poll) clearInterval(this.poll);
    this.poll = undefined;
  }
}

// A follower over the tool commands, woken by the "job" events.
export function followJobs(show: (snap: Snapshot) => void, debounceMs: number): JobFollower {
  const follower = new JobFollower({
    get: (id) => backendApi.invoke('tool_job_get', { jobId: id }) as Promise<Snapshot>,
    show,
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
