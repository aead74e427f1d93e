import { createPluginRegistration, type PluginBatchRegistrations } from "@embedpdf/core";
import { AnnotationPluginPackage } from "@embedpdf/plugin-annotation/react";
import { BookmarkPluginPackage } from "@embedpdf/plugin-bookmark/react";
import { DocumentManagerPluginPackage } from "@embedpdf/plugin-document-manager/react";
import { ExportPluginPackage } from "@embedpdf/plugin-export/react";
import { HistoryPluginPackage } from "@embedpdf/plugin-history/react";
import { InteractionManagerPluginPackage } from "@embedpdf/plugin-interaction-manager/react";
import { PanPluginPackage } from "@embedpdf/plugin-pan/react";
import { PrintPluginPackage } from "@embedpdf/plugin-print/react";
import { RedactionPluginPackage } from "@embedpdf/plugin-redaction/react";
import { RenderPluginPackage } from "@embedpdf/plugin-render/react";
import { RotatePluginPackage } from "@embedpdf/plugin-rotate/react";
import { ScrollPluginPackage, ScrollStrategy } from "@embedpdf/plugin-scroll/react";
import { SearchPluginPackage } from "@embedpdf/plugin-search/react";
import { SelectionPluginPackage } from "@embedpdf/plugin-selection/react";
import { SignatureMode, SignaturePluginPackage } from "@embedpdf/plugin-signature/react";
import { SpreadMode, SpreadPluginPackage } from "@embedpdf/plugin-spread/react";
import { ThumbnailPluginPackage } from "@embedpdf/plugin-thumbnail/react";
import { TilingPluginPackage } from "@embedpdf/plugin-tiling/react";
import { ViewportPluginPackage } from "@embedpdf/plugin-viewport/react";
import { ZoomMode, ZoomPluginPackage } from "@embedpdf/plugin-zoom/react";

// Where the engine's files live in the front end's own assets. Both URLs are
// absolute: the engine runs in a blob: worker, where a relative URL fails
// without an error and the view would wait for ever.
export const WASM_PATH = "/pdf-engine/pdfium.wasm";
export const FONT_DIR = "/pdf-engine/fonts/";

export function engineUrls(base: string = location.href) {
  const wasmUrl = new URL(WASM_PATH, base).href;
  const font = (file: string) => new URL(FONT_DIR + file, base).href;
  // Shift-JIS is the engine's charset 128. Our own Noto Sans JP only: the
  // engine's default fallback fetches fonts from a CDN.
  const japanese = [
    { url: font("NotoSansJP-Regular.otf"), weight: 400 },
    { url: font("NotoSansJP-Bold.otf"), weight: 700 },
  ];
  return { wasmUrl, fontFallback: { fonts: { 128: japanese }, defaultFont: japanese } };
}

export const MAX_DOCUMENTS = 20;
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 16;

/**
 * The window's plug-ins in the order they are configured. Every setting we
 * rely on is given even where it looks like the engine's default: its
 * defaults differ from ours (selection after create, pan on touch screens,
 * zoom range, gaps).
 */
export function enginePlugins(userName: string): PluginBatchRegistrations {
  return [
    createPluginRegistration(DocumentManagerPluginPackage, { maxDocuments: MAX_DOCUMENTS }),
    createPluginRegistration(ViewportPluginPackage, { viewportGap: 16 }),
    createPluginRegistration(ScrollPluginPackage, { defaultStrategy: ScrollStrategy.Vertical, defaultPageGap: 12 }),
    createPluginRegistration(RenderPluginPackage, { withForms: true, withAnnotations: false }),
    createPluginRegistration(TilingPluginPackage, { tileSize: 768, overlapPx: 2.5, extraRings: 0 }),
    createPluginRegistration(InteractionManagerPluginPackage, {}),
    createPluginRegistration(ZoomPluginPackage, {
      defaultZoomLevel: ZoomMode.FitPage,
      minZoom: MIN_ZOOM,
      maxZoom: MAX_ZOOM,
    }),
    createPluginRegistration(RotatePluginPackage, {}),
    createPluginRegistration(SpreadPluginPackage, { defaultSpreadMode: SpreadMode.None }),
    createPluginRegistration(PanPluginPackage, { defaultMode: "never" }),
    createPluginRegistration(SelectionPluginPackage, {}),
    createPluginRegistration(SearchPluginPackage, {}),
    createPluginRegistration(ThumbnailPluginPackage, { width: 132, gap: 12, labelHeight: 18, paddingY: 8 }),
    createPluginRegistration(HistoryPluginPackage, {}),
    createPluginRegistration(AnnotationPluginPackage, {
      annotationAuthor: userName || "Sorrelwick",
      autoCommit: true,
      selectAfterCreate: false,
      deactivateToolAfterCreate: false,
      editAfterCreate: false,
    }),
    createPluginRegistration(SignaturePluginPackage, {
      mode: SignatureMode.SignatureOnly,
      defaultSize: { width: 150, height: 50 },
    }),
    createPluginRegistration(RedactionPluginPackage, { drawBlackBoxes: true }),
    createPluginRegistration(BookmarkPluginPackage, {}),
    createPluginRegistration(ExportPluginPackage, { defaultFileName: "document.pdf" }),
    createPluginRegistration(PrintPluginPackage, {}),
  ];
}
