import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreference } from "../../i18n";
import type { BackendAdapter } from "../backend";
import { DialogStore } from "../dialogs";
import { createDocumentStore, newDocument } from "../documentStore";
import { applySettings, collectSettings, parseSettingsFile, settingsText, summariseSettings } from "./settings";
import { exportSettings, importSettings } from "./transfer";

beforeEach(() => {
  setPreference("ja");
  localStorage.clear();
  DialogStore.setState({ dialogs: [], toasts: [] });
});
afterEach(() => vi.restoreAllMocks());

const INVALID = "Sorrelwickの設定ファイルではありません";
const LOCALE_INVALID = "設定ファイルの表示言語が正しくありません。設定は変更していません。";
const file = (over: Record<string, unknown>) =>
  JSON.stringify({
    format: "Sorrelwick.settings",
    version: 1,
    exportedAt: "2026-01-02T03:04:05.006Z",
    items: {},
    ...over,
  });

describe("parseSettingsFile", () => {
  it.each([
    ["version 2", file({ version: 2 }), INVALID],
    ['version "1"', file({ version: "1" }), INVALID],
    ["items as an array", file({ items: [] }), INVALID],
    ["items null", file({ items: null }), INVALID],
    ["another format", file({ format: "Other" }), INVALID],
    ["a byte-order mark", "\uFEFF" + file({}), INVALID],
    ["no JSON", "not json", INVALID],
    ["a top-level array", "[]", INVALID],
    ['locale "fr"', file({ items: { "sorrelwick.locale.v1": '{"version":1,"preference":"fr"}' } }), LOCALE_INVALID],
    ["locale 1", file({ items: { "sorrelwick.locale.v1": 1 } }), LOCALE_INVALID],
  ])("refuses %s", (_name, text, message) => {
    expect(() => parseSettingsFile(text)).toThrow(message);
  });

  it("drops foreign keys and non-text values, and keeps the order of the rest", () => {
    const parsed = parseSettingsFile(
      file({ items: { "sw.update.auto": "0", other: "x", "sorrelwick.grid.v1": { on: true }, "sorrelwick.a": "1" } }),
    );
    expect(Object.entries(parsed.items)).toEqual([
      ["sw.update.auto", "0"],
      ["sorrelwick.a", "1"],
    ]);
    expect(parsed.exportedAt).toBe("2026-01-02T03:04:05.006Z");
  });

  it("reads a missing exportedAt as empty", () => {
    const text = JSON.stringify({ format: "Sorrelwick.settings", version: 1, items: {} });
    expect(parseSettingsFile(text).exportedAt).toBe("");
  });
});

describe("summariseSettings", () => {
  const list = (n: number) => JSON.stringify(Array.from({ length: n }, (_, i) => i));
  it.each([
    [
      "2 signatures, 3 favourites and 10 others",
      {
        "sorrelwick.signatures.v1": list(2),
        "sorrelwick.desk.favorites.v1": list(3),
        ...Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`sw.other${i}`, "x"])),
      },
      ["署名・印鑑 2 件", "デスクのお気に入り 3 件", "表示などの設定 10 件"],
    ],
    ["invalid JSON in a counted key", { "sorrelwick.signatures.v1": "[1,", "sorrelwick.customColors": "{}" }, []],
    [
      "two own shortcuts",
      { "sorrelwick.shortcuts.v1": '{"save":"Ctrl+P","print":null}' },
      ["自分のショートカット 2 件"],
    ],
    ["a language", { "sorrelwick.locale.v1": '{"version":1,"preference":"en"}' }, ["表示言語：English"]],
    ["nothing", {}, []],
  ])("%s", (_name, items, lines) => {
    expect(summariseSettings({ items })).toEqual(lines);
  });
});

describe("collectSettings and applySettings", () => {
  it("collects only the two prefixes, in storage order, as one-space JSON", () => {
    localStorage.setItem("sw.update.auto", "1");
    localStorage.setItem("foreign", "x");
    localStorage.setItem("sorrelwick.grid.v1", '{"on":true}');
    const settings = collectSettings(localStorage, new Date("2026-03-04T05:06:07.089Z"));
    expect(settings).toEqual({
      format: "Sorrelwick.settings",
      version: 1,
      exportedAt: "2026-03-04T05:06:07.089Z",
      items: { "sw.update.auto": "1", "sorrelwick.grid.v1": '{"on":true}' },
    });
    expect(settingsText(settings)).toBe(JSON.stringify(settings, null, 1));
    expect(settingsText(settings).endsWith("\n")).toBe(false);
  });

  it("writes every item and leaves the computer's other keys", () => {
    localStorage.setItem("sorrelwick.keep", "mine");
    expect(applySettings({ items: { "sw.a": "1", "sorrelwick.b": "2" } }, localStorage)).toBe(2);
    expect(localStorage.getItem("sorrelwick.keep")).toBe("mine");
    expect(localStorage.getItem("sw.a")).toBe("1");
  });

  it("refuses an invalid language before writing anything", () => {
    const storage = { setItem: vi.fn() };
    expect(() => applySettings({ items: { "sw.a": "1", "sorrelwick.locale.v1": "{}" } }, storage)).toThrow(
      LOCALE_INVALID,
    );
    expect(storage.setItem).not.toHaveBeenCalled();
  });
});

