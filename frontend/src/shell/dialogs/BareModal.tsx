import { X } from "lucide-react";
import { useId, type ReactNode } from "react";
import { useLocale } from "../../i18n";
import { useModal } from "./modalStack";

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
  const layer = useModal(name, (event) => {
    if (event.key !== "Escape" || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  });
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      data-modal=""
      data-dialog={name}
      className="fixed inset-0 flex items-center justify-center bg-black/30"
      style={{ zIndex: layer }}
    >
      <div className="w-[560px] max-w-[90vw] rounded-lg bg-white p-5 shadow-xl">
        <div className="flex items-center justify-between">
          <h2 id={titleId} className="text-sm font-bold text-ink">
            {title}
          </h2>
          <button type="button" className="icon-btn" aria-label={t("support.common.close")} onClick={onClose}>
            <X aria-hidden="true" size={16} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
