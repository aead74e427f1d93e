import type { ReactNode } from "react";
import { useModal, type ModalKeyHandler } from "./modalStack";

export interface ModalLayerProps {
  name: string;
  labelledBy: string;
  onKey: ModalKeyHandler;
  /** The panel's width classes. */
  width: string;
  /** Called on a click on the dimmed layer outside the panel. */
  onOutsideClick?: () => void;
  children: ReactNode;
}

/**
 * A modal layer on the stack: dims the window, centres its panel, and is
 * marked `data-modal` so window-wide keys know a modal is open.
 */
export function ModalLayer({ name, labelledBy, onKey, width, onOutsideClick, children }: ModalLayerProps) {
  const layer = useModal(name, onKey);
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      data-modal=""
      data-dialog={name}
      className="fixed inset-0 flex items-center justify-center bg-black/30"
      style={{ zIndex: layer }}
      onClick={onOutsideClick && ((event) => event.target === event.currentTarget && onOutsideClick())}
    >
      <div className={`${width} rounded-lg bg-white p-5 shadow-xl`}>{children}</div>
    </div>
  );
}
