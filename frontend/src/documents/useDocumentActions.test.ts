import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeDesktop, removeFakeDesktop, settle, type FakeDesktop } from "../../tests/fakeDesktop";
import { setPreference } from "../i18n";
import { createDesktopBackend, type BackendAdapter } from "../shell/backend";
import { DialogStore } from "../shell/dialogs";
import { beginProcessing, createDocumentStore, type DocumentStoreApi } from "../shell";
import { fakeEngine, type FakeEngine } from "../../tests/fakeEngine";
import { resetRegistries } from "./registries";
import { COMMIT_RETRIES, documentActions, type DocumentActions, type Source } from "./useDocumentActions";

// The lifecycle against a fake engine and the fake desktop's back end.

let fake: FakeDesktop;
let adapter: BackendAdapter;
let store: DocumentStoreApi;
let engine: FakeEngine;
let actions: DocumentActions;

const pdf = (text = "%PDF-1.7 x") => new TextEncoder().encode(text).buffer as ArrayBuffer;
const source = (path: string | null, name = path?.split("/").pop() ?? "new.pdf"): Source => ({
  name,
  path,
  bytes: pdf(),
  snapshot: path ? { name, stamp: { size: 10, modifiedMs: 1 } } : null,
});
const toasts = () => DialogStore.getState().toasts.map((t) => [t.kind, t.text]);
const docs = () => store.getState().docs;
const headerOf = (i: number) => JSON.parse(decodeURIComponent(fake.calls("save_pdf")[i].headers["x-save-options"]));
const saved = (name: string, extra: object = {}) => ({
  snapshot: { name, stamp: { size: 20, modifiedMs: 2 } },
  pageCount: 3,
  backupVersionId: null,
  warnings: false,
  annotationsFixed: 0,
  ...extra,
});

/** Answers the dialog on top with the button of that value, once it is shown. */
async function answer(choice: unknown): Promise<string> {
  for (let i = 0; i < 50 && DialogStore.getState().dialogs.length === 0; i++) await settle(1);
  const [dialog] = DialogStore.getState().dialogs;
  if (!dialog) throw new Error("no dialog");
  DialogStore.setState({ dialogs: [] });
  dialog.answer({ choice, input: "", selection: "" });
  return dialog.title;
}

async function opened(path: string | null = "/d/a.pdf") {
  const result = await actions.open(source(path));
  return result!.id;
}

beforeEach(() => {
  fake = installFakeDesktop();
  setPreference("ja");
  adapter = createDesktopBackend();
  store = createDocumentStore({ kind: "home" });
  engine = fakeEngine();
  resetRegistries();
  DialogStore.setState({ dialogs: [], toasts: [] });
  actions = documentActions({ store, adapter, engine: () => engine, delay: async () => {}, redraw: async () => {} });
});
afterEach(() => removeFakeDesktop());

