// Gives up waiting on a long native operation after 90 s without any sign of progress.
// The operation itself goes on; later events still update the page.

export const STALL_LIMIT_MS = 90_000;
export const STALL_CHECK_MS = 5_000;

export function stallText(label: string): string {
  return `${label} did not respond for 90s. It may still finish in the background — the list below will refresh when it does.`;
}

export class ActivityClock {
  last = 0;
  constructor(private readonly now: () => number = Date.now) {}
  touch(): void {
    this.last = this.now();
  }
  idleFor(): number {
    return this.now() - this.last;
  }
}

export function withStallWatchdog<T>(operation: Promise<T>, label: string, activity: ActivityClock): Promise<T> {
  activity.touch();
  let timer: ReturnType<typeof setInterval> | null = null;
  const stalled = new Promise<never>((_, reject) => {
    timer = setInterval(() => {
      if (activity.idleFor() > STALL_LIMIT_MS) reject(new Error(stallText(label)));
    }, STALL_CHECK_MS);
  });
  return Promise.race([operation, stalled]).finally(() => {
    if (timer) clearInterval(timer);
  });
}
