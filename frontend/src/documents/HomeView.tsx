import { FolderOpen } from "lucide-react";
import { LanguageSelector, useLocale } from "../i18n";
import { platformKeyLabel } from "../shell/backend";
import { SettingsTransferRow } from "../shell/settingsTransfer";
import { UpdateRow } from "../shell/update";

export interface HomeViewProps {
  onOpenPaths: (paths: string[]) => void;
  onPick: () => void;
}

// The open button and the language; recent files and the drop area come with the document lifecycle.
export function HomeView({ onPick }: HomeViewProps) {
  const { t } = useLocale();
  return (
    <div data-view="home" className="flex h-full flex-col items-center overflow-auto p-10">
      <div className="flex w-full max-w-xl flex-col gap-4">
        <h1 className="text-lg font-bold text-ink">{t("core.openPdf")}</h1>
        <p className="text-sm text-muted">{t("core.homeLead")}</p>
        <UpdateRow />
        <SettingsTransferRow />
        <button type="button" className="btn-primary self-start" onClick={onPick}>
          <FolderOpen aria-hidden="true" size={16} />
          {t("core.openPdf")}
        </button>
        <p className="text-xs text-faint">{platformKeyLabel(t("core.dropHint"))}</p>
        <LanguageSelector />
      </div>
    </div>
  );
}
