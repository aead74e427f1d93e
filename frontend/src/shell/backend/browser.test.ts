import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreference } from "../../i18n";
import { createBrowserBackend } from "./browser";
import { CommandError } from "./CommandError";

const backend = createBrowserBackend();

beforeEach(() => setPreference("ja"));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setPreference("ja");
  document.body.innerHTML = "";
});

// The file input the chooser adds to the page, once it is there.
async function chooser(): Promise<HTMLInputElement> {
  for (let i = 0; i < 20; i++) {
    const input = document.querySelector<HTMLInputElement>('input[type="file"]');
    if (input) return input;
    await new Promise((ok) => setTimeout(ok, 0));
  }
  throw new Error("no chooser");
}

describe("browser adapter", () => {
  it("refuses desktop operations in the current language", async () => {
    const error = (await backend.save(new Uint8Array(), {}).catch((e: unknown) => e)) as CommandError;
    expect(error).toBeInstanceOf(CommandError);
    expect(error).toMatchObject({ code: "general", messageKey: "core.browserOnly" });
    expect(error.message).toBe("この操作はデスクトップ版で利用できます");
    setPreference("en");
    expect(error.message).toBe("This action is available in the desktop app");
  });

  it("answers a failed fetch of a path with not_found and the URL", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Object.assign(new Response("", { status: 404 }), { url: "http://h/x/a.pdf" })),
    );
    await expect(backend.openPath("x/a.pdf")).rejects.toMatchObject({ code: "not_found", message: "http://h/x/a.pdf" });
  });

  it("names a fetched document by its decoded last segment", async () => {
    const reply = Object.assign(new Response(new Uint8Array([1, 2])), { url: "http://h/d/%E8%AB%8B%E6%B1%82.pdf?x=1" });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => reply),
    );
    await expect(backend.openPath("d/%E8%AB%8B%E6%B1%82.pdf")).resolves.toMatchObject({
      name: "請求.pdf",
      path: null,
      snapshot: null,
    });
  });

  it("ignores a drop without PDF files", () => {
    const seen: unknown[] = [];
    const stop = backend.onFileDrop((s) => seen.push(s));
    const drop = (names: string[]) => {
      const event = new Event("drop", { cancelable: true }) as DragEvent;
      Object.defineProperty(event, "dataTransfer", { value: { files: names.map((n) => new File(["x"], n)) } });
      window.dispatchEvent(event);
      return event;
    };
    expect(drop(["notes.txt"]).defaultPrevented).toBe(true);
    drop(["A.PDF", "b.txt"]);
    stop();
    drop(["c.pdf"]);
    expect(seen).toHaveLength(1);
    expect((seen[0] as { file: File }[]).map((s) => s.file.name)).toEqual(["A.PDF"]);
  });

  it("offers the bug report as a download that starts with the byte-order mark", async () => {
    let blob: Blob | undefined;
    vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
      blob = b as Blob;
      return "blob:report";
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
    await expect(backend.saveReportFile("report.txt", "不具合")).resolves.toBe(true);
    const bytes = new Uint8Array(await blob!.arrayBuffer());
    expect(Array.from(bytes.subarray(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.subarray(3))).toBe("不具合");
  });

  it.each([
    ["pickPdfFiles", () => backend.pickPdfFiles(), []],
    ["importSettingsFile", () => backend.importSettingsFile(), null],
  ])("%s settles when the chooser is cancelled", async (_name, pick, expected) => {
    vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => undefined);
    const answer = pick();
    (await chooser()).dispatchEvent(new Event("cancel"));
    await expect(answer).resolves.toEqual(expected);
    expect(document.querySelector('input[type="file"]')).toBeNull();
  });
});
