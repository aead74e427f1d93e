import { translate } from "../../i18n";
import { CommandError } from "./CommandError";
import type { BackendAdapter, OpenedFile, OpenSource } from "./types";

function refused(): Promise<never> {
  return Promise.reject(new CommandError("general", translate("core.browserOnly"), "core.browserOnly"));
}

function offerDownload(data: BlobPart[], name: string, type: string, releaseAfterMs: number): void {
  const url = URL.createObjectURL(new Blob(data, { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), releaseAfterMs);
}

/**
 * Lets the user choose files. Settles with [] when the chooser is closed
 * without a choice: browsers fire `cancel` on the input for that.
 */
function chooseFiles(accept: string, multiple: boolean): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.multiple = multiple;
    input.style.display = "none";
    const settle = (files: File[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener("change", () => settle(Array.from(input.files ?? [])), { once: true });
    input.addEventListener("cancel", () => settle([]), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

function openInNewContext(url: string): Promise<void> {
  window.open(url, "_blank", "noopener");
  return Promise.resolve();
}

async function fetchAsDocument(path: string): Promise<OpenedFile> {
  let response: Response;
  try {
    response = await fetch(path);
  } catch {
    throw new CommandError("not_found", path);
  }
  if (!response.ok) throw new CommandError("not_found", response.url || path);
  const url = response.url || path;
  const segment = url.split("?")[0].split("#")[0].split("/").pop() ?? "";
  let name = segment;
  try {
    name = decodeURIComponent(segment);
  } catch {
    // a malformed escape: keep the segment as it stands
  }
  return { name, path: null, bytes: await response.arrayBuffer(), snapshot: null };
}

export function createBrowserBackend(): BackendAdapter {
  const nothing = () => Promise.resolve();
  return {
    kind: "browser",
    supportsWindows: false,

    health: () => Promise.resolve(null),
    userName: () => Promise.resolve(translate("updates.user")),
    readLogTail: () => Promise.resolve(""),
    async exportSettingsFile(name, text) {
      offerDownload([text], name, "application/json", 1000);
      return true;
    },
    async importSettingsFile() {
      const [file] = await chooseFiles(".json,application/json", false);
      if (!file) return null;
      try {
        return await file.text();
      } catch {
        return null;
      }
    },
    async saveReportFile(name, text) {
      offerDownload(["\uFEFF" + text], name, "text/plain", 1000);
      return true;
    },
    openUrl: openInNewContext,
    updateSupport: () => Promise.resolve({ enabled: false, reason: "browser" }),
    checkUpdate: () => Promise.resolve(null),
    updateLog: () => undefined,

    async pickPdfFiles() {
      const files = await chooseFiles("application/pdf,.pdf", true);
      return Promise.all(
        files.map(async (file) => ({ name: file.name, path: null, bytes: await file.arrayBuffer(), snapshot: null })),
      );
    },
    openPath: fetchAsDocument,
    pickSavePath: () => Promise.resolve(null),
    save: refused,
    async download(bytes, name) {
      offerDownload([bytes as Uint8Array<ArrayBuffer>], name, "application/pdf", 10000);
    },
    markOpened: nothing,
    listRecent: () => Promise.resolve([]),
    removeRecent: nothing,
    listVersions: () => Promise.resolve([]),
    readVersion: refused,
    restoreVersion: refused,
    deleteVersion: refused,
    pickPdfPaths: () => Promise.resolve([]),

    startupFiles: () => Promise.resolve([]),
    onOpenFiles: () => () => undefined,
    onFileDrop(callback) {
      const over = (event: DragEvent) => event.preventDefault();
      const drop = (event: DragEvent) => {
        event.preventDefault();
        const files = Array.from(event.dataTransfer?.files ?? []).filter((f) => f.name.toLowerCase().endsWith(".pdf"));
        if (files.length > 0) callback(files.map((file): OpenSource => ({ kind: "file", file })));
      };
      window.addEventListener("dragover", over);
      window.addEventListener("drop", drop);
      return () => {
        window.removeEventListener("dragover", over);
        window.removeEventListener("drop", drop);
      };
    },
    async setWindowTitle(title) {
      document.title = title;
    },
    isFirstWindow: () => true,
    moveToWindow: () =>
      Promise.reject(
        new CommandError("general", translate("windows.browserUnsupported"), "windows.browserUnsupported"),
      ),
    otherWindowCount: () => Promise.resolve(0),
    takeHandoff: () => Promise.resolve(null),
    finishHandoff: () => Promise.resolve(false),
    onHandoff: () => () => undefined,

    storePageClip: refused,
    pageGeometry: () => Promise.resolve(new Float32Array(0)),
    applyPageOps: refused,
    pdfInfo: refused,
    applyOverlay: refused,
    addTextBlock: refused,
    imagesToPdf: refused,
    imagesToPdfFile: refused,
    docuworksConvert: refused,

    preparePrint: (bytes) => Promise.resolve(bytes),
    openPrintPreview: refused,
    async copyImage(png) {
      await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
    },
    clipboardImage: () => Promise.resolve(null),
    fontsPresent: (files) => Promise.resolve(files.map(() => true)),
    openWebLink: openInNewContext,

    ocrLanguages: () => Promise.resolve([]),
    ocr: refused,
    appendOcrText: refused,

    deskKnownFolders: () => Promise.resolve([]),
    deskList: refused,
    deskThumbnail: refused,
    deskRename: refused,
    deskMove: refused,
    deskImport: refused,
    deskCreateFolder: refused,
    deskTrash: refused,
    deskMerge: refused,
    openFolder: nothing,
    revealInExplorer: nothing,
    pickFolder: () => Promise.resolve(null),
  };
}
