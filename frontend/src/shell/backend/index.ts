import { channel } from "../bridge";
import { createBrowserBackend } from "./browser";
import { createDesktopBackend } from "./desktop";
import type { BackendAdapter } from "./types";

export { CommandError, toCommandError, type MessageParams } from "./CommandError";
export { invokeCommand, invokeRaw, encodeOptionHeader } from "./invoke";
export type { CommandArgs, CommandCall, CommandName, PluginName, RawCommandName } from "./commands";
export { commands } from "./commands";
export * from "./platform";
export type * from "./types";
export { createBrowserBackend, createDesktopBackend };

/** Inside an application window the shell's channel exists; anywhere else we are in a browser. */
export function isDesktop(): boolean {
  return channel() !== undefined;
}

/** The one adapter, chosen when the front end loads. */
export const backend: BackendAdapter = isDesktop() ? createDesktopBackend() : createBrowserBackend();
