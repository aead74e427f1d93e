import { localizeBackendMessage, translate } from "../i18n";
import { backend, compareFileNames, lastSegment, type BackendAdapter } from "../shell/backend";
import { showToast } from "../shell/dialogs";
import { DocumentStore, type DocumentStoreApi } from "../shell";

// Files that are not PDF become a new, unsaved document: images through
// images_to_pdf, DocuWorks through docuworks_convert (refused on this
// platform, so that flow ends in its error toast).

export interface ConvertOpenDeps {
  /** The lifecycle's open of converted bytes: a document with no path and no snapshot. */
  openFile(bytes: ArrayBuffer, name: string): Promise<void>;
  store?: DocumentStoreApi;
  adapter?: BackendAdapter;
}

interface ImageReport {
  images: number;
  pages: number;
  skipped: string[];
}

interface DocuWorksReport {
  pages: number;
  annotationsConverted: number;
  annotationsSkipped: number;
  hadText: boolean;
  warnings: string[];
  warningMessages?: { messageKey?: unknown; messageParams?: unknown }[];
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The path without its last component ("" when it has none). */
function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

/** The name with its last extension replaced by ".pdf". */
function pdfName(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) + ".pdf";
}

/** Opens the bytes, then marks the newest document dirty so its first save proposes `folder`. */
async function openConverted(deps: ConvertOpenDeps, bytes: ArrayBuffer, name: string, folder: string) {
  const store = deps.store ?? DocumentStore;
  await deps.openFile(bytes, name);
  const newest = store.getState().docs.at(-1);
  if (newest) store.getState().update(newest.id, { dirty: true, suggestedDir: folder });
}

export async function openImages(paths: string[], deps: ConvertOpenDeps): Promise<void> {
  if (paths.length === 0) return;
  const adapter = deps.adapter ?? backend;
  const sorted = [...paths].sort(compareFileNames);
  const first = lastSegment(sorted[0]) || "image";
  showToast(
    sorted.length > 1
      ? translate("updates.convertingCount", { count: sorted.length })
      : translate("updates.convertingFile", { file: first }),
  );
  try {
    const { bytes, report } = await adapter.imagesToPdf(sorted);
    const { images, pages, skipped } = report as ImageReport;
    await openConverted(deps, bytes, pdfName(first), folderOf(sorted[0]));
    const lines = [
      images > 1 || pages > 1 ? translate("updates.convertedCount", { images, pages }) : translate("updates.converted"),
    ];
    if (skipped.length > 0) lines.push(translate("updates.skippedImages", { files: skipped.join("\n") }));
    lines.push(translate("updates.imageOcr"), translate("updates.imageSave"));
    showToast(lines.join("\n"), skipped.length > 0 ? "info" : "success");
  } catch (error) {
    showToast(translate("updates.convertFailed", { error: errorText(error) }), "error");
  }
}

export async function openDocuWorks(path: string, deps: ConvertOpenDeps): Promise<void> {
  const adapter = deps.adapter ?? backend;
  const name = (lastSegment(path) || "document").replace(/\.(xdw|xbd)$/i, ".pdf");
  showToast(translate("support.documents.converting", { name }));
  try {
    const { bytes, report } = await adapter.docuworksConvert(path);
    const r = report as DocuWorksReport;
    await openConverted(deps, bytes, name, folderOf(path));
    const lines = [translate("support.documents.converted", { pages: r.pages, count: r.annotationsConverted })];
    if (r.annotationsSkipped !== 0) lines.push(translate("support.documents.skipped", { count: r.annotationsSkipped }));
    if (r.hadText) lines.push(translate("support.documents.textRasterized"));
    r.warnings.forEach((warning, i) => {
      const keyed = r.warningMessages?.[i];
      lines.push(keyed ? localizeBackendMessage(keyed.messageKey, keyed.messageParams, warning) : warning);
    });
    lines.push(translate("support.documents.saveConverted"));
    showToast(lines.join("\n"), r.annotationsSkipped !== 0 ? "info" : "success");
  } catch (error) {
    showToast(translate("support.documents.convertFailed", { detail: errorText(error) }), "error");
  }
}
