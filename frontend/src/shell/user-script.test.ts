// @vitest-environment-options {"settings":{"navigation":{"disableMainFrameNavigation":true,"disableChildFrameNavigation":true,"disableChildPageNavigation":true,"disableFallbackToSetURL":true}}}
// The page scripts the shell injects, run as the shell sends them: the link
// opener's click rules and the native alert and confirm.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const source = readFileSync(resolve(__dirname, "../../../src/platform/linux/user_script.js"), "utf8");

type Call = { name: string; args: unknown; headers: Record<string, string> };
let calls: Call[] = [];

function reply(status: number, kind: string, text: string) {
  return {
    ok: status >= 200 && status < 300,
    status,
    headers: { get: (name: string) => (name.toLowerCase() === "sw-ipc-reply" ? kind : null) },
    text: async () => text,
  };
}

beforeAll(() => {
  (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL(
    "sorrelwick://localhost/index.html",
  );
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const name = decodeURIComponent(url.replace("ipc://localhost/", ""));
      calls.push({ name, args: JSON.parse(String(init.body)), headers: init.headers as Record<string, string> });
      if (name === "plugin:dialog|confirm") return reply(403, "text", `Command ${name} not allowed by ACL`);
      return reply(200, "json", "null");
    }),
  );
  new Function("return (" + source + "\n)")()({ label: "main", key: "k".repeat(64), automation: false });
  // Clicks the script lets through must not navigate the test page.
  window.addEventListener("click", (e) => e.preventDefault());
});

beforeEach(() => {
  calls = [];
  document.body.innerHTML = "";
});

async function click(
  html: string,
  init: MouseEventInit = {},
  { on = "a", cancelFirst = false }: { on?: string; cancelFirst?: boolean } = {},
) {
  document.body.innerHTML = html;
  const target = document.querySelector(on)!;
  if (cancelFirst) target.addEventListener("click", (e) => e.preventDefault());
  target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, ...init }));
  await Promise.resolve();
  return calls.filter((c) => c.name === "plugin:opener|open_url").map((c) => (c.args as { url: string }).url);
}

describe("the link opener's clicks", () => {
  const cases: [string, string, MouseEventInit, { on?: string; cancelFirst?: boolean }, string[]][] = [
    [
      "https, target _blank",
      `<a href="https://maker.example/a" target="_blank">x</a>`,
      {},
      {},
      ["https://maker.example/a"],
    ],
    ["http, target _blank", `<a href="http://other.example/" target="_blank">x</a>`, {}, {}, ["http://other.example/"]],
    ["mailto", `<a href="mailto:a@b.example" target="_blank">x</a>`, {}, {}, ["mailto:a@b.example"]],
    ["tel", `<a href="tel:+123" target="_blank">x</a>`, {}, {}, ["tel:+123"]],
    [
      "Control held, no target",
      `<a href="https://maker.example/">x</a>`,
      { ctrlKey: true },
      {},
      ["https://maker.example/"],
    ],
    [
      "Shift held, no target",
      `<a href="https://maker.example/">x</a>`,
      { shiftKey: true },
      {},
      ["https://maker.example/"],
    ],
    [
      "inside the link",
      `<a href="https://maker.example/" target="_blank"><span>x</span></a>`,
      {},
      { on: "span" },
      ["https://maker.example/"],
    ],
    ["no target, no key", `<a href="https://maker.example/">x</a>`, {}, {}, []],
    ["Command (Meta) held", `<a href="https://maker.example/" target="_blank">x</a>`, { metaKey: true }, {}, []],
    ["Option (Alt) held", `<a href="https://maker.example/" target="_blank">x</a>`, { altKey: true }, {}, []],
    ["middle button", `<a href="https://maker.example/" target="_blank">x</a>`, { button: 1 }, {}, []],
    ["another scheme", `<a href="ftp://maker.example/" target="_blank">x</a>`, {}, {}, []],
    ["an app page", `<a href="/help.html" target="_blank">x</a>`, {}, {}, []],
    ["no address", `<a target="_blank">x</a>`, {}, {}, []],
    ["cancelled by the page", `<a href="https://maker.example/" target="_blank">x</a>`, {}, { cancelFirst: true }, []],
  ];
  it.each(cases)("%s", async (_what, html, init, where, expected) => {
    expect(await click(html, init, where)).toEqual(expected);
  });

  it("sends the key and JSON", async () => {
    await click(`<a href="https://maker.example/" target="_blank">x</a>`);
    expect(calls[0].headers).toMatchObject({ "Content-Type": "application/json", "sw-ipc-key": "k".repeat(64) });
  });
});

describe("dialogs", () => {
  it("alert shows a native message with the text of its argument", async () => {
    window.alert(42 as unknown as string);
    await Promise.resolve();
    expect(calls).toEqual([expect.objectContaining({ name: "plugin:dialog|message", args: { message: "42" } })]);
  });

  it("confirm calls the (refused) native question and answers a promise", async () => {
    const answer = window.confirm("sure?") as unknown as Promise<boolean>;
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).rejects.toBe("Command plugin:dialog|confirm not allowed by ACL");
    expect(calls[0]).toMatchObject({ name: "plugin:dialog|confirm", args: { message: "sure?" } });
  });
});

describe("the channel object", () => {
  it("is fixed and dispatches events to its subscribers", () => {
    const channel = window.__swChannel!;
    expect(channel).toMatchObject({ label: "main", platform: "linux", automation: false });
    const got: unknown[] = [];
    const stop = channel.subscribe((name, payload) => got.push([name, payload]));
    channel.dispatch("open-files", null);
    stop();
    channel.dispatch("open-files", 1);
    expect(got).toEqual([["open-files", null]]);
    expect(() => {
      (window as unknown as { __swChannel: unknown }).__swChannel = {};
    }).toThrow();
  });
});
