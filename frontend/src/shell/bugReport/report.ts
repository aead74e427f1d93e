import { formatDateTime, translate } from "../../i18n";

export const LOG_LINES = 80;

// The value goes to the server unchanged in every language; the label is shown.
export const REPORT_KINDS = [
  { value: "不具合", label: "support.bug.kindBug" },
  { value: "使いにくい・要望", label: "support.bug.kindRequest" },
  { value: "その他", label: "support.bug.kindOther" },
] as const;

export type ReportKind = (typeof REPORT_KINDS)[number]["value"];

export interface ReportAnswers {
  kind: ReportKind;
  doing: string;
  happened: string;
  reply: string;
  /** From `health`; null when unknown. */
  version: string | null;
  environment: string;
  documents: number;
  /** null: the user did not attach the log. */
  log: string | null;
  now?: Date;
}

export interface EnvironmentFacts {
  userAgent: string;
  platform: string;
  width: number;
  height: number;
  pixelRatio: number | undefined;
}

function currentFacts(): EnvironmentFacts {
  return {
    userAgent: navigator.userAgent ?? "",
    platform: navigator.platform ?? "",
    width: window.screen?.width ?? 0,
    height: window.screen?.height ?? 0,
    pixelRatio: window.devicePixelRatio,
  };
}

/** The system and the screen, as the report states them. */
export function describeEnvironment(facts: EnvironmentFacts = currentFacts()): string {
  const windows = /Windows NT ([\d.]+)/.exec(facts.userAgent);
  const system = windows ? `Windows（NT ${windows[1]}）` : facts.platform;
  const screen = translate("support.bug.screen", {
    width: facts.width,
    height: facts.height,
    scale: Math.round((facts.pixelRatio || 1) * 100),
  });
  return [system, screen].filter((part) => part).join("、");
}

const kindLabel = (kind: ReportKind) =>
  translate(REPORT_KINDS.find((k) => k.value === kind)?.label ?? REPORT_KINDS[0].label);

/** The plain-text report, lines joined by "\n" and no line break at the end. */
export function composeReportText(a: ReportAnswers): string {
  const blankOr = (text: string) => text.trim() || translate("support.bug.blank");
  const lines = [
    translate("support.bug.reportTitle"),
    translate("support.bug.type", { kind: kindLabel(a.kind) }),
    translate("support.bug.version", { version: a.version ?? translate("support.bug.unknown") }),
    translate("support.bug.environment", { environment: a.environment }),
    translate("support.bug.documents", { count: a.documents }),
    translate("support.bug.date", { date: formatDateTime(a.now ?? new Date()) }),
    "",
    translate("support.bug.doingHeader"),
    blankOr(a.doing),
    "",
    translate("support.bug.happenedHeader"),
    blankOr(a.happened),
  ];
  const reply = a.reply.trim();
  if (reply) lines.push("", translate("support.bug.replyHeader"), reply);
  if (a.log !== null) {
    lines.push(
      "",
      translate("support.bug.logHeader", { count: LOG_LINES }),
      a.log.trim() || translate("support.bug.noLog"),
    );
  }
  return lines.join("\n");
}

export interface ReportPayload {
  version: string | null;
  kind: ReportKind;
  text: string;
  reply: string;
}

/** The body the maker's endpoint reads, members in its order. */
export function reportBody(p: ReportPayload): string {
  return JSON.stringify({ app: "Sorrelwick", version: p.version, kind: p.kind, text: p.text, reply: p.reply.trim() });
}

/**
 * Posts the report. Resolves only on a 2xx answer; a refusal by the network,
 * the content-security policy or CORS rejects with its message, never as sent.
 */
export async function sendReport(url: string, payload: ReportPayload): Promise<void> {
  let response: Response;
  try {
    response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
      body: reportBody(payload),
    });
  } catch (error) {
    throw new Error(error instanceof Error && error.message ? error.message : String(error), { cause: error });
  }
  if (response.status >= 200 && response.status <= 299) return;
  throw new Error(
    response.status === 429
      ? translate("support.bug.rateLimited")
      : translate("support.bug.response", { status: response.status }),
  );
}

/** At least 10 characters once trimmed. */
export function canSend(text: string): boolean {
  return text.trim().length >= 10;
}

export const REPORT_FILE_PREFIX = "Sorrelwick_不具合の報告_";
