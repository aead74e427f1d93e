import type { DocumentActions } from "../documents";
import { useLocale } from "../i18n";
import { DocumentStore, type OpenDocument, type ViewTarget } from "../shell";

export interface TabBarProps {
  docs: OpenDocument[];
  view: ViewTarget;
  actions: DocumentActions;
}

// One button per document until tabs can be dragged and torn off.
export function TabBar({ docs, view, actions }: TabBarProps) {
  const { t } = useLocale();
  return (
    <div role="tablist" className="flex min-w-0 flex-1 items-end gap-0.5 overflow-hidden">
      {docs.map((doc) => {
        const active = view.kind === "doc" && view.id === doc.id;
        return (
          <div
            key={doc.id}
            role="tab"
            aria-selected={active}
            data-doc-tab={doc.id}
            className={
              "flex h-8 min-w-0 max-w-[220px] items-center gap-1 rounded-t-md px-3 text-xs " +
              (active ? "bg-white font-semibold text-ink" : "text-muted hover:bg-black/5")
            }
          >
            <button
              type="button"
              className="min-w-0 truncate"
              title={doc.path ?? doc.name}
              onClick={() => DocumentStore.getState().show({ kind: "doc", id: doc.id })}
            >
              {doc.dirty ? "● " : ""}
              {doc.name}
            </button>
            <button
              type="button"
              aria-label={t("windows.tab.close")}
              title={t("windows.tab.close")}
              className="text-muted hover:text-ink"
              onClick={() => void actions.close(doc.id)}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
