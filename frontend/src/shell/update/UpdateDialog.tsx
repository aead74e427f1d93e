import { AlertTriangle, ArrowUpCircle, Loader2 } from "lucide-react";
import { useEffect, useId, useRef } from "react";
import { formatNumber, localizeBackendMessage, useLocale } from "../../i18n";
import { ModalLayer } from "../dialogs/ModalLayer";
import { isComposing } from "../keyboard";
import { installUpdate, snoozeUpdate } from "./operations";
import { UpdateStore, megabytes, type UpdatePhase } from "./UpdateStore";

export interface UpdateDialogProps {
  confirmLeave: () => Promise<boolean>;
}

export const UPDATE_MODAL = "update";

// Escape leaves these alone: a download, the leave questions or an install is under way.
const RUNNING = new Set<UpdatePhase>(["downloading", "confirming", "installing"]);

/** Shown while an offer is held and wanted; hidden while the leave questions are asked. */
export function UpdateDialog({ confirmLeave }: UpdateDialogProps) {
  const visible = UpdateStore((s) => s.dialogOpen && s.update !== null && s.phase !== "confirming");
  if (!visible) return null;
  return <OpenUpdateDialog confirmLeave={confirmLeave} />;
}

function OpenUpdateDialog({ confirmLeave }: UpdateDialogProps) {
  const { t } = useLocale();
  const titleId = useId();
  const state = UpdateStore();
  const primary = useRef<HTMLButtonElement>(null);
  const { phase, update } = state;

  // Escape postpones anywhere in the window while nothing runs, and still
  // reaches the other handlers.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || isComposing(event) || RUNNING.has(UpdateStore.getState().phase)) return;
      event.preventDefault();
      snoozeUpdate();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const choosing = phase === "available" || phase === "failed";
  useEffect(() => {
    if (choosing) primary.current?.focus();
  }, [choosing]);

  if (!update) return null;
  const mb = (bytes: number) => megabytes(bytes, formatNumber);
  const percent = state.total ? Math.min(100, Math.round((state.received / state.total) * 100)) : null;
  const notes = update.notes.trim();
  return (
    <ModalLayer name={UPDATE_MODAL} labelledBy={titleId} onKey={() => undefined} width="w-[480px] max-w-[94vw]">
      <h2 id={titleId} className="flex items-center gap-2 pb-2 text-sm font-bold text-ink">
        {phase === "failed" ? (
          <AlertTriangle aria-hidden="true" size={16} className="text-red-600" />
        ) : (
          <ArrowUpCircle aria-hidden="true" size={16} className="text-brand" />
        )}
        {t(phase === "failed" ? "support.update.failed" : "support.update.title")}
      </h2>
      <p className="text-sm text-ink">
        {t("support.update.versions", { current: update.currentVersion, version: update.version })}
      </p>
      {phase === "available" && (
        <>
          {notes && (
            <div className="mt-2">
              <h3 className="text-xs font-bold text-ink">{t("support.update.notes")}</h3>
              <div className="max-h-40 overflow-y-auto whitespace-pre-wrap rounded border border-line p-2 text-xs">
                {notes}
              </div>
            </div>
          )}
          <p className="mt-2 text-xs text-muted">{t("support.update.explanation")}</p>
        </>
      )}
      {phase === "downloading" && (
        <div className="mt-2 text-xs text-ink">
          <p>
            {t("support.update.downloading")} {mb(state.received)}
            {state.total !== null && `／${mb(state.total)}`}
          </p>
          <div className="mt-1 h-2 overflow-hidden rounded bg-line">
            {percent === null ? (
              <div className="h-full w-1/3 animate-pulse bg-brand" />
            ) : (
              <div className="h-full bg-brand" style={{ width: `${percent}%` }} />
            )}
          </div>
        </div>
      )}
      {phase === "installing" && (
        <p className="mt-2 flex items-center gap-2 text-xs text-ink">
          <Loader2 aria-hidden="true" size={14} className="animate-spin" />
          {t("support.update.installing")}
        </p>
      )}
      {phase === "failed" && (
        <p className="mt-2 whitespace-pre-line text-xs text-ink">
          {state.errorKey ? localizeBackendMessage(state.errorKey, {}, state.error ?? "") : state.error}
        </p>
      )}
      {choosing && (
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="btn" onClick={() => snoozeUpdate()}>
            {t(phase === "failed" ? "support.common.close" : "support.update.later")}
          </button>
          <button ref={primary} type="button" className="btn-primary" onClick={() => void installUpdate(confirmLeave)}>
            {t(phase === "failed" ? "support.update.retry" : "support.update.install")}
          </button>
        </div>
      )}
    </ModalLayer>
  );
}
