import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeDesktop, settle, type FakeDesktop } from "../../tests/fakeDesktop";
import { fakeEngine } from "../../tests/fakeEngine";
import { setPreference } from "../i18n";
import type * as Dialogs from "./dialogs";
import type * as Store from "./documentStore";

// The adapter is chosen when the front end loads: the fake desktop comes first.
let fake: FakeDesktop;
let MainApp: ComponentType<{ userName: string }>;
let dialogs: typeof Dialogs;
let store: typeof Store;
beforeAll(async () => {
  fake = installFakeDesktop();
  ({ MainApp } = await import("./MainApp"));
  dialogs = await import("./dialogs");
  store = await import("./documentStore");
  // Files are read from the fake back end and opened in a fake engine.
  const { setDocumentEngine } = await import("../documents");
  setDocumentEngine(fakeEngine());
  fake.replies.file_snapshot = (r: { args: { path: string } }) => ({ name: r.args.path.split("/").pop() });
  fake.replies.read_pdf_file = () => fake.bytes([37, 80, 68, 70]);
});

beforeEach(() => {
  setPreference("ja");
  fake.requests.length = 0;
  store.DocumentStore.setState({ docs: [], view: { kind: "desk" } });
  dialogs.DialogStore.setState({ dialogs: [], toasts: [] });
});
afterEach(() => cleanup());

async function mount() {
  const view = render(
    <>
      <MainApp userName="tester" />
      <dialogs.DialogHost />
    </>,
  );
  await act(() => settle());
  return view;
}

const tabs = () => Array.from(document.querySelectorAll("[data-doc-tab]")).map((t) => t.textContent);
const press = (key: string, init: KeyboardEventInit = {}) =>
  act(() => void fireEvent.keyDown(document.activeElement ?? window, { key, ...init }));
const keyHelpShown = () => document.querySelector('[data-dialog="keyHelp"]') !== null;

describe("main window", () => {
  // First in this file: the start-up work runs once per page.
  it("opens the start-up files once, and a second mounting repeats nothing", async () => {
    fake.replies.startup_files = (() => {
      const lists = [["/d/a.pdf", "/d/b.pdf"]];
      return () => lists.shift() ?? [];
    })();
    const first = await mount();
    expect(tabs()).toEqual(["a.pdf×", "b.pdf×"]);
    expect(fake.title).toBe("b.pdf - Sorrelwick");
    const takes = fake.calls("take_handoff").length;
    expect(takes).toBe(1);
    first.unmount();
    await mount();
    // Only the open-files listener's own fetch: no second start-up pass.
    expect(fake.calls("startup_files")).toHaveLength(3);
    expect(fake.calls("take_handoff")).toHaveLength(takes);
    expect(screen.getByText("バージョン 0.3.9").getAttribute("data-sw-version")).toBe("0.3.9");
  });

  it("starts on the desk and steps from the last document to the desk with Ctrl+Tab", async () => {
    await mount();
    expect(document.querySelector('[data-view="desk"]')).not.toBeNull();
    await act(() => store.DocumentStore.getState().add({ ...blank("x") }));
    await press("Tab", { ctrlKey: true });
    expect(store.DocumentStore.getState().view).toEqual({ kind: "desk" });
    await press("Tab", { ctrlKey: true, shiftKey: true });
    expect(store.DocumentStore.getState().view).toMatchObject({ kind: "doc" });
  });

  it("opens key help with F1 over a confirmation, and F1 closes it only from the top", async () => {
    await mount();
    let answered: boolean | undefined;
    void dialogs.confirmDialog("Sure?", "").then((a) => (answered = a));
    await act(() => settle());
    await press("F1");
    expect(keyHelpShown()).toBe(true);
    await press("Escape");
    expect(keyHelpShown()).toBe(false);
    expect(answered).toBeUndefined();
    await press("Escape");
    expect(answered).toBe(false);

    await press("F1");
    void dialogs.confirmDialog("Again?", "").then((a) => (answered = a));
    await act(() => settle());
    await press("F1");
    expect(keyHelpShown()).toBe(true);
    // Escape goes to the question on top, not to the help below it.
    answered = undefined;
    await press("Escape");
    expect(answered).toBe(false);
    expect(keyHelpShown()).toBe(true);
    await press("F1");
    expect(keyHelpShown()).toBe(false);
  });

  it("ignores window keys under a modal dialog", async () => {
    await mount();
    await act(() => store.DocumentStore.getState().add({ ...blank("x") }));
    void dialogs.confirmDialog("Sure?", "");
    await act(() => settle());
    await press("Tab", { ctrlKey: true });
    expect(store.DocumentStore.getState().view).toMatchObject({ kind: "doc" });
  });

  it("puts the dot in the title of a dirty document and takes it away after saving", async () => {
    await mount();
    await act(() => store.DocumentStore.getState().add({ ...blank("a"), name: "a.pdf" }));
    const id = store.DocumentStore.getState().docs[0].id;
    await act(() => store.DocumentStore.getState().update(id, { dirty: true }));
    await act(() => settle());
    expect(fake.title).toBe("● a.pdf - Sorrelwick");
    await act(() => store.DocumentStore.getState().markSaved(id, 1));
    await act(() => settle());
    expect(fake.title).toBe("a.pdf - Sorrelwick");
    await act(() => store.DocumentStore.getState().show({ kind: "desk" }));
    await act(() => settle());
    expect(fake.title).toBe("Sorrelwick");
  });

  it("holds the close of a busy window until its documents were closed, then destroys it", async () => {
    await mount();
    await act(() => store.DocumentStore.getState().add({ ...blank("a"), dirty: true }));
    fake.destroyed = false;
    fake.emit("sw-close-requested");
    await act(() => settle());
    // The unsaved document is asked about first; Don't Save lets the window go.
    expect(fake.destroyed).toBe(false);
    await act(async () => {
      const [question] = dialogs.DialogStore.getState().dialogs;
      expect(question.title).toBe("変更を保存しますか？");
      question.answer({ choice: "discard", input: "", selection: "" });
      await settle();
    });
    expect(store.DocumentStore.getState().docs).toEqual([]);
    expect(fake.destroyed).toBe(true);
  });

  it("opens dropped documents and files announced later, each path once", async () => {
    await mount();
    fake.emit("sw-drag-drop", { paths: ["/d/notes.txt"] });
    fake.emit("sw-drag-drop", { paths: ["/d/A.PDF", "/d/a.pdf"] });
    fake.replies.startup_files = ["/d/a.pdf", "/d/c.pdf"];
    fake.emit("open-files");
    await act(() => settle());
    expect(tabs()).toEqual(["A.PDF×", "a.pdf×", "c.pdf×"]);
    fake.replies.startup_files = [];
  });

  it("drains hand-offs when told, one after another", async () => {
    await mount();
    const json = (meta: object) => Array.from(new TextEncoder().encode(JSON.stringify(meta)));
    const queue = [json({ name: "m1.pdf", handoffId: "h1" }), json({ name: "m2.pdf" })];
    const pdf = [37, 80, 68, 70];
    fake.replies.take_handoff = () => {
      const next = queue.shift();
      return fake.bytes(next ? [next.length, 0, 0, 0, ...next, ...pdf] : []);
    };
    fake.emit("sw-handoff");
    await act(() => settle(20));
    expect(tabs()).toEqual(["m1.pdf×", "m2.pdf×"]);
    expect(fake.calls("finish_handoff").map((r) => r.args)).toEqual([{ id: "h1", ok: false }]);
  });
});

function blank(id: string): Store.NewDocument {
  return store.newDocument(`${id}.pdf`, null);
}
