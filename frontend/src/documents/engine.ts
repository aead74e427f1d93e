// The lifecycle's view of the viewer engine: what opening, saving and
// reloading need of it, and nothing of how the engine does it. The viewer
// sets the window's engine once its plug-ins are ready; the rules of the
// lifecycle run against a fake in tests.

/** How a load ended: opened with its page count, or the engine's own failure (kept, the view shows it). */
export type EngineLoad = { ok: true; pageCount: number } | { ok: false; error: unknown };

export interface DocumentEngine {
  /**
   * Asks the engine to open the bytes under the id. The promise rejects when
   * the request itself fails; otherwise it answers how the load ended.
   */
  open(id: string, bytes: ArrayBuffer, name: string, password: string | null): Promise<EngineLoad>;
  close(id: string): Promise<void>;
  isOpen(id: string): boolean;
  /** Opens a document whose load failed again, with a password; answers how that load ended. */
  retry(id: string, password: string): Promise<EngineLoad>;
  /** Makes the document the one on screen. */
  show(id: string): void;
  /** Ends the active tool and the selection so that an edit under way is finished. */
  finishEditing(id: string): void;
  commit(id: string): Promise<void>;
  pending(id: string): boolean;
  saveAsCopy(id: string): Promise<ArrayBuffer>;
  pageCount(id: string): number | null;
}

let current: DocumentEngine | null = null;
const listeners = new Set<() => void>();

export function setDocumentEngine(engine: DocumentEngine | null): void {
  current = engine;
  for (const listener of Array.from(listeners)) listener();
}

export function documentEngine(): DocumentEngine | null {
  return current;
}

export function onDocumentEngine(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
