import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeDesktop, removeFakeDesktop, settle, type FakeDesktop } from "../../../tests/fakeDesktop";
import { setPreference } from "../../i18n";
import { CommandError } from "./CommandError";
import { createDesktopBackend } from "./desktop";
import { pdfPathFilters } from "./platform";

let fake: FakeDesktop;
const backend = () => createDesktopBackend();
const headerJson = (value: string) => JSON.parse(decodeURIComponent(value));

beforeEach(() => {
  fake = installFakeDesktop();
  setPreference("ja");
});
afterEach(() => {
  removeFakeDesktop();
  setPreference("ja");
});

describe("desktop adapter", () => {
  it("sends a save as bytes with its options in one encoded header", async () => {
    fake.replies.save_pdf = { pageCount: 1 };
    const options = { targetPath: "/tmp/請求書.pdf", expectedStamp: null, force: undefined, reason: "save" };
    await expect(backend().save(new Uint8Array([37, 80, 68, 70]), options)).resolves.toEqual({ pageCount: 1 });
    const [request] = fake.calls("save_pdf");
    expect(request.bytes).toEqual([37, 80, 68, 70]);
    const header = request.headers["x-save-options"];
    expect(header).toMatch(/^[\x21-\x7e]+$/);
    expect(header).toContain("%E8%AB%8B");
    expect(headerJson(header)).toEqual({ targetPath: "/tmp/請求書.pdf", expectedStamp: null, reason: "save" });
    expect(Object.keys(request.headers).filter((h) => h.startsWith("x-"))).toEqual(["x-save-options"]);
  });

  it("moves a document without bytes as an empty body with a fresh id", async () => {
    fake.replies.open_doc_window = { label: "w-1" };
    await backend().moveToWindow({ name: "a.pdf", path: "/a.pdf" }, undefined, { kind: "new" });
    const [request] = fake.calls("open_doc_window");
    expect(request.bytes).toEqual([]);
    const meta = headerJson(request.headers["x-window-meta"]);
    expect(meta.meta).toEqual({ name: "a.pdf", path: "/a.pdf" });
    expect(meta.place).toEqual({ kind: "new" });
    expect(meta.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    ["takeHandoff", () => backend().takeHandoff()],
    ["clipboardImage", () => backend().clipboardImage()],
  ])("%s answers null for an empty reply", async (_name, call) => {
    await expect(call()).resolves.toBeNull();
  });

  it("decodes a queued hand-off", async () => {
    const meta = new TextEncoder().encode('{"name":"a.pdf","handoffId":"h1"}');
    fake.replies.take_handoff = fake.bytes([meta.length, 0, 0, 0, ...meta, 1, 2]);
    const handoff = await backend().takeHandoff();
    expect(handoff?.meta).toEqual({ name: "a.pdf", handoffId: "h1" });
    expect(Array.from(handoff?.bytes ?? [])).toEqual([1, 2]);
  });

  it("answers one false per font when the font check fails", async () => {
    fake.replies.fonts_present = fake.fail("invalid args");
    await expect(backend().fontsPresent(["a.ttf", "b.ttf"])).resolves.toEqual([false, false]);
  });

  it("turns rejections into CommandErrors", async () => {
    const cases: [unknown, { code: string; message: string; key?: string }][] = [
      ["unknown command nope", { code: "general", message: "unknown command nope" }],
      [
        { code: "not_found", message: "ファイルがありません", messageKey: "no.such.key", messageParams: {} },
        { code: "not_found", message: "ファイルがありません", key: "no.such.key" },
      ],
      [
        { code: "io", messageKey: "native.error.io" },
        { code: "general", message: "[object Object]" },
      ],
    ];
    for (const [rejection, expected] of cases) {
      fake.replies.list_recent = typeof rejection === "string" ? fake.fail(rejection) : fake.reject(rejection);
      const error = await backend()
        .listRecent()
        .catch((e: unknown) => e);
      expect(error).toBeInstanceOf(CommandError);
      expect(error).toMatchObject({ code: expected.code, message: expected.message, messageKey: expected.key });
    }
  });

  it("keeps a plain-text failure's text after a language switch, and retranslates a keyed one", async () => {
    fake.replies.list_recent = fake.fail("bad args");
    const plain = (await backend()
      .listRecent()
      .catch((e: unknown) => e)) as CommandError;
    fake.replies.list_recent = fake.reject({
      code: "general",
      message: "表示言語が不正です",
      messageKey: "native.locale.invalid",
      messageParams: {},
    });
    const keyed = (await backend()
      .listRecent()
      .catch((e: unknown) => e)) as CommandError;
    const japanese = keyed.message;
    setPreference("en");
    expect(plain.message).toBe("bad args");
    expect(keyed.message).not.toBe(japanese);
    expect(keyed.message.length).toBeGreaterThan(0);
    expect(String(keyed)).toContain(keyed.message);
  });

  it.each([
    ["/home/u/a.PDF", "/home/u/a.PDF"],
    ["/home/u/a", "/home/u/a.pdf"],
  ])("pickSavePath answers %s as %s", async (chosen, expected) => {
    fake.replies["plugin:dialog|save"] = chosen;
    // No file of that name yet, so nothing to ask about.
    fake.replies.file_snapshot = fake.reject({ code: "not_found", message: "missing" });
    await expect(backend().pickSavePath("a.pdf", "/home/u/")).resolves.toBe(expected);
    expect(fake.calls("plugin:dialog|save")[0].args).toEqual({
      options: { defaultPath: "/home/u/a.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] },
    });
  });

  it("writes a settings export to a name without extension with .json", async () => {
    fake.replies["plugin:dialog|save"] = "/home/u/x";
    await expect(backend().exportSettingsFile("settings.json", "{}")).resolves.toBe(true);
    expect(fake.calls("write_settings_file")[0].args).toEqual({ path: "/home/u/x.json", contents: "{}" });
    fake.replies["plugin:dialog|save"] = null;
    await expect(backend().exportSettingsFile("settings.json", "{}")).resolves.toBe(false);
    expect(fake.calls("write_settings_file")).toHaveLength(1);
  });

  it("opens the panel with the filter set asked for", async () => {
    fake.replies["plugin:dialog|open"] = "/home/u/a.pdf";
    for (const [docuWorks, images] of [
      [false, false],
      [true, false],
      [false, true],
      [true, true],
    ] as const) {
      await expect(backend().pickPdfPaths(docuWorks, images)).resolves.toEqual(["/home/u/a.pdf"]);
      const sent = fake.requests.at(-1)!.args as { options: { filters: unknown; multiple: boolean } };
      expect(sent.options.multiple).toBe(true);
      expect(sent.options.filters).toEqual(pdfPathFilters(docuWorks, images));
    }
  });

  it("reads the snapshot before the bytes and names the file by the snapshot", async () => {
    fake.replies.file_snapshot = { name: "", size: 4 };
    fake.replies.read_pdf_file = fake.bytes([1, 2, 3]);
    const opened = await backend().openPath("/home/u/請求書.pdf");
    expect(fake.requests.map((r) => r.name)).toEqual(["file_snapshot", "read_pdf_file"]);
    expect(opened.name).toBe("請求書.pdf");
    expect(opened.bytes.byteLength).toBe(3);
  });

  it("delivers files waiting to be opened until unsubscribed", async () => {
    const seen: string[][] = [];
    fake.replies.startup_files = ["/a.pdf"];
    const stop = backend().onOpenFiles((paths) => seen.push(paths));
    await settle();
    // The fetch once the listener is in place.
    expect(seen).toEqual([["/a.pdf"]]);
    fake.replies.startup_files = [];
    fake.emit("open-files");
    await settle();
    expect(seen).toHaveLength(1);
    fake.replies.startup_files = ["/b.pdf"];
    stop();
    fake.emit("open-files");
    await settle();
    expect(seen).toHaveLength(1);
    expect(fake.listening["open-files"]).toBe(0);
  });

  it("unsubscribing before the listener is in place still ends it", async () => {
    const seen: string[][] = [];
    fake.replies.startup_files = ["/a.pdf"];
    const stop = backend().onOpenFiles((paths) => seen.push(paths));
    stop();
    await settle();
    fake.emit("open-files");
    await settle();
    expect(seen).toEqual([]);
    expect(fake.listening["open-files"]).toBe(0);
  });

  it("passes on dropped documents only", async () => {
    const seen: unknown[] = [];
    backend().onFileDrop((sources) => seen.push(sources));
    await settle();
    fake.emit("sw-drag-drop", { paths: ["/x/notes.txt"] });
    fake.emit("sw-drag-drop", { paths: ["/x/A.PDF", "/x/notes.txt", "/x/scan.png", "/x/b.xdw"] });
    expect(seen).toEqual([
      [
        { kind: "path", path: "/x/A.PDF" },
        { kind: "path", path: "/x/scan.png" },
        { kind: "path", path: "/x/b.xdw" },
      ],
    ]);
  });

  it("removes the OCR progress subscription when the OCR fails", async () => {
    fake.replies.ocr_document = fake.reject({ code: "general", message: "未実装", messageKey: "native.error.general" });
    await expect(backend().ocr(new Uint8Array([1]), {})).rejects.toBeInstanceOf(CommandError);
    await settle();
    expect(fake.listening["ocr-progress"]).toBe(0);
  });

  it("refuses a page list too large to frame as a general CommandError", async () => {
    const huge = "x".repeat(16_777_216);
    const error = await backend()
      .appendOcrText(new Uint8Array([1]), huge)
      .catch((e: unknown) => e);
    expect(error).toMatchObject({ code: "general" });
    expect((error as Error).message).toContain("OCR text layer is too large");
    expect(fake.calls("append_ocr_text")).toHaveLength(0);
  });
});
