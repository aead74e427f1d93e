import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeDesktop, removeFakeDesktop, settle, type FakeDesktop } from "../../tests/fakeDesktop";
import { setPreference } from "../i18n";
import { createDesktopBackend, type BackendAdapter } from "../shell/backend";
import { DialogHost, DialogStore } from "../shell/dialogs";
import { createDocumentStore, newDocument, type DocumentStoreApi } from "../shell";
import { sizeLabel, VersionPanel, type FileVersion } from "./VersionPanel";

let fake: FakeDesktop;
let adapter: BackendAdapter;
let store: DocumentStoreApi;
let restored: ArrayBuffer[];

const version = (id: string, reason: string, size = 1536): FileVersion => ({
  id,
  filePath: "/d/a.pdf",
  versionPath: `/v/${id}.pdf`,
  sha256: "0".repeat(64),
  size,
  reason,
  createdAt: "2026-03-04T05:06:07Z",
});

async function mount() {
  store.getState().add({
    ...newDocument("a.pdf", "/d/a.pdf", "doc-1"),
    snapshot: { name: "a.pdf", stamp: { size: 1, modifiedMs: 1 } },
  });
  render(
    <>
      <VersionPanel
        documentId="doc-1"
        adapter={adapter}
        store={store}
        onRestored={async (b) => void restored.push(b)}
      />
      <DialogHost />
    </>,
  );
  await act(() => settle());
}

async function answerDialog(choice: boolean) {
  await act(() => settle());
  const [dialog] = DialogStore.getState().dialogs;
  expect(dialog).toBeDefined();
  await act(async () => {
    dialog.answer({ choice, input: "", selection: "" });
    await settle();
  });
  return dialog;
}

const rows = () => Array.from(document.querySelectorAll("[data-version]")).map((r) => r.textContent);
const names = () => fake.requests.map((r) => r.name).filter((n) => !n.startsWith("plugin:"));

beforeEach(() => {
  fake = installFakeDesktop();
  setPreference("ja");
  adapter = createDesktopBackend();
  store = createDocumentStore({ kind: "home" });
  restored = [];
  DialogStore.setState({ dialogs: [], toasts: [] });
  fake.replies.list_versions = [version("v2", "before_save"), version("v1", "imported from scan", 900)];
});
afterEach(() => {
  cleanup();
  removeFakeDesktop();
});

describe("version history panel", () => {
  it("lists the versions with their reason and size, an unknown reason as stored", async () => {
    await mount();
    expect(rows()).toHaveLength(2);
    expect(rows()[0]).toContain("保存の直前 · 2 KB");
    expect(rows()[1]).toContain("imported from scan · 1 KB");
    expect(sizeLabel(1536)).toBe("2 KB");
    expect(fake.calls("list_versions")[0].args).toEqual({ path: "/d/a.pdf" });
  });

  it("reads the stored copy before restoring it, then reloads the clean document and the list", async () => {
    await mount();
    store.getState().markSaved("doc-1", 0);
    fake.replies.read_version_file = () => fake.bytes([37, 80, 68, 70]);
    fake.replies.restore_version = { snapshot: { name: "a.pdf", stamp: { size: 4, modifiedMs: 9 } }, pageCount: 1 };
    fake.requests.length = 0;
    fireEvent.click(screen.getAllByRole("button", { name: "この版に戻す" })[0]);
    const question = await answerDialog(true);
    expect(question.title).toBe("この版に戻しますか？");
    await act(() => settle());
    expect(names().slice(0, 2)).toEqual(["read_version_file", "restore_version"]);
    expect(
      names()
        .slice(2)
        .every((n) => n === "list_versions") && names().length > 2,
    ).toBe(true);
    expect(new Uint8Array(restored[0])).toEqual(new Uint8Array([37, 80, 68, 70]));
    expect(store.getState().docs[0]).toMatchObject({ dirty: false, snapshot: { stamp: { modifiedMs: 9 } } });
    expect(DialogStore.getState().toasts.map((t) => t.text)).toEqual(["過去の版を復元しました"]);
  });

  it("changes nothing when the stored copy cannot be read, and refuses a dirty document without asking", async () => {
    await mount();
    fake.replies.read_version_file = fake.reject({ code: "not_found", message: "version file missing" });
    fireEvent.click(screen.getAllByRole("button", { name: "この版に戻す" })[0]);
    await answerDialog(true);
    expect(fake.calls("restore_version")).toEqual([]);
    expect(restored).toEqual([]);
    expect(DialogStore.getState().toasts.map((t) => t.text)).toEqual(["復元できませんでした：version file missing"]);

    DialogStore.setState({ toasts: [] });
    await act(() => store.getState().update("doc-1", { dirty: true }));
    fireEvent.click(screen.getAllByRole("button", { name: "この版に戻す" })[0]);
    await act(() => settle());
    expect(DialogStore.getState().dialogs).toEqual([]);
    expect(DialogStore.getState().toasts.map((t) => t.kind)).toEqual(["error"]);
  });

  it("asks before deleting, and loads the list again after a save changed the stamp", async () => {
    await mount();
    fireEvent.click(screen.getAllByRole("button", { name: "この履歴を削除" })[1]);
    const question = await answerDialog(false);
    expect(question.message).toContain("imported from scan");
    expect(fake.calls("delete_version")).toEqual([]);
    fireEvent.click(screen.getAllByRole("button", { name: "この履歴を削除" })[1]);
    await answerDialog(true);
    expect(fake.calls("delete_version").map((r) => r.args)).toEqual([{ id: "v1" }]);

    const loads = fake.calls("list_versions").length;
    await act(async () => {
      store.getState().update("doc-1", { snapshot: { name: "a.pdf", stamp: { size: 2, modifiedMs: 2 } } });
      await settle();
    });
    expect(fake.calls("list_versions")).toHaveLength(loads + 1);
  });
});
