import { Bug, CircleHelp, FolderOpen, Keyboard, LayoutGrid, ScanLine } from "lucide-react";
import { useCallback, useMemo, useRef, useState } from "react";
import { DeskView } from "../desk";
import { ScanFolderStore } from "../desk";
import { HomeView } from "../documents";
import { useDocumentActions } from "../documents";
import { LanguageSelector, useLocale } from "../i18n";
import { DocumentView } from "../viewer";
import { FixedTab, TabBar } from "../windows";
import { backend } from "./backend";
import { currentWindow } from "./bridge";
import { BugReportDialog } from "./bugReport/BugReportDialog";
import { BugReportStore } from "./bugReport/BugReportStore";
import { DocumentStore } from "./documentStore";
import { HelpDialog } from "./help/HelpDialog";
import { KeyHelpDialog } from "./keyHelp";
import { UpdateBadge } from "./update/UpdateBadge";
import { UpdateDialog } from "./update/UpdateDialog";
import { useAppVersion } from "./useAppVersion";
import { confirmLeave, useWindowWiring, type KeyHelpControl } from "./windowWiring";

const loadWindow = () => Promise.resolve(currentWindow);

export function MainApp({ userName }: { userName: string }) {
  const { t } = useLocale();
  const actions = useDocumentActions();
  const docs = DocumentStore((s) => s.docs);
  const view = DocumentStore((s) => s.view);
  const [keyHelpOpen, setKeyHelpOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const version = useAppVersion();

  // The key handler reads the open state when the key comes, not when it was made.
  const keyHelpOpenRef = useRef(false);
  keyHelpOpenRef.current = keyHelpOpen;
  const keyHelp = useMemo<KeyHelpControl>(
    () => ({
      isOpen: () => keyHelpOpenRef.current,
      open: () => {
        keyHelpOpenRef.current = true;
        setKeyHelpOpen(true);
      },
      close: () => {
        keyHelpOpenRef.current = false;
        setKeyHelpOpen(false);
      },
    }),
    [],
  );

  useWindowWiring({ adapter: backend, store: DocumentStore, actions, keyHelp, loadWindow });

  const leave = useCallback(() => confirmLeave(backend, DocumentStore, actions.close), [actions]);
  const show = DocumentStore.getState().show;

  return (
    <div className="flex h-full flex-col bg-desk-bg">
      <div className="flex h-9 shrink-0 items-end gap-0.5 border-b border-line bg-tab-bg px-1.5 pt-1">
        <FixedTab active={view.kind === "desk"} onClick={() => show({ kind: "desk" })} title={t("core.deskTitle")}>
          <LayoutGrid aria-hidden="true" size={14} />
          {t("core.desk")}
        </FixedTab>
        <FixedTab active={view.kind === "home"} onClick={() => show({ kind: "home" })} title={t("core.openTitle")}>
          <FolderOpen aria-hidden="true" size={14} />
          {t("core.open")}
        </FixedTab>
        {backend.kind === "desktop" && (
          <button
            type="button"
            className="tool-btn"
            title={t("updates.scanHint")}
            onClick={() => {
              show({ kind: "desk" });
              ScanFolderStore.getState().show();
            }}
          >
            <ScanLine aria-hidden="true" size={16} />
            {t("updates.scan")}
          </button>
        )}
        <TabBar docs={docs} view={view} actions={actions} />
        <div className="ml-auto flex items-center gap-1.5 self-center">
          <LanguageSelector compact />
          {version && (
            <button
              type="button"
              className="tool-btn text-muted"
              data-sw-version={version}
              title={t("appVersion.badgeTitle")}
              onClick={() => setHelpOpen(true)}
            >
              {t("appVersion.badge", { version })}
            </button>
          )}
          <UpdateBadge />
          <button
            type="button"
            className="icon-btn"
            title={t("core.reportBug")}
            aria-label={t("core.reportBug")}
            onClick={() => BugReportStore.getState().show()}
          >
            <Bug aria-hidden="true" size={16} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title={t("core.shortcutHelp")}
            aria-label={t("core.shortcutHelp")}
            onClick={keyHelp.open}
          >
            <Keyboard aria-hidden="true" size={16} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title={t("core.help")}
            aria-label={t("core.help")}
            onClick={() => setHelpOpen(true)}
          >
            <CircleHelp aria-hidden="true" size={16} />
          </button>
        </div>
      </div>
      <div className="relative min-h-0 flex-1">
        {view.kind === "desk" && <DeskView openPaths={actions.openPaths} openDocuWorks={actions.openDocuWorks} />}
        {view.kind === "home" && <HomeView onOpenPaths={actions.openPaths} onPick={actions.pickAndOpen} />}
        {docs.map((doc) => {
          const active = view.kind === "doc" && view.id === doc.id;
          return (
            <div key={doc.id} className="absolute inset-0" hidden={!active}>
              <DocumentView documentId={doc.id} userName={userName} active={active} />
            </div>
          );
        })}
      </div>
      {keyHelpOpen && <KeyHelpDialog onClose={keyHelp.close} />}
      {helpOpen && <HelpDialog onClose={() => setHelpOpen(false)} />}
      <BugReportDialog />
      <UpdateDialog confirmLeave={leave} />
    </div>
  );
}
