import { FolderOpen, RotateCcw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { formatDateTime, formatNumber, translate, useLocale } from "../i18n";
import { backend, type BackendAdapter, type FileSnapshot, type Json } from "../shell/backend";
import { confirmDialog, showToast } from "../shell/dialogs";
import { DocumentStore, findDocument, type DocumentStoreApi } from "../shell";
import { errorText } from "./useDocumentActions";

export interface FileVersion {
  id: string;
  filePath: string;
  versionPath: string;
  sha256: string;
  size: number;
  reason: string;
  createdAt: string;
}

export interface VersionPanelProps {
  documentId: string;
  onRestored: (bytes: ArrayBuffer) => Promise<void>;
  adapter?: BackendAdapter;
  store?: DocumentStoreApi;
}

const REASON_KEYS: Record<string, string> = {
  before_save: "viewer.beforeSave",
  before_restore: "viewer.beforeRestore",
};

export function reasonLabel(reason: string): string {
  const key = REASON_KEYS[reason];
  return key ? translate(key) : reason;
}

export function sizeLabel(bytes: number): string {
  return `${formatNumber(bytes / 1024, { maximumFractionDigits: 0 })} KB`;
}

/** Restores a version over the file; the steps run in this order so that a failure leaves both as they were. */
export async function restoreVersion(
  documentId: string,
  version: FileVersion,
  onRestored: (bytes: ArrayBuffer) => Promise<void>,
  adapter: BackendAdapter = backend,
  store: DocumentStoreApi = DocumentStore,
): Promise<boolean> {
  if (findDocument(documentId, store)?.dirty) {
    showToast(translate("viewer.saveBeforeRestore"), "error");
    return false;
  }
  const date = formatDateTime(version.createdAt);
  const confirmed = await confirmDialog(
    translate("viewer.restoreConfirm"),
    translate("viewer.restoreWarning", { date }),
    translate("viewer.restore"),
  );
  if (!confirmed) return false;
  try {
    // The stored copy is read first: a version that cannot be read is never written over the file.
    const bytes = await adapter.readVersion(version.id);
    const result = await adapter.restoreVersion(version.id);
    store.getState().update(documentId, { snapshot: result.snapshot as FileSnapshot, dirty: false });
    await onRestored(bytes);
    showToast(translate("viewer.versionRestored"), "success");
    return true;
  } catch (error) {
    showToast(translate("viewer.restoreErrorDetail", { error: errorText(error) }), "error");
    return false;
  }
}

export function VersionPanel({ documentId, onRestored, adapter = backend, store = DocumentStore }: VersionPanelProps) {
  const { t } = useLocale();
  const path = store((s) => s.docs.find((d) => d.id === documentId)?.path ?? null);
  const modified = store((s) => {
    const stamp = s.docs.find((d) => d.id === documentId)?.snapshot?.stamp as Json | undefined;
    return stamp?.modifiedMs ?? null;
  });
  const [versions, setVersions] = useState<FileVersion[] | null>(null);

  const load = useCallback(async () => {
    if (!path || adapter.kind !== "desktop") {
      setVersions([]);
      return;
    }
    try {
      setVersions((await adapter.listVersions(path)) as unknown as FileVersion[]);
    } catch {
      setVersions([]);
    }
  }, [adapter, path]);

  useEffect(() => {
    void load();
  }, [load, modified]);

  if (adapter.kind !== "desktop") return <p className="p-3 text-xs text-muted">{t("viewer.historyDesktopOnly")}</p>;
  if (!path) return <p className="p-3 text-xs text-muted">{t("viewer.notSavedYet")}</p>;

  const restore = async (version: FileVersion) => {
    if (await restoreVersion(documentId, version, onRestored, adapter, store)) await load();
  };
  const remove = async (version: FileVersion) => {
    const confirmed = await confirmDialog(
      t("viewer.deleteHistoryConfirm"),
      t("viewer.deleteHistoryWarning", {
        date: formatDateTime(version.createdAt),
        reason: reasonLabel(version.reason),
      }),
      t("viewer.deleteAction"),
    );
    if (!confirmed) return;
    try {
      await adapter.deleteVersion(version.id);
      await load();
    } catch (error) {
      showToast(t("viewer.deleteErrorDetail", { error: errorText(error) }), "error");
    }
  };

  return (
    <div data-panel="history" className="flex flex-col gap-2 p-3 text-xs">
      <p className="text-muted">{t("viewer.historyHint")}</p>
      {versions !== null && versions.length === 0 && <p className="text-faint">{t("viewer.noHistory")}</p>}
      <ul className="flex flex-col gap-1">
        {(versions ?? []).map((version) => (
          <li
            key={version.id}
            data-version={version.id}
            className="group flex items-center gap-2 rounded px-2 py-1 hover:bg-tab-bg"
          >
            <div className="min-w-0 flex-1">
              <div className="text-ink">{formatDateTime(version.createdAt)}</div>
              <div className="text-muted">
                {reasonLabel(version.reason)} · {sizeLabel(version.size)}
              </div>
            </div>
            <button
              type="button"
              className="icon-btn invisible group-hover:visible"
              title={t("viewer.restoreTooltip")}
              aria-label={t("viewer.restoreTooltip")}
              onClick={() => void restore(version)}
            >
              <RotateCcw aria-hidden="true" size={14} />
            </button>
            <button
              type="button"
              className="icon-btn invisible text-danger group-hover:visible"
              title={t("viewer.deleteHistory")}
              aria-label={t("viewer.deleteHistory")}
              onClick={() => void remove(version)}
            >
              <Trash2 aria-hidden="true" size={14} />
            </button>
          </li>
        ))}
      </ul>
      <button
        type="button"
        className="tool-btn self-start"
        onClick={() => adapter.revealInExplorer(path).catch((e) => showToast(errorText(e), "error"))}
      >
        <FolderOpen aria-hidden="true" size={14} />
        {t("viewer.revealFile")}
      </button>
    </div>
  );
}
