import type { PluginRegistry } from "@embedpdf/core";
import { PdfAnnotationBorderStyle, PdfAnnotationSubtype, uuidV4 } from "@embedpdf/models";
import type { AnnotationCapability } from "@embedpdf/plugin-annotation";
import { channel } from "../shell";

declare global {
  interface Window {
    __swViewer?: { addSquare(documentId: string, pageIndex?: number): string };
  }
}

/**
 * For the real-app tests only (a window started with --automation): adds a
 * square to a page through the engine, the way a drawing tool would.
 */
export function exposeViewerForAutomation(registry: PluginRegistry): void {
  if (!channel()?.automation) return;
  const annotation = (registry.getPlugin("annotation") as unknown as { provides(): AnnotationCapability }).provides();
  window.__swViewer = {
    addSquare(documentId, pageIndex = 0) {
      const id = uuidV4();
      annotation.forDocument(documentId).createAnnotation(pageIndex, {
        id,
        type: PdfAnnotationSubtype.SQUARE,
        pageIndex,
        rect: { origin: { x: 100, y: 100 }, size: { width: 120, height: 80 } },
        flags: ["print"],
        color: "transparent",
        opacity: 1,
        strokeWidth: 2,
        strokeColor: "#e00000",
        strokeStyle: PdfAnnotationBorderStyle.SOLID,
        created: new Date(),
        modified: new Date(),
      });
      return id;
    },
  };
}
