import { useCapability } from "@embedpdf/core/react";
import { LockModeType, useAnnotation } from "@embedpdf/plugin-annotation/react";
import { useZoom } from "@embedpdf/plugin-zoom/react";
import { useViewportCapability } from "@embedpdf/plugin-viewport/react";
import { History, PanelLeft, Save, SaveAll } from "lucide-react";
import { useEffect, useState } from "react";
import { documentEngine } from "../documents";
import { DocumentModes, type DocumentMode } from "../documents";
import { useDocumentActions } from "../documents";
import { VersionPanel } from "../documents";
import { useLocale } from "../i18n";
import { DocumentStore } from "../shell";
import { isModalOpen } from "../shell";
import { PageCanvas } from "./PageCanvas";
import { reapplyZoomWhenSized, viewerCommandForKey } from "./viewState";

export interface ViewerShellProps {
  documentId: string;
  userName: string;
  active: boolean;
}

export function ViewerShell({ documentId, active }: ViewerShellProps) {
  const { t } = useLocale();
  const actions = useDocumentActions();
  // Mode switches arrive with the main toolbar (changeMode in viewState).
  const [mode] = useState<DocumentMode>(() => DocumentModes.get(documentId));
  const [sideOpen, setSideOpen] = useState(true);
  const revision = DocumentStore((s) => s.docs.find((d) => d.id === documentId)?.renderRevision ?? 0);
  const annotation = useAnnotation(documentId).provides;
  const zoom = useZoom(documentId).provides;
  const viewport = useViewportCapability().provides;
  useCapability("document-manager");

  // Every annotation stays editable.
  useEffect(() => {
    annotation?.setLocked({ type: LockModeType.None });
  }, [annotation]);

  useEffect(() => {
    if (!active) return;
    documentEngine()?.show(documentId);
    if (revision === 0 || !zoom) return;
    return reapplyZoomWhenSized(
      () => {
        const metrics = viewport?.forDocument(documentId).getMetrics();
        return metrics ? { width: metrics.clientWidth, height: metrics.clientHeight } : null;
      },
      () => zoom.requestZoom(zoom.getState().zoomLevel),
    );
  }, [active, revision, zoom, viewport, documentId]);

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      // Not defaultPrevented: the window's own handler already stopped the web view's Ctrl+W.
      if (isModalOpen() || event.isComposing) return;
      const command = viewerCommandForKey(event);
      if (!command) return;
      event.preventDefault();
      if (command === "save") void actions.save(documentId);
      else if (command === "saveAs") void actions.saveAs(documentId);
      else void actions.close(documentId);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, actions, documentId]);

  return (
    <div data-mode={mode} className="flex h-full min-h-0 flex-col">
      <div data-toolbar="main" className="flex h-9 shrink-0 items-center gap-1 border-b border-line bg-white px-2">
        <button
          type="button"
          className="icon-btn"
          title={t("support.keys.sidebar")}
          aria-label={t("support.keys.sidebar")}
          aria-pressed={sideOpen}
          onClick={() => setSideOpen((open) => !open)}
        >
          <PanelLeft aria-hidden="true" size={16} />
        </button>
        <button
          type="button"
          className="tool-btn"
          data-action="save"
          title={t("support.keys.save")}
          onClick={() => void actions.save(documentId)}
        >
          <Save aria-hidden="true" size={16} />
          {t("support.keys.save")}
        </button>
        <button
          type="button"
          className="tool-btn"
          data-action="saveAs"
          title={t("support.keys.saveAs")}
          onClick={() => void actions.saveAs(documentId)}
        >
          <SaveAll aria-hidden="true" size={16} />
          {t("support.keys.saveAs")}
        </button>
      </div>
      <div data-toolbar="annotation" hidden={mode !== "annotate"} />
      <div className="flex min-h-0 flex-1">
        {sideOpen && (
          <aside data-side-panel className="flex w-64 shrink-0 flex-col overflow-auto border-r border-line bg-white">
            <div role="tablist" className="flex border-b border-line">
              <button
                type="button"
                role="tab"
                aria-selected="true"
                className="flex items-center gap-1 px-3 py-1.5 text-xs font-bold text-ink"
              >
                <History aria-hidden="true" size={14} />
                {t("viewer.saveHistory")}
              </button>
            </div>
            <VersionPanel
              documentId={documentId}
              onRestored={(bytes) => actions.reloadWith(documentId, bytes, { dirty: false })}
            />
          </aside>
        )}
        <PageCanvas documentId={documentId} />
      </div>
    </div>
  );
}
