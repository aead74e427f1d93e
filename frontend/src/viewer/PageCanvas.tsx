import { GlobalPointerProvider, PagePointerProvider } from "@embedpdf/plugin-interaction-manager/react";
import { AnnotationLayer } from "@embedpdf/plugin-annotation/react";
import { RenderLayer } from "@embedpdf/plugin-render/react";
import { Scroller } from "@embedpdf/plugin-scroll/react";
import { TilingLayer } from "@embedpdf/plugin-tiling/react";
import { Viewport } from "@embedpdf/plugin-viewport/react";
import { ZoomGestureWrapper } from "@embedpdf/plugin-zoom/react";
import type { DragEvent } from "react";

const stopDrag = (event: DragEvent) => event.preventDefault();

/** The pages of one document, laid out vertically; each page is marked for the features that find it. */
export function PageCanvas({ documentId }: { documentId: string }) {
  return (
    <div className="relative min-w-0 flex-1">
      <GlobalPointerProvider documentId={documentId} style={{ position: "absolute", inset: 0 }}>
        <Viewport documentId={documentId} style={{ position: "absolute", inset: 0, backgroundColor: "#d9ddd8" }}>
          {/* Pinch zoom stays; the engine's wheel zoom gives way to our Ctrl+wheel steps. */}
          <ZoomGestureWrapper documentId={documentId} enablePinch enableWheel={false}>
            <Scroller
              documentId={documentId}
              renderPage={({ pageIndex, width, height }) => (
                <div
                  className="sw-page"
                  data-sw-document-id={documentId}
                  data-page-index={pageIndex}
                  draggable={false}
                  onDragStart={stopDrag}
                  style={{
                    width,
                    height,
                    position: "relative",
                    background: "#fff",
                    boxShadow: "0 1px 4px rgba(0,0,0,.18)",
                    userSelect: "none",
                  }}
                >
                  <PagePointerProvider
                    documentId={documentId}
                    pageIndex={pageIndex}
                    style={{ position: "absolute", inset: 0 }}
                  >
                    <RenderLayer
                      documentId={documentId}
                      pageIndex={pageIndex}
                      scale={1}
                      style={{ pointerEvents: "none" }}
                      draggable={false}
                    />
                    <TilingLayer documentId={documentId} pageIndex={pageIndex} style={{ pointerEvents: "none" }} />
                    <AnnotationLayer documentId={documentId} pageIndex={pageIndex} />
                  </PagePointerProvider>
                </div>
              )}
            />
          </ZoomGestureWrapper>
        </Viewport>
      </GlobalPointerProvider>
    </div>
  );
}
