import { AlertTriangle, CheckCircle2, Info, X } from "lucide-react";
import { useEffect, useId, useRef } from "react";
import { useLocale } from "../../i18n";
import { DialogStore, dialogKeyChoice, dismissToast, type PendingDialog, type Toast } from "./DialogStore";
import { ModalLayer } from "./ModalLayer";

function DialogView({ dialog }: { dialog: PendingDialog }) {
  const inputRef = useRef<HTMLInputElement>(null);
  const selectRef = useRef<HTMLSelectElement>(null);
  const primaryRef = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const primaryIndex = dialog.buttons.findIndex((b) => b.primary);

  const answer = (choice: unknown) =>
    dialog.answer({
      choice,
      input: dialog.input ? (inputRef.current?.value ?? "") : "",
      selection: dialog.select ? (selectRef.current?.value ?? "") : "",
    });

  const onKey = (event: KeyboardEvent) => {
    const target = event.target as Element | null;
    const fromControl = !!target && (target.tagName === "BUTTON" || target.tagName === "SELECT");
    const decided = dialogKeyChoice(dialog, {
      key: event.key,
      isComposing: event.isComposing,
      keyCode: event.keyCode,
      fromControl,
    });
    if (!decided) return;
    event.preventDefault();
    event.stopPropagation();
    answer(decided.choice);
  };

  useEffect(() => {
    (inputRef.current ?? selectRef.current ?? primaryRef.current)?.focus();
  }, [dialog.id]);

  return (
    <ModalLayer name="dialog" labelledBy={titleId} onKey={onKey} width="w-[440px]">
      <h2 id={titleId} className="text-sm font-bold text-ink">
        {dialog.title}
      </h2>
      {dialog.message && <p className="mt-2 whitespace-pre-line text-xs text-muted">{dialog.message}</p>}
      {dialog.input && (
        <label className="mt-3 block text-xs text-ink">
          {dialog.input.label}
          <input
            ref={inputRef}
            className="field mt-1 w-full"
            type={dialog.input.type}
            defaultValue={dialog.input.initial}
          />
        </label>
      )}
      {dialog.select && (
        <label className="mt-3 block text-xs text-ink">
          {dialog.select.label}
          <select ref={selectRef} className="field mt-1 w-full" defaultValue={dialog.select.initial}>
            {dialog.select.options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="mt-4 flex justify-end gap-2">
        {dialog.buttons.map((button, index) => (
          <button
            key={index}
            type="button"
            ref={index === primaryIndex ? primaryRef : undefined}
            className={button.primary ? (button.danger ? "btn-primary btn-danger" : "btn-primary") : "btn"}
            onClick={() => answer(button.value)}
          >
            {button.label}
          </button>
        ))}
      </div>
    </ModalLayer>
  );
}

const TOAST_ICONS = {
  success: <CheckCircle2 aria-hidden="true" size={16} className="shrink-0 text-brand" />,
  error: <AlertTriangle aria-hidden="true" size={16} className="shrink-0 text-danger" />,
  info: <Info aria-hidden="true" size={16} className="shrink-0 text-muted" />,
};

function ToastCard({ toast }: { toast: Toast }) {
  const { t } = useLocale();
  return (
    <div
      role="status"
      data-toast={toast.kind}
      className="pointer-events-auto flex max-w-[28rem] items-start gap-2 rounded-md border border-line bg-white px-3 py-2 text-xs text-ink shadow"
    >
      {TOAST_ICONS[toast.kind]}
      <span className="whitespace-pre-line">{toast.text}</span>
      <button
        type="button"
        className="ml-1 shrink-0 text-muted hover:text-ink"
        aria-label={t("support.common.dismiss")}
        title={t("support.common.dismiss")}
        onClick={() => dismissToast(toast.id)}
      >
        <X aria-hidden="true" size={14} />
      </button>
    </div>
  );
}

/** The first queued dialog and the toasts; placed once per window. */
export function DialogHost() {
  const first = DialogStore((s) => s.dialogs[0]);
  const toasts = DialogStore((s) => s.toasts);
  return (
    <>
      {first && <DialogView key={first.id} dialog={first} />}
      <div className="pointer-events-none fixed bottom-4 right-4 z-40 flex flex-col items-end gap-2">
        {toasts.map((toast) => (
          <ToastCard key={toast.id} toast={toast} />
        ))}
      </div>
    </>
  );
}
