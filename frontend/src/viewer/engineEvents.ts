import type { PluginRegistry } from "@embedpdf/core";
import type { AnnotationCapability, AnnotationEvent } from "@embedpdf/plugin-annotation";
import { DocumentStore } from "../shell";

/** Every committed annotation change makes its document unsaved. */
export function markDirtyOn(event: AnnotationEvent, store = DocumentStore): void {
  if (event.type === "loaded" || !event.committed) return;
  store.getState().update(event.documentId, { dirty: true });
}

export function wireEngineEvents(registry: PluginRegistry): () => void {
  const annotation = (
    registry.getPlugin("annotation") as unknown as { provides(): AnnotationCapability } | null
  )?.provides();
  return annotation?.onAnnotationEvent((event) => markDirtyOn(event)) ?? (() => undefined);
}
