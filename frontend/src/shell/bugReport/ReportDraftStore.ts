import { create } from "zustand";
import { translate } from "../../i18n";
import { backend, type BackendAdapter } from "../backend";
import { showToast } from "../dialogs";
import { DocumentStore } from "../documentStore";
import { helpLinks } from "../help/helpLinks";
import { localDateStamp } from "../localDate";
import { copyText } from "./clipboard";
import {
  LOG_LINES,
  REPORT_FILE_PREFIX,
  REPORT_KINDS,
  canSend,
  composeReportText,
  describeEnvironment,
  sendReport,
  type ReportKind,
} from "./report";

// The report's answers outlive the dialog: reopening shows the last ones.
export interface ReportDraft {
  step: "form" | "review";
  kind: ReportKind;
  doing: string;
  happened: string;
  reply: string;
  attachLog: boolean;
  text: string;
  version: string | null;
  sending: boolean;
}

export const initialDraft: ReportDraft = {
  step: "form",
  kind: REPORT_KINDS[0].value,
  doing: "",
  happened: "",
  reply: "",
  attachLog: true,
  text: "",
  version: null,
  sending: false,
};

export const ReportDraftStore = create<ReportDraft>()(() => ({ ...initialDraft }));

export function editDraft(
  patch: Partial<Pick<ReportDraft, "kind" | "doing" | "happened" | "reply" | "attachLog" | "text">>,
) {
  ReportDraftStore.setState(patch);
}

export function canReview(d: Pick<ReportDraft, "doing" | "happened">): boolean {
  return d.doing.trim() !== "" || d.happened.trim() !== "";
}

/** On every opening: back to the form, and the version asked again (a failure keeps the last). */
export async function refreshOnOpen(adapter: BackendAdapter = backend): Promise<void> {
  ReportDraftStore.setState({ step: "form" });
  try {
    const health = await adapter.health();
    ReportDraftStore.setState({ version: typeof health?.version === "string" ? health.version : null });
  } catch {
    // the stored version stays
  }
}

/** Composes the text anew (edits of an earlier review are dropped) and shows it. */
export async function review(adapter: BackendAdapter = backend): Promise<void> {
  const draft = ReportDraftStore.getState();
  let log: string | null = null;
  if (draft.attachLog) log = await adapter.readLogTail(LOG_LINES).catch(() => "");
  const latest = ReportDraftStore.getState();
  const text = composeReportText({
    kind: latest.kind,
    doing: latest.doing,
    happened: latest.happened,
    reply: latest.reply,
    version: latest.version,
    environment: describeEnvironment(),
    documents: DocumentStore.getState().docs.length,
    log,
  });
  ReportDraftStore.setState({ text, step: "review" });
}

export function backToForm(): void {
  ReportDraftStore.setState({ step: "form" });
}

/** Sends the reviewed text; answers true when the endpoint took it. */
export async function send(url: string = helpLinks().reportApi): Promise<boolean> {
  const draft = ReportDraftStore.getState();
  if (draft.sending || !canSend(draft.text)) return false;
  ReportDraftStore.setState({ sending: true });
  try {
    await sendReport(url, { version: draft.version, kind: draft.kind, text: draft.text, reply: draft.reply });
    showToast(translate("support.bug.sent"), "success");
    ReportDraftStore.setState({ doing: "", happened: "" });
    return true;
  } catch (error) {
    showToast(translate("support.bug.sendFailed", { detail: (error as Error).message }), "error");
    return false;
  } finally {
    ReportDraftStore.setState({ sending: false });
  }
}

export async function copy(): Promise<boolean> {
  const ok = await copyText(ReportDraftStore.getState().text);
  showToast(translate(ok ? "support.bug.copied" : "support.bug.copyFailed"), ok ? "success" : "error");
  return ok;
}

export async function copyAndOpenContact(adapter: BackendAdapter = backend): Promise<void> {
  if (!(await copyText(ReportDraftStore.getState().text))) {
    showToast(translate("support.bug.copyFailed"), "error");
    return;
  }
  showToast(translate("support.bug.copiedReport"), "success");
  adapter.openUrl(helpLinks().report).catch(() => undefined);
}

export async function saveToFile(adapter: BackendAdapter = backend): Promise<void> {
  const name = `${REPORT_FILE_PREFIX}${localDateStamp()}.txt`;
  try {
    if (await adapter.saveReportFile(name, ReportDraftStore.getState().text)) {
      showToast(translate("support.bug.saved"), "success");
    }
  } catch (error) {
    showToast(translate("support.documents.saveFailed", { detail: (error as Error).message }), "error");
  }
}
