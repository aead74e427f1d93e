import { describe, expect, it, vi } from "vitest";
import { beginProcessing, createDocumentStore, isDocumentBusy, newDocument, type ViewTarget } from "./documentStore";

const doc = (id: string) => newDocument(`${id}.pdf`, `/d/${id}.pdf`, id);

function storeWith(ids: string[], start: ViewTarget = { kind: "desk" }) {
  const store = createDocumentStore(start);
  for (const id of ids) store.getState().add(doc(id));
  return store;
}

describe("document store", () => {
  it("counts an edit for every update that makes the document dirty", () => {
    const store = storeWith(["a"]);
    const { update } = store.getState();
    update("a", { dirty: true });
    update("a", { dirty: true });
    update("a", { dirty: false });
    update("nope", { dirty: true });
    expect(store.getState().docs[0]).toMatchObject({ editGeneration: 2, dirty: false, processing: 0 });
  });

  it("marks a save of the current generation clean and one of an older generation still dirty", () => {
    const store = storeWith(["a"]);
    const { update, markSaved } = store.getState();
    update("a", { dirty: true, pageCount: 3 });
    markSaved("a", 1, { pageCount: 4, path: "/d/new.pdf" });
    expect(store.getState().docs[0]).toMatchObject({ dirty: false, pageCount: 4, path: "/d/new.pdf" });
    update("a", { dirty: true });
    update("a", { dirty: true });
    markSaved("a", 2, { pageCount: 9, name: "new.pdf" });
    expect(store.getState().docs[0]).toMatchObject({ dirty: true, pageCount: 4, name: "new.pdf", editGeneration: 3 });
  });

  it.each<[string, string[], string, ViewTarget, ViewTarget]>([
    ["the middle one", ["a", "b", "c"], "b", { kind: "desk" }, { kind: "doc", id: "c" }],
    ["the last one", ["a", "b", "c"], "c", { kind: "desk" }, { kind: "doc", id: "b" }],
    ["the only one on the desktop", ["a"], "a", { kind: "desk" }, { kind: "desk" }],
    ["the only one in the browser", ["a"], "a", { kind: "home" }, { kind: "home" }],
  ])("removing %s that is shown moves the view on", (_what, ids, removed, start, expected) => {
    const store = storeWith(ids, start);
    store.getState().show({ kind: "doc", id: removed });
    store.getState().remove(removed);
    expect(store.getState().view).toEqual(expected);
    expect(store.getState().docs.map((d) => d.id)).toEqual(ids.filter((i) => i !== removed));
  });

  it("reorders, clamped to the end, and notifies nobody when nothing moves", () => {
    const store = storeWith(["a", "b", "c"]);
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().reorder("a", 99);
    expect(store.getState().docs.map((d) => d.id)).toEqual(["b", "c", "a"]);
    expect(listener).toHaveBeenCalledTimes(1);
    store.getState().reorder("c", 1);
    store.getState().reorder("x", 0);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("releases a processing mark once, and not after the document left", () => {
    const store = storeWith(["a"]);
    const first = beginProcessing("a", store);
    const second = beginProcessing("a", store);
    expect(isDocumentBusy(store.getState().docs[0])).toBe(true);
    first();
    first();
    expect(store.getState().docs[0].processing).toBe(1);
    store.getState().remove("a");
    second();
    expect(store.getState().docs).toEqual([]);
    expect(beginProcessing("gone", store)).not.toThrow();
  });
});
