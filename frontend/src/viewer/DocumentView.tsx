import { useDocumentState } from "@embedpdf/core/react";
import { AlertTriangle, Loader2, Lock } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { errorText, useDocumentActions } from "../documents";
import { useLocale } from "../i18n";
import { backend } from "../shell/backend";
import { showToast } from "../shell/dialogs";
import { DocumentStore } from "../shell";
import { ViewerShell } from "./ViewerShell";
import { errorDetail, viewKind, type EngineDocState } from "./viewState";

export interface DocumentViewProps {
  documentId: string;
  userName: string;
  active: boolean;
}

export const SLOW_OPEN_MS = 20_000;

/** One document: opening, asking for its password, its error, or the viewer. Rebuilt whenever it is reloaded. */
export function DocumentView(props: DocumentViewProps) {
  const revision = DocumentStore((s) => s.docs.find((d) => d.id === props.documentId)?.renderRevision ?? 0);
  return <DocumentLayer key={`${props.documentId}:${revision}`} {...props} />;
}

function DocumentLayer({ documentId, userName, active }: DocumentViewProps) {
  const replacing = DocumentStore((s) => s.docs.find((d) => d.id === documentId)?.replacing === true);
  const state = useDocumentState(documentId) as EngineDocState;
  const kind = viewKind(replacing, state);
  return (
    <div data-view="doc" data-doc={documentId} data-state={kind} className="flex h-full flex-col">
      {kind === "opening" && <OpeningView documentId={documentId} />}
      {kind === "password" && <PasswordView documentId={documentId} retried={state?.passwordProvided === true} />}
      {kind === "error" && <ErrorView documentId={documentId} state={state} />}
      {kind === "viewer" && <ViewerShell documentId={documentId} userName={userName} active={active} />}
    </div>
  );
}

function OpeningView({ documentId }: { documentId: string }) {
  const { t } = useLocale();
  const actions = useDocumentActions();
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    if (slow) return;
    const timer = setTimeout(() => setSlow(true), SLOW_OPEN_MS);
    return () => clearTimeout(timer);
  }, [slow]);

  const retry = async () => {
    const path = DocumentStore.getState().docs.find((d) => d.id === documentId)?.path;
    if (!path) return;
    setSlow(false);
    try {
      const file = await backend.openPath(path);
      await actions.reloadWith(documentId, file.bytes);
    } catch (error) {
      showToast(t("viewer.openErrorDetail", { error: errorText(error) }), "error");
    }
  };

  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 bg-desk-bg text-xs text-muted">
      <div className="flex items-center gap-2">
        <Loader2 aria-hidden="true" size={18} className="animate-spin" />
        {t("viewer.opening")}
      </div>
      {slow && (
        <>
          <p>{t("viewer.openingSlow")}</p>
          <div className="flex gap-2">
            <button type="button" className="tool-btn" onClick={() => void actions.close(documentId)}>
              {t("viewer.close")}
            </button>
            <button type="button" className="btn-primary" onClick={() => void retry()}>
              {t("viewer.retry")}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

function PasswordView({ documentId, retried }: { documentId: string; retried: boolean }) {
  const { t } = useLocale();
  const actions = useDocumentActions();
  const [password, setPassword] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    actions.retryWithPassword(documentId, password);
  };
  return (
    <div className="flex h-full items-center justify-center bg-desk-bg">
      <form onSubmit={submit} className="flex w-72 flex-col gap-2 rounded-lg bg-white p-4 shadow">
        <h2 className="flex items-center gap-2 text-sm font-bold text-ink">
          <Lock aria-hidden="true" size={16} />
          {t("viewer.passwordRequired")}
        </h2>
        {retried && (
          <p role="alert" className="text-xs text-danger">
            {t("viewer.passwordIncorrect")}
          </p>
        )}
        <input
          ref={field}
          type="password"
          aria-label={t("viewer.passwordRequired")}
          className="rounded border border-line px-2 py-1 text-sm"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <div className="flex justify-end gap-2">
          <button type="button" className="tool-btn" onClick={() => void actions.close(documentId)}>
            {t("viewer.close")}
          </button>
          <button type="submit" className="btn-primary">
            {t("viewer.open")}
          </button>
        </div>
      </form>
    </div>
  );
}

function ErrorView({ documentId, state }: { documentId: string; state: EngineDocState }) {
  const { t } = useLocale();
  const actions = useDocumentActions();
  const detail = errorDetail(state);
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 bg-desk-bg">
      <AlertTriangle aria-hidden="true" size={28} className="text-danger" />
      <p className="text-sm font-bold text-ink">{t("viewer.openFailed")}</p>
      <p className="text-xs text-muted">{"key" in detail ? t(detail.key) : detail.text}</p>
      <button type="button" className="tool-btn" onClick={() => void actions.close(documentId)}>
        {t("viewer.closeTab")}
      </button>
    </div>
  );
}
