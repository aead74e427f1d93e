import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreference } from "../../i18n";
import type { BackendAdapter } from "../backend";
import { DialogStore } from "../dialogs";
import { canSend, composeReportText, describeEnvironment, type ReportAnswers } from "./report";
import {
  ReportDraftStore,
  backToForm,
  canReview,
  copy,
  editDraft,
  initialDraft,
  review,
  send,
} from "./ReportDraftStore";

beforeEach(() => {
  setPreference("ja");
  ReportDraftStore.setState({ ...initialDraft });
  DialogStore.setState({ dialogs: [], toasts: [] });
});

const answers = (over: Partial<ReportAnswers> = {}): ReportAnswers => ({
  kind: "不具合",
  doing: " 開いた ",
  happened: "",
  reply: "",
  version: "0.3.9",
  environment: "Linux x86_64",
  documents: 2,
  log: null,
  now: new Date(2026, 0, 2, 3, 4),
  ...over,
});

describe("composeReportText", () => {
  it("writes the header lines and trims the answers", () => {
    const lines = composeReportText(answers({ reply: "  me@example.org " })).split("\n");
    expect(lines.slice(0, 5)).toEqual([
      "【Sorrelwick 不具合の報告】",
      "種類：不具合",
      "版：0.3.9",
      "環境：Linux x86_64",
      "開いている文書：2 件",
    ]);
    expect(lines[5]).toMatch(/^日時：2026\/01\/02 3:04$/);
    expect(lines.slice(6)).toEqual([
      "",
      "■ 何をしていたか（操作の手順）",
      "開いた",
      "",
      "■ 何が起きたか（表示されたメッセージ）",
      "（未記入）",
      "",
      "■ 返信先",
      "me@example.org",
    ]);
  });

  const tail = (a: ReportAnswers) => composeReportText(a).split("\n").slice(-3);
  it.each([
    [
      "log off: no log section",
      answers({ log: null }),
      ["■ 何が起きたか（表示されたメッセージ）", "（未記入）"].join("\n"),
    ],
    ["log empty", answers({ log: "  \n" }), "（記録なし）"],
    ["log given", answers({ log: "line 1\nline 2\n" }), "line 2"],
    ["blank reply: no reply section", answers({ reply: "   " }), "（未記入）"],
  ])("%s", (_name, a, last) => {
    const text = composeReportText(a);
    expect(text.endsWith(last)).toBe(true);
    expect(text.includes("■ 返信先")).toBe(false);
    if (a.log !== null) expect(tail(a).join("\n")).toContain("~ に置き換え）");
    else expect(text.includes("■ 動作の記録")).toBe(false);
  });

  it("a failed health says 不明", () => {
    expect(composeReportText(answers({ version: null })).split("\n")[2]).toBe("版：不明");
  });

  it("writes English lines for the English interface", () => {
    setPreference("en");
    const lines = composeReportText(answers({ kind: "使いにくい・要望" })).split("\n");
    expect(lines[0]).toBe("[Sorrelwick bug report]");
    expect(lines[1]).not.toContain("使いにくい・要望");
  });
});

describe("describeEnvironment", () => {
  it.each([
    [
      "Linux",
      {
        userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
        platform: "Linux x86_64",
        width: 1920,
        height: 1080,
        pixelRatio: 1.25,
      },
      "Linux x86_64、画面 1920×1080（拡大率 125%）",
    ],
    [
      "no pixel ratio",
      { userAgent: "", platform: "Linux", width: 800, height: 600, pixelRatio: undefined },
      "Linux、画面 800×600（拡大率 100%）",
    ],
    [
      "Windows",
      {
        userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64) Edg/120",
        platform: "Win32",
        width: 1,
        height: 2,
        pixelRatio: 2,
      },
      "Windows（NT 10.0）、画面 1×2（拡大率 200%）",
    ],
  ])("%s", (_name, facts, text) => {
    expect(describeEnvironment(facts)).toBe(text);
  });
});

describe("the buttons' rules", () => {
  it.each([
    ["", "", false],
    ["  ", "\n", false],
    ["a", "", true],
    ["", " b ", true],
  ])("review with %j and %j: %s", (doing, happened, enabled) => {
    expect(canReview({ doing, happened })).toBe(enabled);
  });

  it("sends from 10 characters after trimming", () => {
    expect(canSend("  123456789  ")).toBe(false);
    expect(canSend(" 1234567890 ")).toBe(true);
  });
});

