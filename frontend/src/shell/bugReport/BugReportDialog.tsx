import { Bug, Copy, ExternalLink, Loader2, Save, Send } from "lucide-react";
import { useEffect, useId, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useLocale } from "../../i18n";
import { CloseButton } from "../dialogs/CloseButton";
import { ModalLayer } from "../dialogs/ModalLayer";
import { isComposing } from "../keyboard";
import { BugReportStore } from "./BugReportStore";
import { LOG_LINES, REPORT_KINDS, canSend } from "./report";
import {
  ReportDraftStore,
  backToForm,
  canReview,
  copy,
  copyAndOpenContact,
  editDraft,
  refreshOnOpen,
  review,
  saveToFile,
  send,
} from "./ReportDraftStore";

export const BUG_REPORT_MODAL = "bugReport";

// Keys typed into the report stay there: no window shortcut fires while typing.
const keepKeys = (event: ReactKeyboardEvent) => event.stopPropagation();

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type === "text");

/** Always mounted; draws nothing while the store says closed. */
export function BugReportDialog() {
  const open = BugReportStore((s) => s.open);
  if (!open) return null;
  return <OpenBugReport />;
}

function OpenBugReport() {
  const { t } = useLocale();
  const titleId = useId();
  const draft = ReportDraftStore();
  const hide = () => BugReportStore.getState().hide();

  useEffect(() => {
    void refreshOnOpen();
  }, []);

  // The stack hands Escape to the top layer only; in a text field it stays the field's.
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || isComposing(event) || isTextField(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    hide();
  };

  const field = "w-full rounded border border-line px-2 py-1 text-sm";
  return (
    <ModalLayer
      name={BUG_REPORT_MODAL}
      labelledBy={titleId}
      onKey={onKey}
      width="flex w-[560px] max-w-[94vw] max-h-[90vh] flex-col"
    >
      <div className="flex shrink-0 items-center gap-2 pb-3">
        <Bug aria-hidden="true" size={16} className="text-brand" />
        <h2 id={titleId} className="flex-1 text-sm font-bold text-ink">
          {t("support.bug.title")}
        </h2>
        <CloseButton label={t("support.common.close")} onClose={hide} />
      </div>
      {draft.step === "form" ? (
        <div data-step="form" className="flex min-h-0 flex-col gap-3 overflow-y-auto text-sm">
          <p className="text-muted">{t("support.bug.intro")}</p>
          <div className="flex gap-2">
            {REPORT_KINDS.map((kind) => (
              <button
                key={kind.value}
                type="button"
                className={draft.kind === kind.value ? "btn-primary" : "btn"}
                aria-pressed={draft.kind === kind.value}
                onClick={() => editDraft({ kind: kind.value })}
              >
                {t(kind.label)}
              </button>
            ))}
          </div>
          <label className="flex flex-col gap-1">
            {t("support.bug.doing")}
            <textarea
              className={field}
              rows={3}
              placeholder={t("support.bug.doingExample")}
              value={draft.doing}
              onKeyDown={keepKeys}
              onChange={(e) => editDraft({ doing: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1">
            {t("support.bug.happened")}
            <textarea
              className={field}
              rows={3}
              placeholder={t("support.bug.happenedExample")}
              value={draft.happened}
              onKeyDown={keepKeys}
              onChange={(e) => editDraft({ happened: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1">
            {t("support.bug.reply")}
            <input
              type="text"
              className={field}
              value={draft.reply}
              onKeyDown={keepKeys}
              onChange={(e) => editDraft({ reply: e.target.value })}
            />
          </label>
          <label className="flex items-start gap-2">
            <input
              type="checkbox"
              checked={draft.attachLog}
              onChange={(e) => editDraft({ attachLog: e.target.checked })}
            />
            <span>
              {t("support.bug.attachLog", { count: LOG_LINES })}
              <span className="block text-xs text-muted">{t("support.bug.logPrivacy")}</span>
            </span>
          </label>
          <p className="text-xs text-muted">{t("support.bug.metadata")}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="btn" onClick={hide}>
              {t("support.common.cancel")}
            </button>
            <button type="button" className="btn-primary" disabled={!canReview(draft)} onClick={() => void review()}>
              {t("support.bug.review")}
            </button>
          </div>
        </div>
      ) : (
        <div data-step="review" className="flex min-h-0 flex-col gap-3 text-sm">
          <p className="text-muted">{t("support.bug.reviewIntro")}</p>
          <textarea
            aria-label={t("support.bug.review")}
            className={`${field} min-h-[240px] flex-1 font-mono text-xs`}
            value={draft.text}
            onKeyDown={keepKeys}
            onChange={(e) => editDraft({ text: e.target.value })}
          />
          <p className="text-xs text-muted">{t("support.bug.offline")}</p>
          <div className="flex flex-wrap justify-end gap-2">
            <button type="button" className="btn mr-auto" onClick={backToForm}>
              {t("support.bug.back")}
            </button>
            <button type="button" className="btn" title={t("support.bug.saveHint")} onClick={() => void saveToFile()}>
              <Save aria-hidden="true" size={14} />
              {t("support.bug.save")}
            </button>
            <button type="button" className="btn" onClick={() => void copy()}>
              <Copy aria-hidden="true" size={14} />
              {t("support.bug.copy")}
            </button>
            <button type="button" className="btn" onClick={() => void copyAndOpenContact()}>
              <ExternalLink aria-hidden="true" size={14} />
              {t("support.bug.copyOpen")}
            </button>
            <button
              type="button"
              className="btn-primary"
              disabled={draft.sending || !canSend(draft.text)}
              onClick={() => void send().then((sent) => sent && hide())}
            >
              {draft.sending ? (
                <Loader2 aria-hidden="true" size={14} className="animate-spin" />
              ) : (
                <Send aria-hidden="true" size={14} />
              )}
              {t("support.bug.send")}
            </button>
          </div>
        </div>
      )}
    </ModalLayer>
  );
}
