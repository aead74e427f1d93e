import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeDesktop, removeFakeDesktop, type FakeDesktop } from "../../tests/fakeDesktop";
import { setPreference } from "../i18n";
import { createDesktopBackend } from "../shell";
import { DialogStore } from "../shell";
import { createDocumentStore, newDocument, type DocumentStoreApi } from "../shell";
import { openDocuWorks, openImages, type ConvertOpenDeps } from "./convertOpen";

let fake: FakeDesktop;
let store: DocumentStoreApi;
let opened: { name: string; size: number }[];
let deps: ConvertOpenDeps;

const toasts = () => DialogStore.getState().toasts.map((t) => ({ kind: t.kind, text: t.text }));
const refusal = "DocuWorks文書の変換はWindows版で利用できます。PDFに変換してから開いてください。";

beforeEach(() => {
  fake = installFakeDesktop();
  setPreference("ja");
  DialogStore.setState({ dialogs: [], toasts: [] });
  store = createDocumentStore({ kind: "home" });
  opened = [];
  deps = {
    store,
    adapter: createDesktopBackend(),
    async openFile(bytes, name) {
      opened.push({ name, size: bytes.byteLength });
      store.getState().add(newDocument(name, null));
    },
  };
  fake.replies.take_job_output = fake.bytes([37, 80, 68, 70]);
});
afterEach(() => removeFakeDesktop());

const report = (images: number, pages: number, skipped: string[] = []) =>
  fake.json({ token: "6f1c2d3e-1a2b-4c3d-8e9f-000000000001", report: { images, pages, skipped }, path: null });

describe("openImages", () => {
  it("converts in name order, names the document after the first image and marks it unsaved", async () => {
    fake.replies.images_to_pdf = report(3, 3);
    await openImages(["/scans/10.png", "/scans/2.png", "/scans/1.png"], deps);
    expect(fake.calls("images_to_pdf")[0].args).toEqual({ paths: ["/scans/1.png", "/scans/2.png", "/scans/10.png"] });
    expect(fake.calls("take_job_output")[0].args).toEqual({ token: "6f1c2d3e-1a2b-4c3d-8e9f-000000000001" });
    expect(opened).toEqual([{ name: "1.pdf", size: 4 }]);
    const [doc] = store.getState().docs;
    expect(doc).toMatchObject({ name: "1.pdf", path: null, dirty: true, suggestedDir: "/scans" });
    expect(toasts()).toEqual([
      { kind: "info", text: "画像 3 枚をPDFにしています…" },
      {
        kind: "success",
        text: "画像 3 枚を 3 ページのPDFにしました\n文字を検索・コピーするには［文字認識］を実行してください\n［保存］でPDFとして保存してください（元の画像は変わりません）",
      },
    ]);
  });

  it.each([
    [
      "one image",
      ["/a/photo.jpeg"],
      [1, 1, []],
      "画像をPDFにしています：photo.jpeg",
      "success",
      ["画像をPDFにしました"],
    ],
    [
      "one skipped",
      ["/a/x.png", "/a/bad.png"],
      [1, 1, ["bad.png：壊れています"]],
      "画像 2 枚をPDFにしています…",
      "info",
      ["画像をPDFにしました", "読み込めなかった画像：", "bad.png：壊れています"],
    ],
  ])("%s: toast lines follow the report", async (_what, paths, [images, pages, skipped], converting, kind, head) => {
    fake.replies.images_to_pdf = report(images as number, pages as number, skipped as string[]);
    await openImages(paths, deps);
    const [first, done] = toasts();
    expect(first.text).toBe(converting);
    expect(done.kind).toBe(kind);
    expect(done.text.split("\n").slice(0, head.length)).toEqual(head);
  });

  it("shows only the error toast and opens nothing when every image fails", async () => {
    fake.replies.images_to_pdf = fake.reject({ code: "general", message: "a.png：壊れています\nb.png：壊れています" });
    await openImages(["/a/b.png", "/a/a.png"], deps);
    expect(store.getState().docs).toEqual([]);
    expect(fake.calls("take_job_output")).toEqual([]);
    expect(toasts().at(-1)).toEqual({
      kind: "error",
      text: "画像をPDFにできませんでした：a.png：壊れています\nb.png：壊れています",
    });
  });

  it("does nothing for an empty list", async () => {
    await openImages([], deps);
    expect(fake.calls("images_to_pdf")).toEqual([]);
    expect(toasts()).toEqual([]);
  });
});

describe("openDocuWorks", () => {
  it.each([
    ["/d/A.XDW", "A.pdf"],
    ["C:\\d\\b.xbd", "b.pdf"],
    ["/d/", "document"],
  ])("names %s as %s and ends in the localised refusal with no tab", async (path, name) => {
    fake.replies.docuworks_convert = fake.reject({
      code: "general",
      message: refusal,
      messageKey: "native.docuworks.windowsOnly",
      messageParams: {},
    });
    await openDocuWorks(path, deps);
    expect(fake.calls("docuworks_convert")[0].args).toEqual({ path });
    expect(store.getState().docs).toEqual([]);
    expect(toasts()).toEqual([
      { kind: "info", text: `DocuWorks文書をPDFに変換しています：${name}` },
      { kind: "error", text: `DocuWorks文書を変換できませんでした：${refusal}` },
    ]);
  });

  it("opens a converted document as unsaved in the source's folder", async () => {
    fake.replies.docuworks_convert = fake.json({
      token: "6f1c2d3e-1a2b-4c3d-8e9f-000000000002",
      report: {
        pages: 2,
        annotationsConverted: 5,
        annotationsSkipped: 1,
        hadText: false,
        warnings: ["plain warning", "keyed"],
        warningMessages: [
          { messageKey: "no.such.key" },
          { messageKey: "native.docuworks.warning.textLost", messageParams: {} },
        ],
      },
    });
    await openDocuWorks("C:\\d\\b.xbd", deps);
    expect(store.getState().docs[0]).toMatchObject({ name: "b.pdf", dirty: true, suggestedDir: "C:\\d" });
    const done = toasts()[1];
    expect(done.kind).toBe("info");
    const lines = done.text.split("\n");
    expect(lines.slice(0, 3)).toEqual([
      "2 ページ、書き込み 5 件を変換しました",
      "変換できなかった書き込み：1 件",
      "plain warning",
    ]);
    expect(lines[3]).not.toBe("keyed");
    expect(lines.at(-1)).toBe("［保存］でPDFとして保存してください（元のDocuWorks文書は変わりません）");
  });
});
