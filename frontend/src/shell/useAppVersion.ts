import { useEffect, useState } from "react";
import { backend, type BackendAdapter } from "./backend";

/** The version `health` reports, null until it answers or when it fails. */
export function useAppVersion(adapter: BackendAdapter = backend): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    adapter.health().then(
      (health) => live && typeof health?.version === "string" && setVersion(health.version),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [adapter]);
  return version;
}
