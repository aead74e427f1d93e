import { useLocale } from "../../i18n";
import { BareModal } from "../dialogs/BareModal";
import { BugReportStore } from "./BugReportStore";

export function BugReportDialog() {
  const { t } = useLocale();
  const open = BugReportStore((s) => s.open);
  if (!open) return null;
  return <BareModal name="bugReport" title={t("core.reportBug")} onClose={() => BugReportStore.getState().hide()} />;
}
