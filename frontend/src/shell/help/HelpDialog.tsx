import { useLocale } from "../../i18n";
import { BareModal } from "../dialogs/BareModal";

export function HelpDialog({ onClose }: { onClose: () => void }) {
  const { t } = useLocale();
  return <BareModal name="help" title={t("core.help")} onClose={onClose} />;
}
