import { invoke } from "../bridge";
import type { CommandCall, PluginName, RawCommandName } from "./commands";
import { toCommandError } from "./CommandError";

/** Calls a command with JSON arguments; a rejection arrives as a CommandError. */
export async function invokeCommand<T>(
  ...[name, args = {}]: CommandCall | [name: PluginName, args?: Record<string, unknown>]
): Promise<T> {
  try {
    return await invoke<T>(name, args);
  } catch (error) {
    throw toCommandError(error);
  }
}

// encodeURIComponent leaves exactly A–Z a–z 0–9 - _ . ! ~ * ' ( ) alone and
// writes UTF-8 bytes as upper-case %XX, so the header stays visible ASCII.
export function encodeOptionHeader(options: unknown): string {
  return encodeURIComponent(JSON.stringify(options));
}

/** Calls a command that takes a document: the bytes as the body, the options in one header. */
export async function invokeRaw<T>(
  name: RawCommandName,
  bytes: Uint8Array,
  header?: { name: string; value: unknown },
): Promise<T> {
  const headers = header ? { [header.name]: encodeOptionHeader(header.value) } : {};
  try {
    return await invoke<T>(name, bytes, { headers });
  } catch (error) {
    throw toCommandError(error);
  }
}