describe("send against a loopback endpoint", () => {
  interface Seen {
    method: string;
    headers: IncomingHttpHeaders;
    body: string;
  }
  let server: Server;
  let base: string;
  let seen: Seen[] = [];
  let status = 200;
  let hold: Promise<void> | null = null;
  let cors = true;

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", async () => {
        const allow: Record<string, string> = cors
          ? { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Content-Type" }
          : {};
        // The DOM under test asks first, as a browser may for another origin.
        if (req.method === "OPTIONS") {
          res.writeHead(204, { ...allow, "Access-Control-Allow-Methods": "POST" });
          res.end();
          return;
        }
        seen.push({ method: req.method ?? "", headers: req.headers, body });
        if (hold) await hold;
        res.writeHead(status, allow);
        res.end("ignored");
      });
    });
    await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/sorrelwick/report`;
  });
  afterAll(() => new Promise<void>((ok) => server.close(() => ok())));
  beforeEach(() => {
    seen = [];
    status = 200;
    hold = null;
    cors = true;
    ReportDraftStore.setState({
      doing: "d",
      happened: "h",
      reply: "  r  ",
      text: "a report of some length",
      version: "0.3.9",
    });
  });

  const lastToast = () => DialogStore.getState().toasts.at(-1);

  it("200: posts the members in order as text/plain, says sent and empties the descriptions", async () => {
    expect(await send(base)).toBe(true);
    expect(seen).toHaveLength(1);
    expect(seen[0].method).toBe("POST");
    expect(seen[0].headers["content-type"]).toBe("text/plain;charset=UTF-8");
    expect(seen[0].body).toBe(
      '{"app":"Sorrelwick","version":"0.3.9","kind":"不具合","text":"a report of some length","reply":"r"}',
    );
    expect(lastToast()).toMatchObject({ kind: "success", text: "送信しました。ご報告ありがとうございます" });
    expect(ReportDraftStore.getState()).toMatchObject({ doing: "", happened: "", reply: "  r  ", sending: false });
  });

  it.each([
    [429, "送信できませんでした（短い時間に何度も送られました。しばらくしてから送ってください）。"],
    [500, "送信できませんでした（受付の応答 500）。"],
  ])("%i: an error toast, the answers kept", async (answer, text) => {
    status = answer;
    expect(await send(base)).toBe(false);
    expect(lastToast()?.kind).toBe("error");
    expect(lastToast()?.text.startsWith(text)).toBe(true);
    expect(ReportDraftStore.getState()).toMatchObject({ doing: "d", happened: "h", sending: false });
  });

  it("an endpoint that does not allow this origin fails, never sent", async () => {
    cors = false;
    expect(await send(base)).toBe(false);
    expect(lastToast()?.kind).toBe("error");
  });

  it("a closed port fails, never sent", async () => {
    const closed = createServer();
    await new Promise<void>((ok) => closed.listen(0, "127.0.0.1", ok));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((ok) => closed.close(() => ok()));
    expect(await send(`http://127.0.0.1:${port}/api/sorrelwick/report`)).toBe(false);
    expect(lastToast()?.kind).toBe("error");
    expect(lastToast()?.text).toMatch(/^送信できませんでした（.+）。/);
  });

  it("the sending flag keeps a second send from starting", async () => {
    let release = () => undefined as void;
    hold = new Promise<void>((ok) => (release = ok));
    const first = send(base);
    expect(ReportDraftStore.getState().sending).toBe(true);
    expect(await send(base)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(seen).toHaveLength(1);
  });
});

describe("review and copy", () => {
  const adapter = (log: Promise<string>) =>
    ({ readLogTail: vi.fn(() => log), health: vi.fn(async () => null) }) as unknown as BackendAdapter;

  it("Back then Review composes the text anew and drops edits", async () => {
    ReportDraftStore.setState({ happened: "止まった", attachLog: true });
    await review(adapter(Promise.reject(new Error("no log"))));
    const first = ReportDraftStore.getState().text;
    expect(first.endsWith("（記録なし）")).toBe(true);
    editDraft({ text: first + "\nedited" });
    backToForm();
    await review(adapter(Promise.resolve("")));
    expect(ReportDraftStore.getState()).toMatchObject({ step: "review", text: first });
  });

  it.each([
    ["the clipboard API", async () => undefined, false, true, "コピーしました"],
    ["the copy command after a refusal", async () => Promise.reject(new Error("denied")), true, true, "コピーしました"],
    [
      "neither",
      async () => Promise.reject(new Error("denied")),
      false,
      false,
      "コピーできませんでした。［ファイルに保存］をお使いください",
    ],
  ])("copying through %s", async (_name, writeText, commandWorks, ok, text) => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(writeText) }, configurable: true });
    const command = vi.fn(() => commandWorks);
    Object.defineProperty(document, "execCommand", { value: command, configurable: true });
    ReportDraftStore.setState({ text: "report" });
    expect(await copy()).toBe(ok);
    expect(DialogStore.getState().toasts.at(-1)?.text).toBe(text);
  });
});
