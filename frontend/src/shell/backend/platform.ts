import { translate } from "../../i18n";
import { channel } from "../bridge";

export type Platform = "mac" | "linux" | "windows";

/** The app says "linux"; a browser is told apart by `navigator.platform`. */
export function detectPlatform(): Platform {
  const reported = channel()?.platform;
  if (reported === "linux" || reported === "mac" || reported === "windows") return reported;
  const name = typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
  if (/mac/i.test(name)) return "mac";
  if (/linux/i.test(name)) return "linux";
  return "windows";
}

export const platform: Platform = detectPlatform();

// Linux takes the macOS branches (five picker image types, Mac texts), but
// keeps the Ctrl key labels and a file manager of its own.
export function takesMacBranches(on: Platform): boolean {
  return on === "mac" || on === "linux";
}

export const isMac: boolean = takesMacBranches(platform);

export function fileManagerName(): string {
  return platform === "mac" ? "Finder" : translate("core.explorer");
}

/** Key and program names as this platform shows them. */
export function platformKeyLabel(text: string, on: Platform = platform): string {
  if (on === "linux") return text.split("PDF・DocuWorks文書").join("PDF");
  if (on !== "mac") return text;
  return text
    .split("Ctrl+Y")
    .join("Cmd+Shift+Z")
    .replace(/\bCtrl(?!\+Tab\b|\+Shift\+Tab\b)/g, "Cmd")
    .split("エクスプローラー")
    .join("Finder")
    .split("PDF・DocuWorks文書")
    .join("PDF");
}

export const imageExtensions = [
  "jpg",
  "jpeg",
  "jpe",
  "jfif",
  "png",
  "tif",
  "tiff",
  "bmp",
  "gif",
  "webp",
  "heic",
  "heif",
  "dib",
] as const;

export const pickerImageExtensions = ["jpg", "jpeg", "jpe", "jfif", "png"] as const;

function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

export function isImagePath(path: string): boolean {
  return (imageExtensions as readonly string[]).includes(extensionOf(path));
}

/** Whether a dropped path is a document we open: PDF, DocuWorks or an image. */
export function isOpenablePath(path: string): boolean {
  return /\.(pdf|xdw|xbd)$/i.test(path) || isImagePath(path);
}

const collator = new Intl.Collator("ja", { numeric: true, sensitivity: "base" });

export function compareFileNames(a: string, b: string): number {
  return collator.compare(a.slice(a.lastIndexOf("/") + 1), b.slice(b.lastIndexOf("/") + 1));
}

/** The last "/" or "\" segment of a path. */
export function lastSegment(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** `path` with `.ext` appended unless it already ends so in any letter case. */
export function withExtension(path: string, ext: string): string {
  return path.toLowerCase().endsWith("." + ext) ? path : `${path}.${ext}`;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The open panel's filters for documents, broadest first. */
export function pdfPathFilters(allowDocuWorks: boolean, allowImages: boolean, mac: boolean = isMac): FileFilter[] {
  const images = allowImages ? [...(mac ? pickerImageExtensions : imageExtensions)] : [];
  const all = ["pdf", ...(allowDocuWorks ? ["xdw", "xbd"] : []), ...images];
  const names = ["PDF", ...(allowDocuWorks ? ["DocuWorks"] : []), ...(allowImages ? [translate("updates.image")] : [])];
  const filters: FileFilter[] = [{ name: names.join("・"), extensions: all }];
  if (all.length > 1) filters.push({ name: "PDF", extensions: ["pdf"] });
  if (allowDocuWorks) filters.push({ name: "DocuWorks", extensions: ["xdw", "xbd"] });
  if (allowImages) {
    filters.push({ name: translate(mac ? "updates.imagesFilterMac" : "updates.imagesFilter"), extensions: images });
  }
  return filters;
}

/**
 * The save panel's starting path. Linux takes the folder branch: the GTK panel
 * honours a full path, where macOS's wants the name alone.
 */
export function defaultSavePath(name: string, folder: string | undefined, on: Platform = platform): string {
  if (on === "mac" || !folder) return name;
  const unix = folder.startsWith("/") || /^[A-Za-z]:\//.test(folder);
  const trimmed = folder.startsWith("/") ? folder.replace(/\/+$/, "") : folder.replace(/[/\\]+$/, "");
  return trimmed + (unix ? "/" : "\\") + name;
}
