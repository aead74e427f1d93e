import { formatList, translate } from "../../i18n";
import { backend, type BackendAdapter } from "../backend";
import { confirmDialog, showToast } from "../dialogs";
import { DocumentStore, type DocumentStoreApi } from "../documentStore";
import { localDateStamp } from "../localDate";
import {
  applySettings,
  collectSettings,
  exportDateText,
  parseSettingsFile,
  settingsText,
  summariseSettings,
  type SettingsStorage,
} from "./settings";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface TransferContext {
  adapter: BackendAdapter;
  storage: SettingsStorage;
  documents: DocumentStoreApi;
  reload: () => void;
}

const defaults = (): TransferContext => ({
  adapter: backend,
  storage: localStorage,
  documents: DocumentStore,
  reload: () => window.location.reload(),
});

export async function exportSettings(ctx: TransferContext = defaults()): Promise<void> {
  try {
    const settings = collectSettings(ctx.storage);
    const name = translate("core.settingsFilename", { date: localDateStamp() });
    if (!(await ctx.adapter.exportSettingsFile(name, settingsText(settings)))) return;
    const summary = summariseSettings(settings);
    const details = summary.length > 0 ? formatList(summary) : translate("core.noSettings");
    showToast(translate("core.exportDone", { details }), "success");
  } catch (error) {
    showToast(translate("core.exportFailed", { error: messageOf(error) }), "error");
  }
}

/** Answers true when the file was written and the page reload asked for. */
export async function importSettings(ctx: TransferContext = defaults()): Promise<boolean> {
  if (ctx.documents.getState().docs.some((doc) => doc.dirty)) {
    showToast(translate("core.importDirty"), "error");
    return false;
  }
  try {
    const text = await ctx.adapter.importSettingsFile();
    if (text === null) return false;
    const settings = parseSettingsFile(text);
    const summary = summariseSettings(settings);
    const message = translate("core.importBody", {
      date: exportDateText(settings.exportedAt),
      details: summary.length > 0 ? summary.join("\n") : translate("core.noSettings"),
    });
    if (!(await confirmDialog(translate("core.importTitle"), message, translate("core.importButton")))) return false;
    applySettings(settings, ctx.storage);
    ctx.reload();
    return true;
  } catch (error) {
    showToast(translate("core.importFailed", { error: messageOf(error) }), "error");
    return false;
  }
}
