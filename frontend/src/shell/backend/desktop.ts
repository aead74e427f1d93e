import { translate } from "../../i18n";
import { encodeOcrTextPayload } from "../../ocr";
import { confirmDialog } from "../dialogs";
import { decodeHandoff } from "./decodeHandoff";
import { channel, currentWindow, invoke, listen, type Unlisten } from "../bridge";
import { CommandError, toCommandError } from "./CommandError";
import { invokeCommand, invokeRaw } from "./invoke";
import {
  defaultSavePath,
  isOpenablePath,
  lastSegment,
  pdfPathFilters,
  withExtension,
  type FileFilter,
} from "./platform";
import type {
  BackendAdapter,
  FileSnapshot,
  Handoff,
  HealthStatus,
  Json,
  JobOutput,
  OpenedFile,
  UpdateOffer,
} from "./types";

interface OpenOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

// The open panel answers null, one path or a list of paths.
async function openPanel(options: OpenOptions): Promise<string[]> {
  const answer = await invokeCommand<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: false, directory: false, ...options },
  });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

function savePanel(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  return invokeCommand<string | null>("plugin:dialog|save", { options: { defaultPath, filters } });
}

// Runs a converting operation: whatever fails inside reaches the caller as a CommandError.
async function converting<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    throw toCommandError(error);
  }
}

/**
 * Subscribes to a window event. The returned function may be called at any
 * time; once called, the handler never runs again, even if the subscription
 * was still being made.
 */
