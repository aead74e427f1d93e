import { useLocale } from "../../i18n";
import { BareModal } from "../dialogs/BareModal";

export const KEY_HELP_MODAL = "keyHelp";

export function KeyHelpDialog({ onClose }: { onClose: () => void }) {
  const { t } = useLocale();
  return <BareModal name={KEY_HELP_MODAL} title={t("core.shortcutHelp")} onClose={onClose} />;
}
