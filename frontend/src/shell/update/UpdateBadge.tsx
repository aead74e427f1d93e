import { ArrowUpCircle } from "lucide-react";
import { useLocale } from "../../i18n";
import { openUpdateDialog } from "./operations";
import { UpdateStore } from "./UpdateStore";

/** The tab strip's notice of a waiting update. */
export function UpdateBadge() {
  const { t } = useLocale();
  const version = UpdateStore((s) =>
    s.update && s.phase !== "idle" && s.phase !== "checking" ? s.update.version : null,
  );
  if (version === null) return null;
  return (
    <button
      type="button"
      className="tool-btn text-brand"
      data-update-badge=""
      title={t("support.update.availableTitle", { version })}
      onClick={openUpdateDialog}
    >
      <ArrowUpCircle aria-hidden="true" size={16} />
      {t("support.update.open")}
    </button>
  );
}
