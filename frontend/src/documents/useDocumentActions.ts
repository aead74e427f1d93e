import { useMemo } from "react";
import { translate } from "../i18n";
import { backend, lastSegment, type BackendAdapter, type Handoff, type OpenSource } from "../shell/backend";
import { showToast } from "../shell/dialogs";
import { DocumentStore, newDocument, type DocumentStoreApi } from "../shell";

// Until the document lifecycle arrives, opening only makes the tab: one
// document per path, named by its last segment, nothing read.

export interface DocumentActions {
  openPaths(paths: string[]): Promise<void>;
  openSources(sources: OpenSource[]): Promise<void>;
  openDocuWorks(paths: string[]): Promise<void>;
  pickAndOpen(): Promise<void>;
  close(id: string): Promise<boolean>;
  openHandoff(handoff: Handoff): Promise<void>;
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function documentActions(store: DocumentStoreApi = DocumentStore, adapter: BackendAdapter = backend): DocumentActions {
  const openPaths = async (paths: string[]) => {
    for (const path of paths) {
      // Exactly the same path: a.pdf and A.pdf are two files here.
      const open = store.getState().docs.find((d) => d.path === path);
      if (open) store.getState().show({ kind: "doc", id: open.id });
      else store.getState().add(newDocument(lastSegment(path), path));
    }
  };
  return {
    openPaths,
    async openSources(sources) {
      await openPaths(sources.flatMap((s) => (s.kind === "path" ? [s.path] : [])));
      for (const s of sources) if (s.kind === "file") store.getState().add(newDocument(s.file.name, null));
    },
    openDocuWorks: openPaths,
    async pickAndOpen() {
      try {
        if (adapter.kind === "desktop") {
          await openPaths(await adapter.pickPdfPaths(true, true));
        } else {
          for (const file of await adapter.pickPdfFiles()) store.getState().add(newDocument(file.name, null));
        }
      } catch (error) {
        showToast(error instanceof Error ? error.message : String(error), "error");
      }
    },
    async close(id) {
      store.getState().remove(id);
      return true;
    },
    async openHandoff({ meta }) {
      const path = text(meta.path);
      store.getState().add({
        ...newDocument(text(meta.name) ?? (path ? lastSegment(path) : translate("core.open")), path),
        dirty: meta.dirty === true,
        password: text(meta.password),
        suggestedDir: text(meta.suggestedDir),
      });
      // Without the viewer engine the page count is never known: the source keeps its tab.
      const id = text(meta.handoffId);
      if (id !== null) await adapter.finishHandoff(id, false).catch(() => false);
    },
  };
}

export function useDocumentActions(): DocumentActions {
  return useMemo(() => documentActions(), []);
}