describe("opening", () => {
  it("shows an open path's tab again, but only for exactly that path, and never for a hand-off's dirty bytes", async () => {
    const first = await actions.open(source("/a/x.pdf"));
    expect(first).toMatchObject({ created: true, opened: true });
    expect(docs()[0].pageCount).toBe(3);
    store.getState().show({ kind: "home" });
    expect(await actions.open(source("/a/x.pdf"))).toEqual({ id: first!.id, created: false, opened: true });
    expect(store.getState().view).toEqual({ kind: "doc", id: first!.id });
    expect((await actions.open(source("/a/X.pdf")))!.created).toBe(true);
    expect((await actions.open(source("/a/x.pdf"), { dirty: true }))!.created).toBe(true);
    await actions.open(source(null));
    await actions.open(source(null));
    expect(docs().map((d) => [d.path, d.dirty])).toEqual([
      ["/a/x.pdf", false],
      ["/a/X.pdf", false],
      ["/a/x.pdf", true],
      [null, false],
      [null, false],
    ]);
    await settle();
    expect(fake.calls("mark_opened").map((r) => r.args)).toEqual([
      { path: "/a/x.pdf", pageCount: 3 },
      { path: "/a/X.pdf", pageCount: 3 },
      { path: "/a/x.pdf", pageCount: 3 },
    ]);
  });

  it("drops the tab of a refused request with a toast, and keeps the tab of a load the engine failed", async () => {
    engine.loads = ["refuse", { ok: false, error: { code: 4, message: "password" } }];
    expect(await actions.open(source("/d/a.pdf"))).toBeNull();
    expect(docs()).toEqual([]);
    expect(toasts()).toEqual([["error", "開けませんでした：the engine is full"]]);
    const kept = await actions.open(source("/d/locked.pdf"), { password: "p" });
    expect(kept).toMatchObject({ created: true, opened: false });
    expect(docs().map((d) => [d.name, d.pageCount, d.password])).toEqual([["locked.pdf", null, "p"]]);
    await settle();
    expect(fake.calls("mark_opened")).toEqual([]);
    actions.retryWithPassword(kept!.id, "u");
    await settle();
    expect(docs()[0]).toMatchObject({ password: "u", pageCount: 3 });
  });

  it("answers nothing before the engine is there", async () => {
    actions = documentActions({ store, adapter, engine: () => null });
    expect(await actions.open(source("/d/a.pdf"))).toBeNull();
    expect(docs()).toEqual([]);
  });

  it("sends images and DocuWorks files to their converters and reads the rest in order, past a failure", async () => {
    fake.replies.file_snapshot = (r: { args: { path: string } }) =>
      r.args.path.includes("missing")
        ? fake.reject({ code: "not_found", message: "gone" })
        : { name: r.args.path.slice(3) };
    fake.replies.read_pdf_file = () => fake.bytes([37, 80, 68, 70]);
    fake.replies.images_to_pdf = () => fake.reject({ code: "general", message: "bad image" });
    fake.replies.docuworks_convert = () => fake.reject({ code: "general", message: "refused" });
    await actions.openPaths(["/d/scan.JPG", "/d/missing.pdf", "/d/memo.XDW", "/d/b.pdf", "/d/c.pdf"]);
    await settle();
    expect(docs().map((d) => d.name)).toEqual(["b.pdf", "c.pdf"]);
    expect(fake.calls("images_to_pdf").map((r) => r.args)).toEqual([{ paths: ["/d/scan.JPG"] }]);
    expect(fake.calls("docuworks_convert").map((r) => r.args)).toEqual([{ path: "/d/memo.XDW" }]);
    const failed = toasts()
      .filter(([kind]) => kind === "error")
      .map(([, text]) => text.split("\n")[0]);
    expect(failed).toEqual([
      "画像をPDFにできませんでした：bad image",
      "開けませんでした：/d/missing.pdf",
      "DocuWorks文書を変換できませんでした：refused",
    ]);
  });
});

