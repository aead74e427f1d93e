import type { PluginRegistry } from "@embedpdf/core";
import type { AnnotationPlugin } from "@embedpdf/plugin-annotation";
import type { DocumentManagerPlugin } from "@embedpdf/plugin-document-manager";
import type { ExportPlugin } from "@embedpdf/plugin-export";
import type { DocumentEngine, EngineLoad } from "../documents";

// The lifecycle's engine interface over the EmbedPDF plug-ins of one window.

/** A document load that has not ended by then counts as failed: the engine's own loads fail silently. */
export const LOAD_TIMEOUT_MS = 120_000;

interface TaskLike<T> {
  toPromise(): Promise<T>;
}

function timed<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what}: no answer after ${ms / 1000} s`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

const settled = <T>(task: TaskLike<T>) => task.toPromise();

export function createEmbedEngine(registry: PluginRegistry, loadTimeoutMs = LOAD_TIMEOUT_MS): DocumentEngine {
  const plugin = <T>(id: string) => registry.getPlugin(id) as unknown as { provides(): T } | null;
  const manager = () => plugin<ReturnType<DocumentManagerPlugin["provides"]>>("document-manager")!.provides();
  const annotations = () => plugin<ReturnType<AnnotationPlugin["provides"]>>("annotation")?.provides() ?? null;
  const exporter = () => plugin<ReturnType<ExportPlugin["provides"]>>("export")?.provides() ?? null;

  const loaded = async (task: TaskLike<{ pages: unknown[] }>): Promise<EngineLoad> => {
    try {
      const doc = await timed(settled(task), loadTimeoutMs, "PDF");
      return { ok: true, pageCount: doc.pages.length };
    } catch (error) {
      return { ok: false, error };
    }
  };

  return {
    async open(id, bytes, name, password) {
      const response = await settled(
        manager().openDocumentBuffer({
          buffer: bytes,
          name,
          documentId: id,
          password: password ?? undefined,
          autoActivate: true,
        }),
      );
      return loaded(response.task);
    },
    async close(id) {
      if (manager().isDocumentOpen(id)) await settled(manager().closeDocument(id));
    },
    isOpen: (id) => manager().isDocumentOpen(id),
    async retry(id, password) {
      const response = await settled(manager().retryDocument(id, { password }));
      return loaded(response.task);
    },
    show(id) {
      if (manager().isDocumentOpen(id)) manager().setActiveDocument(id);
    },
    finishEditing(id) {
      const scope = annotations()?.forDocument(id);
      if (!scope) return;
      scope.setActiveTool(null);
      scope.deselectAnnotation();
    },
    async commit(id) {
      const scope = annotations()?.forDocument(id);
      if (scope) await settled(scope.commit());
    },
    pending: (id) => annotations()?.forDocument(id).getState().hasPendingChanges ?? false,
    async saveAsCopy(id) {
      const scope = exporter()?.forDocument(id);
      if (!scope) throw new Error("export is not ready");
      return settled(scope.saveAsCopy());
    },
    pageCount: (id) => manager().getDocument(id)?.pages.length ?? null,
  };
}

interface CommitBatchLike {
  committedUids: string[];
}

interface AnnotationInternals {
  collectPendingChanges(docId: string, doc: unknown): CommitBatchLike;
  dispatch(action: { type: string; payload?: unknown }): unknown;
  getDocumentState(docId: string): {
    byUid: Record<string, { commitState: string; object: { id: string; pageIndex: number } }>;
  };
}

const COMMIT_ACTION = "ANNOTATION/COMMIT";
const PATCH_ACTION = "ANNOTATION/PATCH_ANNOTATION";

/**
 * The annotation plug-in marks every annotation of a batch written once the
 * batch's writes settle, even one the user changed while they ran: that
 * change would never be written. Keep, per batch, the objects it wrote; when
 * the batch is acknowledged, an annotation whose object is no longer the one
 * written is marked changed again, so the commit loop writes it once more.
 */
export function guardAnnotationCommits(annotationPlugin: unknown): void {
  const p = annotationPlugin as AnnotationInternals;
  const collect = p.collectPendingChanges.bind(p);
  const dispatch = p.dispatch.bind(p);
  const written = new Map<string, Map<string, unknown>>();
  p.collectPendingChanges = (docId, doc) => {
    const batch = collect(docId, doc);
    const byUid = p.getDocumentState(docId).byUid;
    written.set(docId, new Map(batch.committedUids.map((uid) => [uid, byUid[uid]?.object])));
    return batch;
  };
  p.dispatch = (action) => {
    const result = dispatch(action);
    if (action.type !== COMMIT_ACTION) return result;
    const { documentId } = action.payload as { documentId: string };
    const sent = written.get(documentId);
    written.delete(documentId);
    if (!sent) return result;
    const byUid = p.getDocumentState(documentId).byUid;
    for (const [uid, object] of sent) {
      const now = byUid[uid];
      if (now && now.commitState === "synced" && now.object !== object) {
        // An empty patch turns a written annotation back into a changed one.
        dispatch({ type: PATCH_ACTION, payload: { documentId, pageIndex: now.object.pageIndex, id: uid, patch: {} } });
      }
    }
    return result;
  };
}
