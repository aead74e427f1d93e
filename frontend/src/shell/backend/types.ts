// Records the adapter builds; records owned by other parts pass through as
// the back end sent them and are typed loosely here.
export type Json = Record<string, unknown>;

export interface FileSnapshot extends Json {
  name: string;
}

export interface OpenedFile {
  name: string;
  path: string | null;
  bytes: ArrayBuffer;
  snapshot: FileSnapshot | null;
}

export type OpenSource = { kind: "path"; path: string } | { kind: "file"; file: File };

export interface JobOutput {
  bytes: ArrayBuffer;
  report: unknown;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string;
  download(progress?: (received: number, total: number | null) => void): Promise<void>;
  install(): Promise<void>;
}

export interface HealthStatus extends Json {
  version?: string;
}

export interface UpdateSupport {
  enabled: boolean;
  reason: string;
}

export interface Handoff {
  meta: Json;
  bytes: Uint8Array | null;
}

export type Unsubscribe = () => void;

export interface BackendAdapter {
  readonly kind: "desktop" | "browser";
  readonly supportsWindows: boolean;

  // Application, settings files, diagnostics and update
  health(): Promise<HealthStatus | null>;
  userName(): Promise<string>;
  readLogTail(lines: number): Promise<string>;
  exportSettingsFile(defaultName: string, text: string): Promise<boolean>;
  importSettingsFile(): Promise<string | null>;
  saveReportFile(defaultName: string, text: string): Promise<boolean>;
  openUrl(url: string): Promise<void>;
  updateSupport(): Promise<UpdateSupport>;
  checkUpdate(): Promise<UpdateOffer | null>;
  updateLog(message: string, error?: boolean): void;

  // Documents, recent files and versions
  pickPdfFiles(): Promise<OpenedFile[]>;
  openPath(path: string): Promise<OpenedFile>;
  pickSavePath(fileName: string, folder?: string | null): Promise<string | null>;
  save(bytes: Uint8Array, options: Json): Promise<Json>;
  download(bytes: Uint8Array, fileName: string): Promise<void>;
  markOpened(path: string, pageCount: number | null): Promise<void>;
  listRecent(): Promise<Json[]>;
  removeRecent(path: string): Promise<void>;
  listVersions(path: string): Promise<Json[]>;
  readVersion(id: string): Promise<ArrayBuffer>;
  restoreVersion(id: string): Promise<Json>;
  deleteVersion(id: string): Promise<void>;
  pickPdfPaths(allowDocuWorks?: boolean, allowImages?: boolean): Promise<string[]>;

  // Start-up files, drops and windows
  startupFiles(): Promise<string[]>;
  onOpenFiles(callback: (paths: string[]) => void): Unsubscribe;
  onFileDrop(callback: (sources: OpenSource[]) => void): Unsubscribe;
  setWindowTitle(title: string): Promise<void>;
  isFirstWindow(): boolean;
  moveToWindow(meta: Json, bytes: Uint8Array | null | undefined, place: unknown): Promise<Json>;
  otherWindowCount(): Promise<number>;
  takeHandoff(): Promise<Handoff | null>;
  finishHandoff(id: string, ok: boolean): Promise<boolean>;
  onHandoff(callback: () => void): Unsubscribe;

  // Page operations and page content
  storePageClip(bytes: Uint8Array): Promise<string>;
  pageGeometry(bytes: Uint8Array, pageIndex: number, password: string | null): Promise<Float32Array>;
  applyPageOps(bytes: Uint8Array, pages: unknown[], password: string | null): Promise<ArrayBuffer>;
  pdfInfo(path: string): Promise<Json>;
  applyOverlay(bytes: Uint8Array, options: Json, password: string | null): Promise<ArrayBuffer>;
  addTextBlock(bytes: Uint8Array, block: Json): Promise<ArrayBuffer>;
  imagesToPdf(paths: string[]): Promise<JobOutput>;
  imagesToPdfFile(paths: string[]): Promise<{ path: string; report: unknown }>;
  docuworksConvert(path: string): Promise<JobOutput>;

  // Viewer, printing and clipboard
  preparePrint(bytes: Uint8Array): Promise<Uint8Array>;
  openPrintPreview(bytes: Uint8Array): Promise<void>;
  copyImage(png: Blob): Promise<void>;
  clipboardImage(): Promise<Blob | null>;
  fontsPresent(files: string[]): Promise<boolean[]>;
  openWebLink(url: string): Promise<void>;

  // OCR
  ocrLanguages(): Promise<string[]>;
  ocr(bytes: Uint8Array, options: Json, progress?: (done: number, total: number) => void): Promise<JobOutput>;
  appendOcrText(bytes: Uint8Array, pages: unknown): Promise<ArrayBuffer>;

  // Desk
  deskKnownFolders(): Promise<Json[]>;
  deskList(path: string): Promise<Json[]>;
  deskThumbnail(path: string, width: number): Promise<ArrayBuffer>;
  deskRename(path: string, newName: string): Promise<string>;
  deskMove(paths: string[], folder: string): Promise<string[]>;
  deskImport(paths: string[], folder: string): Promise<Json[]>;
  deskCreateFolder(parent: string, name: string): Promise<string>;
  deskTrash(paths: string[]): Promise<void>;
  deskMerge(paths: string[], target: string): Promise<Json>;
  openFolder(path: string): Promise<void>;
  revealInExplorer(path: string): Promise<void>;
  pickFolder(): Promise<string | null>;
}
