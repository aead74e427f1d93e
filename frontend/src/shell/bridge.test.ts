import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentWindow, emitTo, exposeForAutomation, invoke, listen, type Channel } from "./bridge";

type Sent = { name: string; headers: Record<string, string>; body: unknown };
let sent: Sent[] = [];
let handlers: Set<(name: string, payload: unknown) => void>;
let replies: Record<string, () => Response>;

function response(status: number, kind: string, body: BodyInit, type = "application/json") {
  return new Response(body, { status, headers: { "sw-ipc-reply": kind, "Content-Type": type } });
}

function install(automation = false) {
  handlers = new Set();
  const channel: Channel = {
    label: "w-0123456789ab",
    key: "f".repeat(64),
    platform: "linux",
    automation,
    dispatch: (name, payload) => handlers.forEach((h) => h(name, payload)),
    subscribe: (h) => {
      handlers.add(h);
      return () => handlers.delete(h);
    },
  };
  Object.defineProperty(window, "__swChannel", { value: channel, configurable: true });
}

beforeEach(() => {
  sent = [];
  replies = {};
  install();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const name = decodeURIComponent(url.replace("ipc://localhost/", ""));
      sent.push({ name, headers: init.headers as Record<string, string>, body: init.body });
      return replies[name]?.() ?? response(200, "json", "null");
    }),
  );
});

afterEach(() => {
  delete (window as { __swChannel?: Channel }).__swChannel;
  delete window.__swBridge;
});

describe("invoke", () => {
  it("sends JSON arguments with the key to the encoded name", async () => {
    replies["fonts_present"] = () => response(200, "json", "[false]");
    await expect(invoke("fonts_present", { files: ["a b.ttf"] })).resolves.toEqual([false]);
    expect(sent[0]).toEqual({
      name: "fonts_present",
      headers: { "Content-Type": "application/json", "sw-ipc-key": "f".repeat(64) },
      body: '{"files":["a b.ttf"]}',
    });
    expect(vi.mocked(fetch).mock.calls[0][0]).toBe("ipc://localhost/fonts_present");
    await invoke("plugin:window|close");
    expect(vi.mocked(fetch).mock.calls[1][0]).toBe("ipc://localhost/plugin%3Awindow%7Cclose");
  });

  it("sends bytes as the raw body with the option header", async () => {
    replies["save_pdf"] = () => response(200, "bytes", new Uint8Array([1, 2, 3]), "application/octet-stream");
    const body = new Uint8Array([37, 80, 68, 70]);
    const answer = await invoke<ArrayBuffer>("save_pdf", body, { headers: { "x-save-options": "%7B%7D" } });
    expect(Array.from(new Uint8Array(answer))).toEqual([1, 2, 3]);
    expect(sent[0].body).toBe(body);
    expect(sent[0].headers).toMatchObject({
      "Content-Type": "application/octet-stream",
      "x-save-options": "%7B%7D",
      "sw-ipc-length": "4",
    });
  });

  it("answers null, and rejects with the object or the text", async () => {
    await expect(invoke("desk_trash", { paths: [] })).resolves.toBeNull();
    const rejection = { code: "general", message: "未対応", messageKey: "native.desk.unsupported", messageParams: {} };
    replies["desk_trash"] = () => response(400, "rejection", JSON.stringify(rejection));
    await expect(invoke("desk_trash", { paths: ["/a"] })).rejects.toEqual(rejection);
    replies["Ocr_languages"] = () => response(404, "text", "Command Ocr_languages not found", "text/plain");
    await expect(invoke("Ocr_languages")).rejects.toBe("Command Ocr_languages not found");
    vi.mocked(fetch).mockRejectedValueOnce(new TypeError("Load failed"));
    await expect(invoke("ocr_languages")).rejects.toBe("Load failed");
  });
});

describe("events", () => {
  it("listens for one event name and stops on unlisten", async () => {
    const got: unknown[] = [];
    const stop = await listen("open-files", (e) => got.push(e.payload));
    expect(sent.map((s) => [s.name, s.body])).toEqual([["plugin:event|listen", '{"event":"open-files"}']]);
    window.__swChannel!.dispatch("open-files", null);
    window.__swChannel!.dispatch("sw-handoff", 1);
    stop();
    stop();
    window.__swChannel!.dispatch("open-files", 2);
    expect(got).toEqual([null]);
    expect(sent.filter((s) => s.name === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("emits to one window by label", async () => {
    await emitTo("main", "open-files");
    expect(sent[0]).toMatchObject({
      name: "plugin:event|emit_to",
      body: '{"target":"main","event":"open-files","payload":null}',
    });
  });
});

describe("the current window", () => {
  it("is destroyed after a close request unless the handler prevents it", async () => {
    let prevent = true;
    await currentWindow.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    window.__swChannel!.dispatch("sw-close-requested", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.some((s) => s.name === "plugin:window|destroy")).toBe(false);
    prevent = false;
    window.__swChannel!.dispatch("sw-close-requested", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.filter((s) => s.name === "plugin:window|destroy")).toHaveLength(1);
  });

  it("names its own label and sends no label with its commands", async () => {
    expect(currentWindow.label).toBe("w-0123456789ab");
    await currentWindow.setTitle("Report.pdf");
    expect(sent[0]).toMatchObject({ name: "plugin:window|set_title", body: '{"value":"Report.pdf"}' });
  });
});

describe("automation", () => {
  it("exposes the bridge only to an automated window", () => {
    exposeForAutomation();
    expect(window.__swBridge).toBeUndefined();
    install(true);
    exposeForAutomation();
    expect(window.__swBridge?.invoke).toBe(invoke);
  });
});
