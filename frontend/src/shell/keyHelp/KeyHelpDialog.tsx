import { Keyboard } from "lucide-react";
import { useId, useState } from "react";
import { useLocale } from "../../i18n";
import { CloseButton } from "../dialogs/CloseButton";
import { ModalLayer } from "../dialogs/ModalLayer";
import { isComposing } from "../keyboard";
import { isCapturingShortcut } from "./capture";
import { KeyHelpList } from "./KeyHelpList";
import { ShortcutEditor } from "./ShortcutEditor";

export const KEY_HELP_MODAL = "keyHelp";

/**
 * The keys and mouse actions, and the shortcut editor on its second page.
 * Escape reaches it only when it is the top layer (a question above it takes
 * its own); F1 is the window's, which opens the dialog and closes it from the top.
 */
export function KeyHelpDialog({ onClose }: { onClose: () => void }) {
  const { t } = useLocale();
  const titleId = useId();
  const [editing, setEditing] = useState(false);

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || isComposing(event) || isCapturingShortcut()) return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };

  return (
    <ModalLayer
      name={KEY_HELP_MODAL}
      labelledBy={titleId}
      onKey={onKey}
      onOutsideClick={onClose}
      width="flex w-[760px] max-w-[94vw] max-h-[86vh] flex-col"
    >
      <div className="flex shrink-0 items-center gap-2 pb-3">
        <h2 id={titleId} className="flex-1 text-sm font-bold text-ink">
          {editing ? t("shortcuts.customize") : t("support.keys.title")}
        </h2>
        <button type="button" className="btn" onClick={() => setEditing((e) => !e)}>
          <Keyboard aria-hidden="true" size={14} />
          {editing ? t("shortcuts.backToList") : t("shortcuts.customize")}
        </button>
        <CloseButton label={t("support.common.closeEsc")} onClose={onClose} />
      </div>
      <div className="min-h-0 overflow-y-auto">{editing ? <ShortcutEditor /> : <KeyHelpList />}</div>
    </ModalLayer>
  );
}
