// A document engine for tests: keeps each document's bytes, counts commits
// and answers opens from a queue.
import type { DocumentEngine, EngineLoad } from "../src/documents/engine";

export interface FakeEngine extends DocumentEngine {
  docs: Map<string, Uint8Array>;
  opens: { id: string; bytes: Uint8Array; password: string | null }[];
  commits: number;
  /** Commits still to run before nothing is pending; Infinity never settles. */
  pendingCommits: number;
  /** Answers the next opens; otherwise every open loads three pages. */
  loads: (EngineLoad | "refuse")[];
  onCommit?: () => void;
}

export function fakeEngine(): FakeEngine {
  const engine: FakeEngine = {
    docs: new Map(),
    opens: [],
    commits: 0,
    pendingCommits: 0,
    loads: [],
    async open(id, bytes, _name, password) {
      const copy = new Uint8Array(bytes.slice(0));
      engine.opens.push({ id, bytes: copy, password });
      const next = engine.loads.shift() ?? { ok: true, pageCount: 3 };
      if (next === "refuse") throw new Error("the engine is full");
      engine.docs.set(id, copy);
      return next;
    },
    async close(id) {
      engine.docs.delete(id);
    },
    isOpen: (id) => engine.docs.has(id),
    async retry(id) {
      engine.docs.set(id, new Uint8Array());
      return { ok: true, pageCount: 3 };
    },
    show() {},
    finishEditing() {},
    async commit() {
      engine.commits++;
      engine.onCommit?.();
      if (engine.pendingCommits > 0) engine.pendingCommits--;
    },
    pending: () => engine.pendingCommits > 0,
    async saveAsCopy(id) {
      return (engine.docs.get(id) ?? new Uint8Array()).slice().buffer;
    },
    pageCount: (id) => (engine.docs.has(id) ? 3 : null),
  };
  return engine;
}
