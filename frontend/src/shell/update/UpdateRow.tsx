import { RefreshCw } from "lucide-react";
import { useLocale } from "../../i18n";
import { checkForUpdate, openUpdateDialog, setUpdateAutoCheck } from "./operations";
import { UpdateStore, isBusy } from "./UpdateStore";

/** The home view's update line: nothing until the support answer is known, nothing where updating is off. */
export function UpdateRow() {
  const { t } = useLocale();
  const state = UpdateStore();
  const { support, phase, update } = state;
  if (!support) return null;
  if (!support.enabled) {
    if (support.reason !== "managed" && support.reason !== "policy") return null;
    return (
      <p data-update-row="" className="text-xs text-muted">
        {t("support.update.managed")}
      </p>
    );
  }
  return (
    <div data-update-row="" className="flex items-center gap-3 text-sm">
      {update && phase !== "checking" ? (
        <button type="button" className="btn-primary" onClick={openUpdateDialog}>
          {t("support.update.installVersion", { version: update.version })}
        </button>
      ) : (
        <button type="button" className="btn" disabled={isBusy(phase)} onClick={() => void checkForUpdate("manual")}>
          <RefreshCw aria-hidden="true" size={14} className={phase === "checking" ? "animate-spin" : undefined} />
          {t("support.update.check")}
        </button>
      )}
      <label className="flex items-center gap-1.5 text-xs text-muted">
        <input type="checkbox" checked={state.autoCheck} onChange={(e) => setUpdateAutoCheck(e.target.checked)} />
        {t("support.update.auto")}
      </label>
    </div>
  );
}