function subscribeEvent<T>(event: string, handler: (payload: T) => void, onReady?: () => void): Unlisten {
  let stopped = false;
  let stop: Unlisten | undefined;
  listen<T>(event, ({ payload }) => {
    if (!stopped) handler(payload);
  }).then(
    (unlisten) => {
      if (stopped) return unlisten();
      stop = unlisten;
      onReady?.();
    },
    (error) => console.error(error),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

async function takeJob(answer: { token: string; report?: unknown }): Promise<JobOutput> {
  const bytes = await invokeCommand<ArrayBuffer>("take_job_output", { token: answer.token });
  return { bytes, report: answer.report };
}

function updateOffer(found: Json): UpdateOffer {
  return {
    version: String(found.version ?? ""),
    currentVersion: String(found.currentVersion ?? ""),
    notes: typeof found.body === "string" ? found.body : typeof found.notes === "string" ? found.notes : "",
    async download(progress) {
      let received = 0;
      let total: number | null = null;
      const stop = subscribeEvent<{ event: string; data?: { contentLength?: number; chunkLength?: number } }>(
        "sw-update-download",
        ({ event, data }) => {
          if (event === "Started") total = typeof data?.contentLength === "number" ? data.contentLength : null;
          if (event === "Progress") received += data?.chunkLength ?? 0;
          progress?.(received, total);
        },
      );
      try {
        await invokeCommand("plugin:updater|check", { download: true, timeout: 20000 });
      } finally {
        stop();
      }
    },
    async install() {
      await invokeCommand("plugin:updater|check", { install: true, timeout: 20000 });
    },
  };
}

export function createDesktopBackend(): BackendAdapter {
  const startupFiles = () => invokeCommand<string[]>("startup_files");

  const openPath = async (path: string): Promise<OpenedFile> => {
    // The snapshot first: a later save compares against a stamp never newer than the bytes.
    const snapshot = await invokeCommand<FileSnapshot>("file_snapshot", { path });
    const bytes = await invokeCommand<ArrayBuffer>("read_pdf_file", { path });
    return { name: snapshot?.name || lastSegment(path), path, bytes, snapshot };
  };

  const writeThroughPanel = async (
    defaultName: string,
    text: string,
    filter: FileFilter,
    command: "write_settings_file" | "write_report_file",
  ) => {
    const chosen = await savePanel(defaultName, [filter]);
    if (chosen === null) return false;
    await invokeCommand(command, { path: withExtension(chosen, filter.extensions[0]), contents: text });
    return true;
  };

  return {
    kind: "desktop",
    supportsWindows: true,

    health: () => invokeCommand<HealthStatus>("health_check"),
    userName: () => invokeCommand<string>("current_user"),
    readLogTail: (lines) => invokeCommand<string>("read_log_tail", { lines }),
    exportSettingsFile: (name, text) =>
      writeThroughPanel(
        name,
        text,
        { name: translate("core.settingsFile"), extensions: ["json"] },
        "write_settings_file",
      ),
    async importSettingsFile() {
      const [path] = await openPanel({ filters: [{ name: translate("core.settingsFile"), extensions: ["json"] }] });
      return path === undefined ? null : invokeCommand<string>("read_settings_file", { path });
    },
    saveReportFile: (name, text) =>
      writeThroughPanel(name, text, { name: translate("core.textFile"), extensions: ["txt"] }, "write_report_file"),
    openUrl: (url) => invokeCommand("plugin:opener|open_url", { url }),
    updateSupport: () => invokeCommand("update_support"),
    async checkUpdate() {
      const found = await invokeCommand<Json | null>("plugin:updater|check", { timeout: 20000 });
      return found ? updateOffer(found) : null;
    },
    updateLog(message, error = false) {
      invokeCommand("update_log", { message, error }).catch(() => undefined);
    },

    async pickPdfFiles() {
      const paths = await openPanel({ multiple: true, filters: [{ name: "PDF", extensions: ["pdf"] }] });
      return Promise.all(paths.map(openPath));
    },
    openPath,
    async pickSavePath(fileName, folder) {
      const chosen = await savePanel(defaultSavePath(fileName, folder ?? undefined), [
        { name: "PDF", extensions: ["pdf"] },
      ]);
      if (chosen === null) return null;
      const path = withExtension(chosen, "pdf");
      // The dialog asked about replacing the typed name only; the name with ".pdf" added may be taken too.
      if (
        path !== chosen &&
        (await invokeCommand("file_snapshot", { path }).then(
          () => true,
          () => false,
        ))
      ) {
        const replace = await confirmDialog(
          translate("support.documents.replaceTitle", { name: lastSegment(path) }),
          "",
        );
        if (!replace) return null;
      }
      return path;
    },
    save: (bytes, options) => invokeRaw("save_pdf", bytes, { name: "x-save-options", value: options }),
    download: () => Promise.reject(new CommandError("general", translate("core.desktopSaveDialog"))),
    markOpened: (path, pageCount) => invokeCommand("mark_opened", { path, pageCount }),
    listRecent: () => invokeCommand("list_recent"),
    removeRecent: (path) => invokeCommand("remove_recent", { path }),
    listVersions: (path) => invokeCommand("list_versions", { path }),
    readVersion: (id) => invokeCommand("read_version_file", { id }),
    restoreVersion: (id) => invokeCommand("restore_version", { id }),
    deleteVersion: (id) => invokeCommand("delete_version", { id }),
    pickPdfPaths: (allowDocuWorks = false, allowImages = allowDocuWorks) =>
      openPanel({ multiple: true, filters: pdfPathFilters(allowDocuWorks, allowImages) }),

    startupFiles,
    onOpenFiles(callback) {
      let stopped = false;
      const fetchStep = () =>
        startupFiles().then(
          (paths) => {
            if (!stopped && Array.isArray(paths) && paths.length > 0) callback(paths);
          },
          (error) => console.error(error),
        );
      // Files announced before the subscription existed are fetched once it is in place.
      const stop = subscribeEvent(
        "open-files",
        () => void fetchStep(),
        () => void (stopped || fetchStep()),
      );
      return () => {
        stopped = true;
        stop();
      };
    },
    onFileDrop(callback) {
      return subscribeEvent<{ paths?: unknown }>("sw-drag-drop", (payload) => {
        const paths = Array.isArray(payload?.paths)
          ? payload.paths.filter((p): p is string => typeof p === "string")
          : [];
        const kept = paths.filter(isOpenablePath);
        if (kept.length > 0) callback(kept.map((path) => ({ kind: "path", path })));
      });
    },
    setWindowTitle: async (title) => {
      await converting(() => currentWindow.setTitle(title));
    },
    isFirstWindow: () => channel()?.label === "main",
    moveToWindow: (meta, bytes, place) =>
      invokeRaw("open_doc_window", bytes ?? new Uint8Array(0), {
        name: "x-window-meta",
        value: { meta, place, id: crypto.randomUUID() },
      }),
    otherWindowCount: () => invokeCommand("other_window_count"),
    takeHandoff: () =>
      converting(async (): Promise<Handoff | null> => {
        const reply = await invoke<ArrayBuffer>("take_handoff");
        return reply.byteLength === 0 ? null : decodeHandoff(reply);
      }),
    finishHandoff: (id, ok) => invokeCommand("finish_handoff", { id, ok }),
    onHandoff: (callback) => subscribeEvent("sw-handoff", () => callback()),

    storePageClip: (bytes) => invokeRaw("store_page_clip", bytes),
    async pageGeometry(bytes, pageIndex, password) {
      const reply = await invokeRaw<ArrayBuffer>("page_geometry", bytes, {
        name: "x-page-geometry",
        value: { pageIndex, password },
      });
      return new Float32Array(reply, 0, Math.floor(reply.byteLength / 4));
    },
    applyPageOps: (bytes, pages, password) =>
      invokeRaw("apply_page_ops", bytes, { name: "x-page-ops", value: { pages, password } }),
    pdfInfo: (path) => invokeCommand("pdf_info", { path }),
    applyOverlay: (bytes, options, password) =>
      invokeRaw("apply_overlay", bytes, { name: "x-overlay", value: { ...options, password } }),
    addTextBlock: (bytes, block) => invokeRaw("add_text_block", bytes, { name: "x-text-block", value: block }),
    imagesToPdf: async (paths) => takeJob(await invokeCommand("images_to_pdf", { paths })),
    imagesToPdfFile: (paths) => invokeCommand("images_to_pdf", { paths, keep: true }),
    docuworksConvert: async (path) => takeJob(await invokeCommand("docuworks_convert", { path })),

    preparePrint: async (bytes) => new Uint8Array(await invokeRaw<ArrayBuffer>("prepare_print", bytes)),
    openPrintPreview: (bytes) => invokeRaw("open_print_preview", bytes),
    copyImage: (png) =>
      converting(async () => invokeRaw("clipboard_set_image", new Uint8Array(await png.arrayBuffer()))),
    async clipboardImage() {
      const reply = await invokeCommand<ArrayBuffer>("clipboard_image");
      return reply.byteLength === 0 ? null : new Blob([reply], { type: "image/png" });
    },
    async fontsPresent(files) {
      try {
        const flags = await invokeCommand<boolean[]>("fonts_present", { files });
        if (Array.isArray(flags) && flags.length === files.length) return flags.map((f) => f === true);
      } catch {
        // A font check must never stop what asked: every font counts as missing.
      }
      return files.map(() => false);
    },
    openWebLink: (url) => invokeCommand("open_web_link", { url }),

    ocrLanguages: () => invokeCommand("ocr_languages"),
    async ocr(bytes, options, progress) {
      const stop = subscribeEvent<{ done: number; total: number }>("ocr-progress", (p) =>
        progress?.(p?.done, p?.total),
      );
      try {
        return await takeJob(await invokeRaw("ocr_document", bytes, { name: "x-ocr-options", value: options }));
      } finally {
        stop();
      }
    },
    appendOcrText: (bytes, pages) => converting(() => invokeRaw("append_ocr_text", encodeOcrTextPayload(bytes, pages))),

    deskKnownFolders: () => invokeCommand("desk_known_folders"),
    deskList: (path) => invokeCommand("desk_list", { path }),
    deskThumbnail: (path, width) => invokeCommand("desk_thumbnail", { path, width }),
    deskRename: (path, newName) => invokeCommand("desk_rename", { path, newName }),
    deskMove: (paths, folder) => invokeCommand("desk_move", { paths, folder }),
    deskImport: (paths, folder) => invokeCommand("desk_import", { paths, folder }),
    deskCreateFolder: (parent, name) => invokeCommand("desk_create_folder", { parent, name }),
    deskTrash: (paths) => invokeCommand("desk_trash", { paths }),
    deskMerge: (paths, target) => invokeCommand("desk_merge", { paths, target }),
    openFolder: (path) => invokeCommand("desk_open_folder", { path }),
    // The shell's failure goes on as it came: callers show the reveal's own text.
    revealInExplorer: (path) => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }),
    async pickFolder() {
      const [folder] = await openPanel({ directory: true });
      return folder ?? null;
    },
  };
}
