// A fake desktop for front-end tests in a plain page: the shell's channel
// (window label "main", platform "linux") and a fetch wrapper that answers
// ipc://localhost/* the way the shell does, with the `sw-ipc-reply` header
// the page's bridge reads. Every request is recorded.
//
// Load it before the page's scripts (Playwright's page.addInitScript, or
// evaluated in a Vitest DOM). Tests steer it through window.__fakeDesktop:
//   replies[name] = answer, or a function (request) => answer (may be async)
//   answer: json(value) | bytes(arrayOrUint8) | reject(rejectionObject) | fail(text)
//         or any other value, answered as JSON
//   emit(event, payload): an event from the back end ("open-files",
//         "sw-handoff", "sw-drag-drop" {paths}, "sw-close-requested")
//   requests: [{name, headers, args, bytes}], calls(name), listening[event]
(function () {
  "use strict";
  const root = typeof window !== "undefined" ? window : globalThis;
  const handlers = new Set();
  const channel = Object.freeze({
    label: root.__fakeDesktopLabel || "main",
    key: "0123456789abcdef".repeat(4),
    platform: "linux",
    automation: false,
    dispatch(name, payload) {
      for (const handler of Array.from(handlers)) {
        try {
          handler(name, payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
    subscribe(handler) {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  });
  Object.defineProperty(root, "__swChannel", { value: channel, configurable: true, enumerable: false });

  const answerOf = (kind, body) => ({ __fakeReply: kind, body });
  const fake = {
    requests: [],
    replies: {},
    listening: {},
    title: null,
    destroyed: false,
    json: (value) => answerOf("json", value),
    bytes: (value) => answerOf("bytes", value),
    reject: (rejection) => answerOf("rejection", rejection),
    fail: (text) => answerOf("text", text),
    emit: (event, payload) => channel.dispatch(event, payload === undefined ? null : payload),
    calls(name) {
      return fake.requests.filter((r) => r.name === name);
    },
  };

  const defaults = {
    ui_locale_bootstrap: () => ({ existingProfile: true, preferredLanguages: ["ja"] }),
    current_user: () => "tester",
    health_check: () => ({ version: "0.3.9", dbReady: true, pdfiumReady: true, qpdfReady: true }),
    startup_files: () => [],
    take_handoff: () => fake.bytes([]),
    clipboard_image: () => fake.bytes([]),
    other_window_count: () => 0,
    finish_handoff: () => true,
    "plugin:event|listen": (request) => {
      fake.listening[request.args.event] = (fake.listening[request.args.event] || 0) + 1;
      return 1;
    },
    "plugin:event|unlisten": (request) => {
      fake.listening[request.args.event] = (fake.listening[request.args.event] || 1) - 1;
      return null;
    },
    "plugin:window|set_title": (request) => {
      fake.title = request.args.value;
      return null;
    },
    "plugin:window|destroy": () => {
      fake.destroyed = true;
      return null;
    },
  };

  function respond(answer) {
    const reply = answer && answer.__fakeReply ? answer : answerOf("json", answer === undefined ? null : answer);
    const headers = (kind, type) => ({ "sw-ipc-reply": kind, "Content-Type": type });
    switch (reply.__fakeReply) {
      case "bytes":
        return new Response(new Uint8Array(reply.body), {
          status: 200,
          headers: headers("bytes", "application/octet-stream"),
        });
      case "rejection":
        return new Response(JSON.stringify(reply.body), {
          status: 400,
          headers: headers("rejection", "application/json"),
        });
      case "text":
        return new Response(String(reply.body), { status: 400, headers: headers("text", "text/plain") });
      default:
        return new Response(JSON.stringify(reply.body), { status: 200, headers: headers("json", "application/json") });
    }
  }

  const realFetch = root.__fakeDesktopRealFetch || root.fetch.bind(root);
  root.__fakeDesktopRealFetch = realFetch;
  root.fetch = async function (input, init) {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith("ipc://localhost/")) return realFetch(input, init);
    init = init || {};
    const name = decodeURIComponent(url.slice("ipc://localhost/".length));
    const headers = Object.assign({}, init.headers);
    const json = String(headers["Content-Type"] || "").startsWith("application/json");
    const request = {
      name,
      headers,
      args: json ? JSON.parse(init.body || "{}") : null,
      bytes: json
        ? null
        : Array.from(
            new Uint8Array(
              init.body
                ? init.body.buffer.slice(init.body.byteOffset, init.body.byteOffset + init.body.byteLength)
                : [],
            ),
          ),
    };
    fake.requests.push(request);
    let answer = Object.prototype.hasOwnProperty.call(fake.replies, name) ? fake.replies[name] : defaults[name];
    if (typeof answer === "function") answer = await answer(request);
    return respond(answer);
  };
  Object.defineProperty(root, "__fakeDesktop", { value: fake, configurable: true, writable: true });
})();