describe("saving", () => {
  it("saves the exported bytes with the stamp and lists the notes in order; an edit during the save keeps the tab dirty", async () => {
    const id = await opened();
    store.getState().update(id, { dirty: true });
    fake.replies.save_pdf = async () => {
      store.getState().update(id, { dirty: true });
      return saved("a.pdf", { backupVersionId: "v1", annotationsFixed: 2, warnings: true });
    };
    expect(await actions.save(id)).toBe(true);
    expect(headerOf(0)).toEqual({
      targetPath: "/d/a.pdf",
      expectedStamp: { size: 10, modifiedMs: 1 },
      force: false,
      expectedPageCount: 3,
      password: null,
      reason: "before_save",
    });
    expect(fake.calls("save_pdf")[0].bytes).toEqual(Array.from(new TextEncoder().encode("%PDF-1.7 x")));
    expect(toasts()).toEqual([
      [
        "success",
        "保存しました：a.pdf\n前の内容は履歴に残しました\n日本語のテキスト注釈 2 件の表示を補正しました\n" +
          "PDFの構造に軽微な警告があります（保存は完了）\n保存中に追加した変更は、まだ保存していません。もう一度保存してください",
      ],
    ]);
    expect(docs()[0]).toMatchObject({ dirty: true, saving: false, snapshot: { stamp: { modifiedMs: 2 } } });
  });

  it("clears the dirty mark of a save nothing interrupted", async () => {
    const id = await opened();
    store.getState().update(id, { dirty: true });
    fake.replies.save_pdf = saved("a.pdf");
    expect(await actions.save(id)).toBe(true);
    expect(docs()[0].dirty).toBe(false);
    expect(toasts()).toEqual([["success", "保存しました：a.pdf"]]);
  });

  it("asks on a conflict: Overwrite sends the same bytes with force, Save As asks for a name, Cancel stops", async () => {
    const id = await opened();
    const conflict = fake.reject({ code: "conflict", message: "changed" });
    fake.replies.save_pdf = (() => {
      const answers = [conflict, saved("a.pdf")];
      return () => answers.shift() ?? conflict;
    })();
    const overwrite = actions.save(id);
    expect(await answer("overwrite")).toBe("ファイルが他で変更されています");
    expect(await overwrite).toBe(true);
    expect(fake.calls("save_pdf").map((_, i) => headerOf(i).force)).toEqual([false, true]);
    const [first, second] = fake.calls("save_pdf");
    expect(second.bytes).toEqual(first.bytes);
    expect(engine.commits).toBe(1);

    fake.requests.length = 0;
    fake.replies["plugin:dialog|save"] = "/e/copy.pdf";
    fake.replies.save_pdf = (r: { headers: Record<string, string> }) =>
      JSON.parse(decodeURIComponent(r.headers["x-save-options"])).targetPath === "/e/copy.pdf"
        ? saved("copy.pdf")
        : conflict;
    const elsewhere = actions.save(id);
    await answer("saveAs");
    expect(await elsewhere).toBe(true);
    expect(headerOf(1)).toMatchObject({ targetPath: "/e/copy.pdf", expectedStamp: null, force: false });
    expect(docs()[0]).toMatchObject({ path: "/e/copy.pdf", name: "copy.pdf" });

    fake.replies.save_pdf = conflict;
    const cancelled = actions.save(id);
    await answer("cancel");
    expect(await cancelled).toBe(false);
    expect(docs()[0].saving).toBe(false);
  });

  it.each([
    ["read_only", "native.error.readOnly", "\n［名前を付けて保存］で別の場所に保存してください。"],
    ["permission", undefined, "\n［名前を付けて保存］で別の場所に保存してください。"],
    ["validation", undefined, "\n元のファイルは変更していません。"],
    ["native.save.contentMismatch", undefined, ""],
    ["io", undefined, ""],
  ])("tells a %s failure with its hint", async (code, messageKey, hint) => {
    const id = await opened();
    fake.replies.save_pdf = fake.reject({ code, message: "refused", ...(messageKey ? { messageKey } : {}) });
    expect(await actions.save(id)).toBe(false);
    const [[kind, text]] = toasts();
    expect(kind).toBe("error");
    expect(text.startsWith("保存できませんでした：")).toBe(true);
    if (hint) expect(text.endsWith(hint)).toBe(true);
    else expect(text).not.toMatch(/元のファイル|別の場所/);
  });

  it("sends one save for two quick requests and refuses while the document is processing", async () => {
    const id = await opened();
    let release!: () => void;
    fake.replies.save_pdf = () => new Promise((done) => (release = () => done(saved("a.pdf"))));
    const first = actions.save(id);
    const second = actions.save(id);
    expect(docs()[0].saving).toBe(true);
    for (let i = 0; i < 50 && !release; i++) await settle(1);
    release();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(fake.calls("save_pdf")).toHaveLength(1);
    expect(docs()[0].saving).toBe(false);

    const done = beginProcessing(id, store);
    expect(await actions.save(id)).toBe(false);
    expect(toasts().at(-1)).toEqual(["info", "文書を処理しています。完了してから保存してください"]);
    done();
  });

  it("gives up when the engine still holds edits after 61 commits", async () => {
    const id = await opened();
    engine.pendingCommits = Infinity;
    expect(await actions.save(id)).toBe(false);
    expect(engine.commits).toBe(COMMIT_RETRIES + 1);
    expect(fake.calls("save_pdf")).toEqual([]);
    expect(toasts()).toEqual([
      ["error", "保存できませんでした：注釈の確定が終わりませんでした。もう一度保存してください"],
    ]);
  });

  it.each([
    ["the same path", "/d/a.pdf", { size: 10, modifiedMs: 1 }],
    ["another path", "/d/b.pdf", null],
    ["the same name in other letters", "/d/A.pdf", null],
  ])("Save As onto %s keeps the stamp check only there", async (_what, chosen, stamp) => {
    const id = await opened();
    fake.replies["plugin:dialog|save"] = chosen;
    fake.replies.save_pdf = saved(chosen.split("/").pop()!);
    expect(await actions.saveAs(id)).toBe(true);
    expect(headerOf(0).expectedStamp).toEqual(stamp);
    expect(fake.calls("plugin:dialog|save")[0].args).toMatchObject({ options: { defaultPath: "/d/a.pdf" } });
  });

  it("saves a document without a path through Save As from its suggested folder", async () => {
    const result = await actions.open(source(null, "scan.pdf"), { suggestedDir: "/home/u/Scans" });
    fake.replies["plugin:dialog|save"] = null;
    expect(await actions.save(result!.id)).toBe(false);
    expect(fake.calls("plugin:dialog|save")[0].args).toMatchObject({
      options: { defaultPath: "/home/u/Scans/scan.pdf" },
    });
    expect(fake.calls("save_pdf")).toEqual([]);
  });
});

