import type { ReactNode } from "react";

export interface FixedTabProps {
  active: boolean;
  onClick: () => void;
  title: string;
  children: ReactNode;
  onClose?: () => void;
}

/** A tab of the strip that is always there (the desk, opening). */
export function FixedTab({ active, onClick, title, children, onClose }: FixedTabProps) {
  return (
    <div
      role="tab"
      aria-selected={active}
      className={
        "flex h-8 shrink-0 items-center gap-1.5 rounded-t-md px-3 text-xs " +
        (active ? "bg-white font-semibold text-ink" : "text-muted hover:bg-black/5")
      }
    >
      <button type="button" title={title} className="flex items-center gap-1.5" onClick={onClick}>
        {children}
      </button>
      {onClose && (
        <button type="button" className="text-muted hover:text-ink" onClick={onClose}>
          ×
        </button>
      )}
    </div>
  );
}
