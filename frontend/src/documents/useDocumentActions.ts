import { useMemo } from "react";
import { translate } from "../i18n";
import {
  backend,
  CommandError,
  isImagePath,
  lastSegment,
  type BackendAdapter,
  type FileSnapshot,
  type Handoff,
  type Json,
  type OpenedFile,
  type OpenSource,
} from "../shell/backend";
import { showDialog, showToast } from "../shell/dialogs";
import {
  beginProcessing,
  DocumentStore,
  findDocument,
  newDocumentId,
  type DocumentStoreApi,
  type OpenDocument,
} from "../shell";
import { openDocuWorks, openImages, type ConvertOpenDeps } from "./convertOpen";
import { documentEngine, type DocumentEngine, type EngineLoad } from "./engine";
import { PendingEdits, runningSaves } from "./registries";

// Keeps each document's record in the store and its copy in the viewer
// engine in step. Invariants the steps below keep:
// - a record exists before the engine opens its bytes; until the engine
//   reports the load, its page count is null;
// - `dirty` clears only through markSaved with the edit generation the saved
//   bytes were exported at, so an edit made while a save ran stays unsaved;
// - one save per document runs at a time (runningSaves), and `saving` is true
//   exactly while it runs;
// - a structural reload holds the processing mark, which stops saves and
//   closes from starting meanwhile.

export type Source = Pick<OpenedFile, "name" | "path" | "bytes" | "snapshot">;

export interface OpenOptions {
  dirty?: boolean;
  password?: string | null;
  suggestedDir?: string | null;
}

export interface OpenResult {
  id: string;
  created: boolean;
  opened: boolean;
}

export interface DocumentActions {
  openFile(source: Source, options?: OpenOptions): void;
  openPaths(paths: string[]): Promise<void>;
  openSources(sources: OpenSource[]): Promise<void>;
  pickAndOpen(): Promise<void>;
  exportBytes(id: string): Promise<Uint8Array>;
  exportPageContent(id: string): Promise<Uint8Array>;
  save(id: string): Promise<boolean>;
  saveAs(id: string): Promise<boolean>;
  close(id: string): Promise<boolean>;
  retryWithPassword(id: string, password: string): void;
  reloadWith(id: string, bytes: ArrayBuffer | Uint8Array, patch?: Partial<OpenDocument>): Promise<void>;
  openDocuWorks(paths: string[]): Promise<void>;
  openImages(paths: string[]): Promise<void>;
  openHandoff(handoff: Handoff): Promise<void>;
  moveToWindow(id: string, place?: unknown): Promise<void>;
  /** The opener itself, answering what it did; `openFile` runs it without waiting. */
  open(source: Source, options?: OpenOptions): Promise<OpenResult | null>;
  /** Removes a document from the store and the engine without asking. */
  drop(id: string): Promise<void>;
}

export interface ActionContext {
  store?: DocumentStoreApi;
  adapter?: BackendAdapter;
  engine?: () => DocumentEngine | null;
  delay?: (ms: number) => Promise<void>;
  /** Lets the interface draw before the engine's document is swapped. */
  redraw?: () => Promise<void>;
}

export const COMMIT_SETTLE_MS = 480;
export const COMMIT_RETRY_MS = 50;
export const COMMIT_RETRIES = 60;

/** Paths are the same only when they are equal: a.pdf and A.pdf are two files here. */
export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  return !!a && !!b && a === b;
}

export function errorText(error: unknown): string {
  if (error instanceof CommandError) return error.message;
  if (error !== null && typeof error === "object") {
    const reason = (error as { reason?: { message?: unknown } }).reason;
    if (reason && typeof reason.message === "string") return reason.message;
    if (error instanceof Error) return error.message;
    if (typeof (error as { message?: unknown }).message === "string") return (error as { message: string }).message;
  }
  return String(error);
}

/** The text of each warning of a conversion report, localised when it carries a key. */
export function warningTexts(warnings: unknown): string[] {
  if (!Array.isArray(warnings)) return [];
  return warnings.map((w) => {
    if (w && typeof w === "object" && typeof (w as Json).messageKey === "string") {
      const { messageKey, messageParams, message } = w as Json;
      const text = translate(messageKey as string, (messageParams ?? {}) as Record<string, string | number>);
      return text === messageKey && typeof message === "string" ? message : text;
    }
    return typeof w === "string" ? w : errorText(w);
  });
}

const isDocuWorksPath = (path: string) => /\.(xdw|xbd)$/i.test(path);
const folderOf = (path: string) => {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : null;
};
const copyOf = (bytes: ArrayBuffer | Uint8Array): ArrayBuffer =>
  bytes instanceof Uint8Array ? (bytes.slice().buffer as ArrayBuffer) : bytes.slice(0);

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
const nextFrame = () =>
  new Promise<void>((done) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => done()) : setTimeout(done, 0),
  );

