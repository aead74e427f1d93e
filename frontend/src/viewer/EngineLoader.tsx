import { EmbedPDF } from "@embedpdf/core/react";
import type { PluginRegistry } from "@embedpdf/core";
import { usePdfiumEngine } from "@embedpdf/engines/react";
import type { PdfEngine } from "@embedpdf/models";
import { useEffect, useMemo, useState } from "react";
import { setDocumentEngine } from "../documents";
import { useLocale } from "../i18n";
import { MainApp } from "../shell";
import { ErrorScreen, LoadingScreen } from "../shell";
import { exposeViewerForAutomation } from "./automation";
import { createEmbedEngine, guardAnnotationCommits } from "./embedEngine";
import { enginePlugins, engineUrls } from "./engineConfig";
import { wireEngineEvents } from "./engineEvents";

export interface EngineLoaderProps {
  userName: string;
}

/** How long the engine may take to answer its first call before the start counts as failed. */
export const ENGINE_READY_MS = 20_000;

/**
 * The worker never reports a WebAssembly module that failed to load: calls
 * just wait for ever. A small call answered in time proves the engine ready.
 */
export function probeEngine(engine: PdfEngine, ms = ENGINE_READY_MS): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no answer after ${ms / 1000} s`)), ms);
    engine
      .createDocument("sw-engine-probe")
      .toPromise()
      .then(
        (doc) => {
          clearTimeout(timer);
          engine
            .closeDocument(doc)
            .toPromise()
            .catch(() => undefined);
          resolve();
        },
        (error: unknown) => {
          clearTimeout(timer);
          reject(error);
        },
      );
  });
}

function reasonOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object") {
    const reason =
      (error as { reason?: { message?: unknown }; message?: unknown }).reason?.message ??
      (error as { message?: unknown }).message;
    if (typeof reason === "string") return reason;
  }
  return String(error);
}

export function EngineLoader({ userName }: EngineLoaderProps) {
  const { t } = useLocale();
  const urls = useMemo(() => engineUrls(), []);
  const { engine, error } = usePdfiumEngine({ worker: true, wasmUrl: urls.wasmUrl, fontFallback: urls.fontFallback });
  const [probe, setProbe] = useState<"waiting" | "ready" | { failed: string }>("waiting");
  // The main layout opens the waiting files at once: it waits for the bound engine.
  const [bound, setBound] = useState(false);
  const plugins = useMemo(() => enginePlugins(userName), [userName]);

  useEffect(() => {
    if (!engine) return;
    let live = true;
    probeEngine(engine).then(
      () => live && setProbe("ready"),
      (failure) => live && setProbe({ failed: reasonOf(failure) }),
    );
    return () => {
      live = false;
    };
  }, [engine]);

  useEffect(() => () => setDocumentEngine(null), []);

  const failure = error ? reasonOf(error) : typeof probe === "object" ? probe.failed : null;
  if (failure !== null) return <ErrorScreen message={t("core.engineError", { error: failure })} />;
  if (!engine || probe !== "ready") return <LoadingScreen />;

  const initialized = async (registry: PluginRegistry) => {
    guardAnnotationCommits(registry.getPlugin("annotation"));
    wireEngineEvents(registry);
    setDocumentEngine(createEmbedEngine(registry));
    exposeViewerForAutomation(registry);
    setBound(true);
  };

  return (
    <EmbedPDF engine={engine} plugins={plugins} onInitialized={initialized}>
      {({ pluginsReady }) => (pluginsReady && bound ? <MainApp userName={userName} /> : <LoadingScreen />)}
    </EmbedPDF>
  );
}
