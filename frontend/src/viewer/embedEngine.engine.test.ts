// @vitest-environment node
// The real engine in Node (PDFium in WebAssembly, the plug-in registry):
// edits made to annotations while their previous write is still under way
// must reach the exported bytes.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { PluginRegistry, createPluginRegistration } from "@embedpdf/core";
import { PdfEngine, PdfiumNative } from "@embedpdf/engines/pdfium";
import { PdfAnnotationSubtype, Task, type PdfAnnotationObject } from "@embedpdf/models";
import { init } from "@embedpdf/pdfium";
import { AnnotationPluginPackage, type AnnotationCapability } from "@embedpdf/plugin-annotation";
import { DocumentManagerPluginPackage, type DocumentManagerCapability } from "@embedpdf/plugin-document-manager";
import { InteractionManagerPluginPackage } from "@embedpdf/plugin-interaction-manager";
import { SelectionPluginPackage } from "@embedpdf/plugin-selection";
import { describe, expect, it } from "vitest";
import { makePdf } from "../../tests/e2e/make-pdf.mjs";
import { guardAnnotationCommits } from "./embedEngine";

(globalThis as { window?: unknown }).window = globalThis;

const EDITS = 30;
const WRITE_DELAY_MS = 15;
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const here = dirname(fileURLToPath(import.meta.url));
const wasm = readFileSync(join(here, "../../node_modules/@embedpdf/pdfium/dist/pdfium.wasm"));

async function newEngine() {
  const module = await init({ wasmBinary: wasm });
  return new PdfEngine(new PdfiumNative(module), { imageConverter: async () => new Blob() });
}

/** Answers every annotation write 15 ms late, as a busy worker does. */
function delayWrites(engine: PdfEngine) {
  const update = engine.updatePageAnnotation.bind(engine);
  engine.updatePageAnnotation = (...args: Parameters<PdfEngine["updatePageAnnotation"]>) => {
    const late = new Task<boolean, never>();
    update(...args).wait(
      (value) => setTimeout(() => late.resolve(value), WRITE_DELAY_MS),
      (error) => setTimeout(() => late.fail(error as never), WRITE_DELAY_MS),
    );
    return late as unknown as ReturnType<PdfEngine["updatePageAnnotation"]>;
  };
}

async function editDuringWrites(guarded: boolean): Promise<string[]> {
  const engine = await newEngine();
  const registry = new PluginRegistry(engine);
  registry.registerPluginBatch([
    createPluginRegistration(DocumentManagerPluginPackage, {}),
    createPluginRegistration(InteractionManagerPluginPackage, {}),
    createPluginRegistration(SelectionPluginPackage, {}),
    createPluginRegistration(AnnotationPluginPackage, { autoCommit: true, selectAfterCreate: false }),
  ]);
  await registry.initialize();
  await registry.pluginsReady();
  if (guarded) guardAnnotationCommits(registry.getPlugin("annotation"));
  const manager = (
    registry.getPlugin("document-manager") as unknown as { provides(): DocumentManagerCapability }
  ).provides();
  const annotations = (registry.getPlugin("annotation") as unknown as { provides(): AnnotationCapability }).provides();

  // Edits count only once the plug-in has read the document's own annotations.
  const loaded = new Promise<void>((done) =>
    annotations.onAnnotationEvent((event) => event.type === "loaded" && event.documentId === "doc" && done()),
  );
  const bytes = makePdf({ pages: 1 });
  const opened = await manager
    .openDocumentBuffer({ buffer: bytes.slice().buffer, name: "a.pdf", documentId: "doc" })
    .toPromise();
  await opened.task.toPromise();
  await loaded;
  const scope = annotations.forDocument("doc");
  const settle = async () => {
    for (let i = 0; i < 200 && scope.getState().hasPendingChanges; i++) {
      await scope.commit().toPromise();
      await sleep(5);
    }
    await sleep(4 * WRITE_DELAY_MS);
    await scope.commit().toPromise();
  };
  const ids = Array.from({ length: EDITS }, (_, i) => `sq-${i}`);
  ids.forEach((id, i) =>
    scope.createAnnotation(0, {
      id,
      type: PdfAnnotationSubtype.SQUARE,
      pageIndex: 0,
      rect: { origin: { x: 20 + (i % 6) * 90, y: 20 + Math.floor(i / 6) * 90 }, size: { width: 60, height: 60 } },
      flags: ["print"],
      color: "#ff0000",
      strokeColor: "#000000",
      strokeWidth: 1,
      opacity: 1,
      contents: "new",
    } as unknown as PdfAnnotationObject),
  );
  await settle();

  delayWrites(engine);
  scope.updateAnnotations(ids.map((id) => ({ pageIndex: 0, id, patch: { contents: "first" } })));
  // The first batch is being written now; these edits arrive during it.
  await sleep(2);
  scope.updateAnnotations(ids.map((id) => ({ pageIndex: 0, id, patch: { contents: "second" } })));
  await settle();

  const exported = await engine.saveAsCopy(manager.getDocument("doc")!).toPromise();
  const check = await newEngine();
  const doc = await check.openDocumentBuffer({ id: "check", content: exported }).toPromise();
  const found = await check.getPageAnnotations(doc, doc.pages[0]).toPromise();
  return found.filter((a) => a.type === PdfAnnotationSubtype.SQUARE).map((a) => String(a.contents ?? ""));
}

describe("annotation writes", () => {
  it("keep every edit made while a write was under way", async () => {
    const contents = await editDuringWrites(true);
    expect(contents).toHaveLength(EDITS);
    expect(contents.filter((c) => c === "second")).toHaveLength(EDITS);
  }, 60000);

  it("lose those edits in the engine as it stands, which is why the guard exists", async () => {
    const contents = await editDuringWrites(false);
    expect(contents).toHaveLength(EDITS);
    expect(contents.filter((c) => c === "second").length).toBeLessThan(EDITS);
  }, 60000);
});