describe("the Save As dialog's name", () => {
  it("asks before replacing a file the added .pdf names, and answers nothing on Cancel", async () => {
    fake.replies["plugin:dialog|save"] = "/d/report";
    fake.replies.file_snapshot = { name: "report.pdf" };
    const picked = adapter.pickSavePath("a.pdf", "/d");
    expect(await answer(false)).toBe("「report.pdf」は既にあります。置き換えますか？");
    expect(await picked).toBeNull();

    const again = adapter.pickSavePath("a.pdf", "/d");
    await answer(true);
    expect(await again).toBe("/d/report.pdf");

    fake.replies.file_snapshot = fake.reject({ code: "not_found", message: "no" });
    expect(await adapter.pickSavePath("a.pdf", "/d")).toBe("/d/report.pdf");
    fake.replies["plugin:dialog|save"] = "/d/typed.pdf";
    fake.requests.length = 0;
    expect(await adapter.pickSavePath("a.pdf", "/d")).toBe("/d/typed.pdf");
    expect(fake.calls("file_snapshot")).toEqual([]);
  });
});

describe("closing", () => {
  it.each([
    ["Cancel", "cancel", null, true, []],
    ["Don't Save", "discard", null, false, []],
    ["Save that fails", "save", fake_reject("io"), true, ["error"]],
    ["Save with an edit during it", "save", "edit", true, ["success", "info"]],
    ["Save", "save", "ok", false, ["success"]],
  ] as const)("a dirty document after %s", async (_what, choice, saveReply, kept, kinds) => {
    const id = await opened();
    store.getState().update(id, { dirty: true });
    fake.replies.save_pdf = async () => {
      if (saveReply === "edit") store.getState().update(id, { dirty: true });
      return saveReply === null || saveReply === "ok" || saveReply === "edit" ? saved("a.pdf") : fake.reject(saveReply);
    };
    const closing = actions.close(id);
    expect(await answer(choice)).toBe("変更を保存しますか？");
    expect(await closing).toBe(!kept);
    expect(docs().length).toBe(kept ? 1 : 0);
    expect(engine.docs.has(id)).toBe(kept);
    expect(toasts().map(([kind]) => kind)).toEqual(kinds);
    if (choice === "discard") expect(fake.calls("save_pdf")).toEqual([]);
    if (saveReply === "edit") expect(toasts()[1][1]).toMatch(/^保存中に変更が加わったため/);
  });

  it("closes a clean document without asking", async () => {
    const id = await opened();
    expect(await actions.close(id)).toBe(true);
    expect(DialogStore.getState().dialogs).toEqual([]);
    expect(engine.docs.size).toBe(0);
  });
});

describe("reloading with new bytes", () => {
  it("swaps the engine's document, raises the revision and applies the patch", async () => {
    const id = await opened();
    store.getState().update(id, { dirty: true });
    engine.loads = [{ ok: true, pageCount: 5 }];
    await actions.reloadWith(id, new Uint8Array(pdf("%PDF new")), { dirty: false });
    expect(docs()[0]).toMatchObject({ pageCount: 5, renderRevision: 1, dirty: false, replacing: false, processing: 0 });
    expect(new TextDecoder().decode(engine.docs.get(id))).toBe("%PDF new");
  });

  it("opens a document that never loaded, as the slow open's Retry does", async () => {
    engine.loads = [{ ok: false, error: new Error("stuck") }];
    const id = (await actions.open(source("/d/slow.pdf")))!.id;
    await actions.reloadWith(id, pdf("%PDF again"));
    expect(docs()[0]).toMatchObject({ pageCount: 3, renderRevision: 1, replacing: false });
    expect(new TextDecoder().decode(engine.docs.get(id))).toBe("%PDF again");
  });

  it("puts the engine's own bytes back when the new ones fail, and passes the failure on", async () => {
    const id = await opened();
    engine.docs.set(id, new TextEncoder().encode("%PDF with unsaved edits"));
    engine.loads = [
      { ok: false, error: new Error("broken") },
      { ok: true, pageCount: 3 },
    ];
    await expect(actions.reloadWith(id, pdf("garbage"))).rejects.toThrow("broken");
    expect(engine.opens.slice(1).map((o) => new TextDecoder().decode(o.bytes))).toEqual([
      "garbage",
      "%PDF with unsaved edits",
    ]);
    expect(new TextDecoder().decode(engine.docs.get(id))).toBe("%PDF with unsaved edits");
    expect(docs()[0]).toMatchObject({ replacing: false, processing: 0, dirty: false });
  });
});

function fake_reject(code: string) {
  return { code, message: "disk full" };
}
