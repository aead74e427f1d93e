import type { TextParams } from "../i18n";

export const ENGINE_PATH = "pdf-engine/pdfium.wasm";

export interface EngineProblem {
  key: "core.engineMissing" | "core.engineLoad";
  params: TextParams;
}

/**
 * Asks for the engine's WebAssembly file. The app's asset scheme answers an
 * unknown path with the page itself (200, text/html), so a success counts
 * only when it is WebAssembly.
 */
export async function checkEngine(fetcher: typeof fetch = fetch): Promise<EngineProblem | null> {
  let response: Response;
  try {
    response = await fetcher(ENGINE_PATH, { method: "HEAD" });
  } catch (error) {
    return { key: "core.engineLoad", params: { error: error instanceof Error ? error.message : String(error) } };
  }
  if (!response.ok) return { key: "core.engineMissing", params: { status: response.status } };
  const type = (response.headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase();
  if (type !== "application/wasm") return { key: "core.engineMissing", params: { status: type } };
  return null;
}
