import { FileQuestion, FileText, FolderOpen, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { formatDateTime, LanguageSelector, useLocale } from "../i18n";
import { backend, platformKeyLabel, type BackendAdapter } from "../shell/backend";
import { SettingsTransferRow } from "../shell/settingsTransfer";
import { UpdateRow } from "../shell/update";
import { useAppVersion } from "../shell";

export interface HomeViewProps {
  onOpenPaths: (paths: string[]) => void;
  onPick: () => void;
  adapter?: BackendAdapter;
}

export interface RecentFile {
  filePath: string;
  name: string;
  pageCount: number | null;
  openedAt: string;
  exists: boolean;
}

const OPENED_AT: Intl.DateTimeFormatOptions = { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" };

export function HomeView({ onOpenPaths, onPick, adapter = backend }: HomeViewProps) {
  const { t } = useLocale();
  const [recent, setRecent] = useState<RecentFile[]>([]);
  const [loading, setLoading] = useState(true);
  const version = useAppVersion(adapter);
  const desktop = adapter.kind === "desktop";

  const loadRecent = useCallback(async () => {
    setLoading(true);
    try {
      const list = await adapter.listRecent();
      setRecent(Array.isArray(list) ? (list as unknown as RecentFile[]) : []);
    } catch {
      setRecent([]);
    } finally {
      setLoading(false);
    }
  }, [adapter]);

  useEffect(() => {
    void loadRecent();
  }, [loadRecent]);

  const remove = async (path: string) => {
    try {
      await adapter.removeRecent(path);
    } catch {
      return;
    }
    await loadRecent();
  };

  return (
    <div data-view="home" className="flex h-full flex-col items-center overflow-auto p-10">
      <div className="flex w-full max-w-xl flex-col gap-4">
        <div className="flex items-center gap-3">
          <img src="/sorrelwick-icon.png" alt="" width={40} height={40} />
          <h1 className="text-lg font-bold text-ink">Sorrelwick</h1>
          {version && <span className="text-xs text-muted">{t("core.versionCommercial", { version })}</span>}
        </div>
        <p className="text-sm text-muted">{t("core.homeLead")}</p>
        <UpdateRow />
        <SettingsTransferRow />
        <LanguageSelector />
        <button
          type="button"
          data-open-target
          className="flex w-full flex-col items-center gap-2 rounded-lg border-2 border-dashed border-line p-8 text-ink hover:bg-tab-bg"
          onClick={onPick}
        >
          <FolderOpen aria-hidden="true" size={28} />
          <span className="text-sm font-bold">{t("core.openPdf")}</span>
          <span className="text-xs text-faint">{platformKeyLabel(t("core.dropHint"))}</span>
        </button>
        <div className="flex items-center gap-2">
          <h2 className="text-sm font-bold text-ink">{t("core.recent")}</h2>
          {desktop && (
            <button
              type="button"
              className="icon-btn"
              title={t("core.reload")}
              aria-label={t("core.reload")}
              onClick={() => void loadRecent()}
            >
              <RefreshCw aria-hidden="true" size={14} />
            </button>
          )}
        </div>
        {!desktop && <p className="text-xs text-muted">{t("core.browserHistory")}</p>}
        {desktop && !loading && recent.length === 0 && <p className="text-xs text-muted">{t("core.noneYet")}</p>}
        {desktop && (
          <ul className="flex flex-col gap-1">
            {recent.map((entry) => (
              <li key={entry.filePath} data-recent={entry.filePath} className="group flex items-center gap-1">
                <button
                  type="button"
                  disabled={!entry.exists}
                  title={entry.filePath}
                  className="flex min-w-0 flex-1 items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-tab-bg disabled:opacity-50"
                  onClick={() => onOpenPaths([entry.filePath])}
                >
                  {entry.exists ? (
                    <FileText aria-hidden="true" size={16} />
                  ) : (
                    <FileQuestion aria-hidden="true" size={16} />
                  )}
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm text-ink">{entry.name}</span>
                    <span className="block truncate text-xs text-faint">
                      {entry.exists ? entry.filePath : t("core.notFoundPath", { path: entry.filePath })}
                    </span>
                  </span>
                  <span className="shrink-0 text-xs text-muted">
                    {entry.pageCount ? t("core.pagesDate", { count: entry.pageCount }) : ""}
                    {formatDateTime(entry.openedAt, OPENED_AT)}
                  </span>
                </button>
                <button
                  type="button"
                  className="icon-btn invisible group-hover:visible"
                  title={t("core.removeRecent")}
                  aria-label={t("core.removeRecent")}
                  onClick={() => void remove(entry.filePath)}
                >
                  <X aria-hidden="true" size={14} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
