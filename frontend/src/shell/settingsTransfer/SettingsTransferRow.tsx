import { Download, Upload } from "lucide-react";
import { useState } from "react";
import { useLocale } from "../../i18n";
import { exportSettings, importSettings } from "./transfer";

/** Export and import of the preferences, for moving to another computer. */
export function SettingsTransferRow() {
  const { t } = useLocale();
  // One transfer at a time: both buttons wait while either runs.
  const [busy, setBusy] = useState(false);
  const run = (work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    void work().finally(() => setBusy(false));
  };
  return (
    <div data-settings-transfer="" className="flex flex-wrap items-center gap-2 text-xs text-muted">
      <span>{t("core.transfer")}</span>
      <button
        type="button"
        className="btn"
        title={t("core.exportTitle")}
        disabled={busy}
        onClick={() => run(exportSettings)}
      >
        <Download aria-hidden="true" size={14} />
        {t("core.exportButton")}
      </button>
      <button
        type="button"
        className="btn"
        title={t("core.importFileTitle")}
        disabled={busy}
        onClick={() => run(importSettings)}
      >
        <Upload aria-hidden="true" size={14} />
        {t("core.importButton")}
      </button>
    </div>
  );
}
