import { RotateCcw } from "lucide-react";
import { useLayoutEffect, useState } from "react";
import { useLocale } from "../../i18n";
import { platformKeyLabel } from "../backend/platform";
import { confirmDialog, grabKeys, showToast } from "../dialogs";
import {
  ShortcutStore,
  assignShortcut,
  effectiveShortcut,
  findShortcutCommand,
  resetShortcuts,
  shortcutCommands,
  shortcutGroups,
  type ShortcutCommand,
} from "../shortcuts";
import { captureStep, setCapturingShortcut } from "./capture";

/** The shortcut editor: one row per command, grouped, with change, unassign and reset. */
export function ShortcutEditor() {
  const { t } = useLocale();
  const overrides = ShortcutStore((s) => s.overrides);
  const [changing, setChanging] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  // While a command waits for its key, every key press comes here first and
  // goes nowhere else: not to the dialog, the window or a document view.
  // Grabbed before paint, so no key slips past once "press a key" shows.
  useLayoutEffect(() => {
    if (changing === null) return;
    setCapturingShortcut(true);
    const release = grabKeys((event) => {
      const step = captureStep(event);
      if (step.kind === "pass") return false;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (step.kind === "stop") {
        setChanging(null);
        setMessage(null);
      } else if (step.kind === "refuse") {
        setMessage(step.message);
      } else if (step.kind === "assign") {
        const command = findShortcutCommand(changing);
        const other = assignShortcut(changing, step.key);
        setChanging(null);
        setMessage(null);
        const key = platformKeyLabel(step.key);
        showToast(
          other === null
            ? t("shortcuts.assigned", { command: command?.label, key })
            : t("shortcuts.assignedDisplaced", { command: command?.label, key, other }),
          "success",
        );
      }
      return true;
    });
    return () => {
      release();
      setCapturingShortcut(false);
    };
  }, [changing, t]);

  const toggle = (id: string) => {
    setChanging((current) => (current === id ? null : id));
    setMessage(null);
  };

  const reset = async () => {
    // The question must get its own Escape and Enter.
    setChanging(null);
    setMessage(null);
    if (await confirmDialog(t("shortcuts.resetAsk"), t("shortcuts.resetBody"), t("shortcuts.resetConfirm"))) {
      resetShortcuts();
      showToast(t("shortcuts.resetDone"), "success");
    }
  };

  const changed = Object.keys(overrides).length;

  const row = (command: ShortcutCommand) => {
    const key = effectiveShortcut(command.id, overrides);
    const waiting = changing === command.id;
    const custom = Object.hasOwn(overrides, command.id);
    return (
      <div key={command.id} data-command={command.id} className="flex items-center gap-2 py-0.5 text-xs">
        <span className="min-w-0 flex-1 truncate text-ink">{command.label}</span>
        <span data-key-cell="" className="shrink-0">
          {waiting ? (
            <span className="font-semibold text-brand">{t("shortcuts.pressKey")}</span>
          ) : key !== null ? (
            <kbd
              data-custom={custom ? "" : undefined}
              className={`rounded border bg-white px-1.5 py-0.5 font-sans text-[11px] font-semibold text-ink shadow-sm ${
                custom ? "border-brand ring-1 ring-brand" : "border-line"
              }`}
            >
              {platformKeyLabel(key)}
            </kbd>
          ) : (
            <span className="text-faint">{t("shortcuts.none")}</span>
          )}
        </span>
        <button type="button" className="btn h-6 px-2" onClick={() => toggle(command.id)}>
          {waiting ? t("shortcuts.stop") : t("shortcuts.change")}
        </button>
        <button
          type="button"
          className="btn h-6 px-2"
          title={t("shortcuts.unassignTitle")}
          disabled={key === null || waiting}
          onClick={() => assignShortcut(command.id, null)}
        >
          {t("shortcuts.unassign")}
        </button>
      </div>
    );
  };

  return (
    <div className="flex flex-col gap-3">
      <p className="whitespace-pre-line text-xs text-muted">{platformKeyLabel(t("shortcuts.intro"))}</p>
      <div className="grid grid-cols-2 gap-x-6 gap-y-3">
        {shortcutGroups.map((group) => (
          <section key={group.id} data-group={group.id}>
            <h3 className="mb-1 text-xs font-bold text-ink">{t(group.title)}</h3>
            {shortcutCommands.filter((c) => c.group === group.id).map(row)}
          </section>
        ))}
      </div>
      {/* Stays in sight below the grid while the long tool list scrolls. */}
      <div className="sticky bottom-0 flex flex-col gap-2 border-t border-line bg-white pt-3">
        {message && (
          <p role="alert" className="text-xs text-danger">
            {message}
          </p>
        )}
        <div className="flex items-center justify-between gap-3">
          <span data-changed-count="" className="text-xs text-muted">
            {changed > 0 ? t("shortcuts.changedCount", { changed }) : t("shortcuts.allDefault")}
          </span>
          <button type="button" className="btn" disabled={changed === 0} onClick={() => void reset()}>
            <RotateCcw aria-hidden="true" size={14} />
            {t("shortcuts.resetAll")}
          </button>
        </div>
      </div>
    </div>
  );
}