function hasCode(error: unknown, ...codes: string[]): boolean {
  const code = error instanceof CommandError ? error.code : "general";
  return codes.includes(code);
}

export function documentActions(context: ActionContext = {}): DocumentActions {
  const store = context.store ?? DocumentStore;
  const adapter = context.adapter ?? backend;
  const engineOf = context.engine ?? documentEngine;
  const delay = context.delay ?? sleep;
  const redraw = context.redraw ?? nextFrame;
  const record = (id: string) => findDocument(id, store);

  async function open(source: Source, options: OpenOptions = {}): Promise<OpenResult | null> {
    const engine = engineOf();
    if (!engine) return null;
    if (!options.dirty && source.path) {
      const existing = store.getState().docs.find((d) => samePath(d.path, source.path));
      if (existing) {
        store.getState().show({ kind: "doc", id: existing.id });
        return { id: existing.id, created: false, opened: true };
      }
    }
    if (source.snapshot?.cloudOnly === true) {
      showToast(translate("support.documents.cloudFetched", { name: source.name }), "info");
    }
    const id = newDocumentId();
    const password = options.password ?? null;
    store.getState().add({
      id,
      name: source.name,
      path: source.path,
      snapshot: source.snapshot,
      dirty: options.dirty ?? false,
      pageCount: null,
      password,
      saving: false,
      suggestedDir: options.suggestedDir ?? null,
    });
    let load;
    try {
      load = await engine.open(id, source.bytes, source.name, password);
    } catch (error) {
      store.getState().remove(id);
      showToast(translate("support.documents.openFailed", { detail: errorText(error) }), "error");
      return null;
    }
    // A load the engine refused keeps its tab: the view shows the reason or asks for the password.
    if (!load.ok) return { id, created: true, opened: false };
    store.getState().update(id, { pageCount: load.pageCount });
    if (source.path) adapter.markOpened(source.path, load.pageCount).catch(() => undefined);
    return { id, created: true, opened: true };
  }

  const openFile = (source: Source, options?: OpenOptions) => void open(source, options);

  async function openPaths(paths: string[]): Promise<void> {
    const images = paths.filter(isImagePath);
    if (images.length > 0) await actions.openImages(images);
    for (const path of paths) {
      if (isImagePath(path)) continue;
      if (isDocuWorksPath(path)) {
        await actions.openDocuWorks([path]);
        continue;
      }
      try {
        openFile(await adapter.openPath(path));
      } catch (error) {
        showToast(translate("support.documents.openPathFailed", { path, detail: errorText(error) }), "error");
      }
    }
  }

  // Converted files open as new documents without a path or snapshot.
  const convert: ConvertOpenDeps = {
    openFile: async (bytes, name) => {
      await open({ name, path: null, bytes, snapshot: null });
    },
    store,
    adapter,
  };

  async function exportWithGeneration(id: string) {
    const engine = engineOf();
    if (!engine) throw new Error(translate("support.documents.notReady"));
    engine.finishEditing(id);
    if (typeof document !== "undefined" && document.activeElement instanceof HTMLElement) document.activeElement.blur();
    await delay(COMMIT_SETTLE_MS);
    await engine.commit(id);
    for (let i = 0; i < COMMIT_RETRIES && engine.pending(id); i++) {
      await delay(COMMIT_RETRY_MS);
      await engine.commit(id);
    }
    if (engine.pending(id)) throw new Error(translate("support.documents.pendingAnnotations"));
    const doc = record(id);
    if (!doc) throw new Error(translate("support.documents.closed"));
    const generation = doc.editGeneration;
    const pageCount = doc.pageCount;
    const bytes = new Uint8Array(await engine.saveAsCopy(id));
    return { bytes, generation, pageCount };
  }

  function enqueueSave(id: string, task: () => Promise<boolean>): Promise<boolean> {
    const running = runningSaves.get(id);
    if (running) return running;
    const doc = record(id);
    if (!doc) return Promise.resolve(false);
    if (doc.processing > 0) {
      showToast(translate("support.documents.processingSave"), "info");
      return Promise.resolve(false);
    }
    store.getState().update(id, { saving: true });
    const run = async () => {
      try {
        if (PendingEdits.has(id) && !(await PendingEdits.flush(id))) return false;
        return await task();
      } catch (error) {
        showToast(translate("support.documents.saveFailed", { detail: errorText(error) }), "error");
        return false;
      }
    };
    const promise: Promise<boolean> = run().finally(() => {
      if (runningSaves.get(id) !== promise) return;
      runningSaves.delete(id);
      store.getState().update(id, { saving: false });
    });
    runningSaves.set(id, promise);
    return promise;
  }

  async function saveTo(id: string, target: string, stampCheck: boolean): Promise<boolean> {
    const doc = record(id);
    if (!doc) return false;
    let exported;
    try {
      exported = await exportWithGeneration(id);
    } catch (error) {
      return saveFailed(error);
    }
    const { bytes, generation, pageCount } = exported;
    let force = false;
    for (;;) {
      const options = {
        targetPath: target,
        expectedStamp: stampCheck ? (doc.snapshot?.stamp ?? null) : null,
        force,
        expectedPageCount: pageCount,
        password: doc.password,
        reason: "before_save",
      };
      let result: Json;
      try {
        result = await adapter.save(bytes, options);
      } catch (error) {
        if (!force && error instanceof CommandError && error.code === "conflict") {
          const choice = await askConflict();
          if (choice === "overwrite") {
            force = true;
            continue;
          }
          if (choice === "saveAs") return saveAsFlow(id);
          return false;
        }
        return saveFailed(error);
      }
      const snapshot = result.snapshot as FileSnapshot;
      store.getState().markSaved(id, generation, {
        path: target,
        name: snapshot.name,
        snapshot,
        pageCount: typeof result.pageCount === "number" ? result.pageCount : pageCount,
      });
      const notes: string[] = [];
      if (result.backupVersionId) notes.push(translate("support.documents.backupSaved"));
      const fixed = Number(result.annotationsFixed ?? 0);
      if (fixed !== 0) notes.push(translate("support.documents.annotationsFixed", { count: fixed }));
      const warned = Array.isArray(result.warnings) ? result.warnings.length > 0 : result.warnings === true;
      if (warned) notes.push(translate("support.documents.saveWarning"));
      if (record(id)?.dirty) notes.push(translate("support.documents.editsDuringSave"));
      showToast(
        translate("support.documents.saved", {
          name: snapshot.name,
          notes: notes.length > 0 ? "\n" + notes.join("\n") : "",
        }),
        "success",
      );
      return true;
    }
  }

  function saveFailed(error: unknown): false {
    let detail = errorText(error);
    if (hasCode(error, "read_only", "permission")) detail += "\n" + translate("support.documents.saveElsewhere");
    // A content mismatch can follow a rename that already took place: only a refused check left the file alone.
    if (hasCode(error, "validation")) detail += "\n" + translate("support.documents.originalIntact");
    showToast(translate("support.documents.saveFailed", { detail }), "error");
    return false;
  }

  async function askConflict(): Promise<unknown> {
    const { choice } = await showDialog({
      title: translate("support.documents.conflictTitle"),
      message: translate("support.documents.conflictBody"),
      buttons: [
        { label: translate("support.common.cancel"), value: "cancel" },
        { label: translate("support.documents.saveAs"), value: "saveAs" },
        { label: translate("support.documents.overwrite"), value: "overwrite", primary: true, danger: true },
      ],
    });
    return choice;
  }

  async function saveAsFlow(id: string): Promise<boolean> {
    const doc = record(id);
    if (!doc) return false;
    if (adapter.kind === "browser") {
      const { bytes, generation } = await exportWithGeneration(id);
      await adapter.download(bytes, doc.name);
      store.getState().markSaved(id, generation);
      return true;
    }
    const folder = doc.path ? folderOf(doc.path) : doc.suggestedDir;
    const chosen = await adapter.pickSavePath(doc.name, folder);
    if (!chosen) return false;
    return saveTo(id, chosen, samePath(chosen, doc.path));
  }

  async function dropDocument(id: string): Promise<void> {
    store.getState().remove(id);
    const engine = engineOf();
    if (engine?.isOpen(id)) await engine.close(id).catch(() => undefined);
  }

  const actions: DocumentActions = {
    open,
    openFile,
    openPaths,

    async openSources(sources) {
      await openPaths(sources.flatMap((s) => (s.kind === "path" ? [s.path] : [])));
      for (const s of sources) {
        if (s.kind !== "file") continue;
        try {
          openFile({ name: s.file.name, path: null, bytes: await s.file.arrayBuffer(), snapshot: null });
        } catch (error) {
          showToast(translate("support.documents.openFailed", { detail: errorText(error) }), "error");
        }
      }
    },

    async pickAndOpen() {
      try {
        if (adapter.kind === "desktop") await openPaths(await adapter.pickPdfPaths(true, true));
        else for (const file of await adapter.pickPdfFiles()) openFile(file);
      } catch (error) {
        showToast(translate("support.documents.openFailed", { detail: errorText(error) }), "error");
      }
    },

    exportBytes: async (id) => (await exportWithGeneration(id)).bytes,

    async exportPageContent(id) {
      const engine = engineOf();
      if (!engine) throw new Error(translate("support.documents.notReady"));
      return new Uint8Array(await engine.saveAsCopy(id));
    },

    save: (id) =>
      enqueueSave(id, async () => {
        const doc = record(id);
        if (!doc) return false;
        if (!doc.path || adapter.kind === "browser") return saveAsFlow(id);
        return saveTo(id, doc.path, true);
      }),

    saveAs: (id) => enqueueSave(id, () => saveAsFlow(id)),

    async close(id) {
      await runningSaves.get(id)?.catch(() => false);
      const doc = record(id);
      if (!doc || !engineOf()) return true;
      if (doc.processing > 0) {
        showToast(translate("support.documents.processingClose"), "info");
        return false;
      }
      if (doc.dirty) {
        const { choice } = await showDialog({
          title: translate("support.documents.saveChanges"),
          message: translate("support.documents.unsaved", { name: doc.name }),
          buttons: [
            { label: translate("support.common.cancel"), value: "cancel" },
            { label: translate("support.documents.discard"), value: "discard" },
            { label: translate("support.documents.save"), value: "save", primary: true },
          ],
        });
        if (choice === "save") {
          if (!(await actions.save(id))) return false;
          if (record(id)?.dirty) {
            showToast(translate("support.documents.keptOpenEdits"), "info");
            return false;
          }
        } else if (choice !== "discard") {
          return false;
        }
      }
      const running = runningSaves.get(id);
      if (running) {
        await running.catch(() => false);
        if (record(id)?.dirty) {
          showToast(translate("support.documents.keptOpen"), "info");
          return false;
        }
      }
      if ((record(id)?.processing ?? 0) > 0) {
        showToast(translate("support.documents.processingClose"), "info");
        return false;
      }
      await dropDocument(id);
      return true;
    },

    retryWithPassword(id, password) {
      const engine = engineOf();
      if (!engine) return;
      store.getState().update(id, { password });
      // The save checks the page count: a document opened by its password needs it too.
      engine.retry(id, password).then(
        (load) => load.ok && store.getState().update(id, { pageCount: load.pageCount }),
        () => undefined,
      );
    },

    async reloadWith(id, bytes, patch = {}) {
      const engine = engineOf();
      const doc = record(id);
      if (!doc || !engine) return;
      const release = beginProcessing(id, store);
      const view = store.getState().view;
      const onScreen = view.kind === "doc" && view.id === id;
      try {
        // What the engine holds now, so that a failed swap can put it back:
        // closing first would lose the edits only the engine has.
        // A document still loading (the slow open's Retry) has no bytes to keep.
        const previous = engine.pageCount(id) === null ? null : await engine.saveAsCopy(id);
        store.getState().update(id, { replacing: true });
        await redraw();
        await engine.close(id).catch(() => undefined);
        let load: EngineLoad;
        try {
          load = await engine.open(id, copyOf(bytes), doc.name, doc.password);
        } catch (error) {
          load = { ok: false, error };
        }
        if (!load.ok) {
          await engine.close(id).catch(() => undefined);
          const back = previous && (await engine.open(id, previous, doc.name, doc.password).catch(() => null));
          if (back?.ok) {
            const now = record(id);
            store.getState().update(id, { pageCount: back.pageCount, renderRevision: (now?.renderRevision ?? 0) + 1 });
          }
          throw load.error;
        }
        const now = record(id);
        store.getState().update(id, {
          pageCount: load.pageCount,
          renderRevision: (now?.renderRevision ?? 0) + 1,
          ...patch,
        });
        if (onScreen) {
          store.getState().show({ kind: "doc", id });
          engine.show(id);
        }
      } finally {
        store.getState().update(id, { replacing: false });
        release();
      }
    },

    async openDocuWorks(paths) {
      for (const path of paths) await openDocuWorks(path, convert);
    },
    openImages: (paths) => openImages(paths, convert),

    async openHandoff({ meta, bytes }) {
      // Until moving documents between windows lands, the bytes open here and
      // the source is told no, so it keeps its tab.
      const text = (value: unknown) => (typeof value === "string" ? value : null);
      const path = text(meta.path);
      if (bytes && bytes.byteLength > 0) {
        await open(
          {
            name: text(meta.name) ?? (path ? lastSegment(path) : "document.pdf"),
            path,
            bytes: copyOf(bytes),
            snapshot: null,
          },
          { dirty: meta.dirty === true, password: text(meta.password), suggestedDir: text(meta.suggestedDir) },
        );
      } else if (path) {
        await openPaths([path]);
      }
      const id = text(meta.handoffId);
      if (id !== null) await adapter.finishHandoff(id, false).catch(() => false);
    },

    async moveToWindow() {
      // Arrives with moving documents between windows.
    },

    drop: dropDocument,
  };
  return actions;
}

export function useDocumentActions(): DocumentActions {
  return useMemo(() => documentActions(), []);
}