describe("importSettings", () => {
  const errors = () =>
    DialogStore.getState()
      .toasts.filter((t) => t.kind === "error")
      .map((t) => t.text);
  const adapter = (text: string | null) =>
    ({ importSettingsFile: vi.fn(async () => text) }) as unknown as BackendAdapter & {
      importSettingsFile: ReturnType<typeof vi.fn>;
    };

  it("refuses while a document has unsaved changes and shows no panel", async () => {
    const documents = createDocumentStore({ kind: "home" });
    documents.getState().add({ ...newDocument("a.pdf", "/a.pdf"), dirty: true });
    const backend = adapter(file({}));
    const reload = vi.fn();
    expect(await importSettings({ adapter: backend, storage: localStorage, documents, reload })).toBe(false);
    expect(backend.importSettingsFile).not.toHaveBeenCalled();
    expect(errors()).toEqual([
      "保存していない文書があります。保存してから読み込んでください（読み込むと画面を開き直します）",
    ]);
    expect(DialogStore.getState().dialogs).toEqual([]);
  });

  it("stops at a failed write, says so and does not reload", async () => {
    let writes = 0;
    const storage = {
      ...localStorage,
      length: 0,
      key: () => null,
      getItem: () => null,
      setItem: (key: string) => {
        if (++writes === 2) throw new Error("quota");
        localStorage.setItem(key, "written");
      },
    };
    const reload = vi.fn();
    const done = importSettings({
      adapter: adapter(file({ items: { "sw.a": "1", "sw.b": "2", "sw.c": "3" } })),
      storage,
      documents: createDocumentStore({ kind: "home" }),
      reload,
    });
    await vi.waitFor(() => expect(DialogStore.getState().dialogs).toHaveLength(1));
    const [question] = DialogStore.getState().dialogs;
    expect(question.message).toContain("2026");
    question.answer({ choice: true, input: "", selection: "" });
    expect(await done).toBe(false);
    expect(reload).not.toHaveBeenCalled();
    expect(errors()).toEqual(["読み込めませんでした：quota"]);
    expect(localStorage.getItem("sw.a")).toBe("written");
  });
});

describe("exportSettings", () => {
  it.each([
    ["no settings keys", {}, '"items": {}', "設定を書き出しました（設定なし）"],
    [
      "signatures and colours",
      { "sorrelwick.signatures.v1": "[1]", "sorrelwick.customColors": "[1,2]" },
      '"sorrelwick.customColors": "[1,2]"',
      "設定を書き出しました（署名・印鑑 1 件、好きな色 2 色）",
    ],
  ])("%s", async (_name, items, written, toast) => {
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    const exportSettingsFile = vi.fn(async () => true);
    const adapter = { exportSettingsFile } as unknown as BackendAdapter;
    await exportSettings({
      adapter,
      storage: localStorage,
      documents: createDocumentStore({ kind: "home" }),
      reload: vi.fn(),
    });
    const [name, text] = exportSettingsFile.mock.calls[0] as unknown as [string, string];
    expect(name).toMatch(/^Sorrelwick_設定_\d{4}-\d{2}-\d{2}\.json$/);
    expect(text).toContain(written);
    expect(DialogStore.getState().toasts.map((t) => t.text)).toEqual([toast]);
  });

  it("a cancelled panel says nothing; a failure says why", async () => {
    const ctx = (exportSettingsFile: () => Promise<boolean>) => ({
      adapter: { exportSettingsFile } as unknown as BackendAdapter,
      storage: localStorage,
      documents: createDocumentStore({ kind: "home" }),
      reload: vi.fn(),
    });
    await exportSettings(ctx(async () => false));
    expect(DialogStore.getState().toasts).toEqual([]);
    await exportSettings(ctx(async () => Promise.reject(new Error("disk full"))));
    expect(DialogStore.getState().toasts.map((t) => t.text)).toEqual(["書き出せませんでした：disk full"]);
  });
});
