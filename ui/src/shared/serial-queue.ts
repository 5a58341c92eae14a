// Jobs that must not overlap (a read-change-write of one store file) run one
// after another; a failed job does not stop the ones queued behind it.
export interface SerialQueue {
  enqueue<T>(job: () => Promise<T>): Promise<T>;
  /** Resolves once every job queued so far has settled. */
  idle(): Promise<void>;
  /** Forgets what is queued (tests). */
  reset(): void;
}

export function serialQueue(): SerialQueue {
  let chain: Promise<unknown> = Promise.resolve();
  return {
    enqueue<T>(job: () => Promise<T>): Promise<T> {
      const run = chain.then(job, job);
      chain = run.then(
        () => undefined,
        () => undefined,
      );
      return run;
    },
    idle: () => chain.then(() => undefined),
    reset() {
      chain = Promise.resolve();
    },
  };
}
