// The window's small registries, keyed by document id and kept for the life
// of the page: they outlive a document's view and are never persisted.

export type DocumentMode = "view" | "annotate" | "pages";

type Flush = () => Promise<boolean>;

const flushers = new Map<string, Flush>();
const runningFlushes = new Map<string, Promise<boolean>>();

export const PendingEdits = {
  register(id: string, flush: Flush | null | undefined): void {
    if (flush) flushers.set(id, flush);
    else flushers.delete(id);
  },
  has(id: string): boolean {
    return flushers.has(id);
  },
  /** At most one flush per document runs; a second caller gets its answer. */
  flush(id: string): Promise<boolean> {
    const running = runningFlushes.get(id);
    if (running) return running;
    const flush = flushers.get(id);
    if (!flush) return Promise.resolve(true);
    const promise = Promise.resolve()
      .then(flush)
      .finally(() => {
        if (runningFlushes.get(id) === promise) runningFlushes.delete(id);
      });
    runningFlushes.set(id, promise);
    return promise;
  },
};

const modes = new Map<string, DocumentMode>();

export const DocumentModes = {
  get(id: string): DocumentMode {
    return modes.get(id) ?? "view";
  },
  set(id: string, mode: DocumentMode): void {
    modes.set(id, mode);
  },
};

const overlayMarks = new Set<string>();

export const OverlayRequests = {
  mark(id: string): void {
    overlayMarks.add(id);
  },
  take(id: string): boolean {
    return overlayMarks.delete(id);
  },
};

/** The save running for each document; its promise answers whether the document was saved. */
export const runningSaves = new Map<string, Promise<boolean>>();

/** Empties every registry; for tests that share one page. */
export function resetRegistries(): void {
  flushers.clear();
  runningFlushes.clear();
  modes.clear();
  overlayMarks.clear();
  runningSaves.clear();
}
