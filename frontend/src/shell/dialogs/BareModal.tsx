import { X } from "lucide-react";
import { useId, type ReactNode } from "react";
import { useLocale } from "../../i18n";
import { isComposing } from "../keyboard";
import { ModalLayer } from "./ModalLayer";

export interface BareModalProps {
  name: string;
  title: string;
  onClose: () => void;
  children?: ReactNode;
}

/** A titled modal layer that Escape closes, for dialogs that are still frames. */
export function BareModal({ name, title, onClose, children }: BareModalProps) {
  const { t } = useLocale();
  const titleId = useId();
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || isComposing(event)) return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };
  return (
    <ModalLayer name={name} labelledBy={titleId} onKey={onKey} width="w-[560px] max-w-[90vw]">
      <div className="flex items-center justify-between">
        <h2 id={titleId} className="text-sm font-bold text-ink">
          {title}
        </h2>
        <button type="button" className="icon-btn" aria-label={t("support.common.close")} onClick={onClose}>
          <X aria-hidden="true" size={16} />
        </button>
      </div>
      {children}
    </ModalLayer>
  );
}
