import { X } from "lucide-react";

/** A dialog header's close cross; the label is its tooltip and its name. */
export function CloseButton({
  label,
  onClose,
  className = "",
}: {
  label: string;
  onClose: () => void;
  className?: string;
}) {
  return (
    <button type="button" className={`icon-btn ${className}`.trim()} title={label} aria-label={label} onClick={onClose}>
      <X aria-hidden="true" size={16} />
    </button>
  );
}
