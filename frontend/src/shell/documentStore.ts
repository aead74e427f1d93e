import { create, type StoreApi, type UseBoundStore } from "zustand";
import { backend, type FileSnapshot } from "./backend";

export type ViewTarget = { kind: "desk" } | { kind: "home" } | { kind: "doc"; id: string };

export interface OpenDocument {
  id: string;
  name: string;
  path: string | null;
  snapshot: FileSnapshot | null;
  dirty: boolean;
  pageCount: number | null;
  password: string | null;
  saving: boolean;
  suggestedDir: string | null;
  processing: number;
  editGeneration: number;
  renderRevision?: number;
  replacing?: boolean;
}

export type NewDocument = Omit<OpenDocument, "processing" | "editGeneration" | "renderRevision" | "replacing">;

export interface DocumentState {
  docs: OpenDocument[];
  view: ViewTarget;
  add(doc: NewDocument): void;
  update(id: string, patch: Partial<OpenDocument>): void;
  markSaved(id: string, generation: number, patch?: Partial<OpenDocument>): void;
  remove(id: string): void;
  reorder(id: string, index: number): void;
  show(view: ViewTarget): void;
}

export type DocumentStoreApi = UseBoundStore<StoreApi<DocumentState>>;

export const initialView: ViewTarget = backend.kind === "desktop" ? { kind: "desk" } : { kind: "home" };

export function newDocumentId(): string {
  return "doc-" + crypto.randomUUID();
}

/** A document as it enters the store: clean, idle, nothing known yet but its name and path. */
export function newDocument(name: string, path: string | null, id: string = newDocumentId()): NewDocument {
  return {
    id,
    name,
    path,
    snapshot: null,
    dirty: false,
    pageCount: null,
    password: null,
    saving: false,
    suggestedDir: null,
  };
}

export function createDocumentStore(startView: ViewTarget = initialView): DocumentStoreApi {
  return create<DocumentState>()((set, get) => {
    const patchDoc = (id: string, change: (doc: OpenDocument) => OpenDocument) =>
      set((s) => ({ docs: s.docs.map((d) => (d.id === id ? change(d) : d)) }));
    return {
      docs: [],
      view: startView,
      add: (doc) =>
        set((s) => ({
          docs: [...s.docs, { ...doc, editGeneration: 0, processing: 0 }],
          view: { kind: "doc", id: doc.id },
        })),
      update: (id, patch) => {
        if (!get().docs.some((d) => d.id === id)) return;
        patchDoc(id, (d) => ({ ...d, ...patch, editGeneration: d.editGeneration + (patch.dirty === true ? 1 : 0) }));
      },
      markSaved: (id, generation, patch = {}) => {
        if (!get().docs.some((d) => d.id === id)) return;
        patchDoc(id, (d) => {
          // Edits made while the save ran keep the document dirty and its page count.
          const changed = d.editGeneration !== generation;
          const pageCount = changed || !("pageCount" in patch) ? d.pageCount : (patch.pageCount ?? null);
          return { ...d, ...patch, dirty: changed, pageCount, editGeneration: d.editGeneration };
        });
      },
      remove: (id) => {
        const { docs, view } = get();
        const at = docs.findIndex((d) => d.id === id);
        if (at < 0) return;
        const rest = docs.filter((d) => d.id !== id);
        let next = view;
        if (view.kind === "doc" && view.id === id) {
          const neighbour = rest[Math.min(at, rest.length - 1)];
          next = neighbour ? { kind: "doc", id: neighbour.id } : startView;
        }
        set({ docs: rest, view: next });
      },
      reorder: (id, index) => {
        const { docs } = get();
        const from = docs.findIndex((d) => d.id === id);
        if (from < 0) return;
        const rest = docs.filter((d) => d.id !== id);
        const to = Math.max(0, Math.min(Math.trunc(index), rest.length));
        if (to === from) return;
        rest.splice(to, 0, docs[from]);
        set({ docs: rest });
      },
      show: (view) => set({ view }),
    };
  });
}

export const DocumentStore = createDocumentStore();

export function findDocument(id: string, store: DocumentStoreApi = DocumentStore): OpenDocument | undefined {
  return store.getState().docs.find((d) => d.id === id);
}

export function isDocumentBusy(doc: OpenDocument): boolean {
  return doc.dirty || doc.saving || doc.processing > 0;
}

/** Marks a long operation on a document; the release function lowers the count once. */
export function beginProcessing(id: string, store: DocumentStoreApi = DocumentStore): () => void {
  const doc = findDocument(id, store);
  if (!doc) return () => undefined;
  store.getState().update(id, { processing: doc.processing + 1 });
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const now = findDocument(id, store);
    if (now) store.getState().update(id, { processing: Math.max(0, now.processing - 1) });
  };
}
