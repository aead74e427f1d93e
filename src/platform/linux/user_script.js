// Injected at document start into the top frame of the application's own
// pages only. `config` is {label, key, automation} of the window.
//
// It defines the command channel `window.__swChannel` and replaces three page
// behaviours: links that leave the application go to the link opener, and
// `alert` / `confirm` become native dialogs.
(function (config) {
  "use strict";
  if (window.top !== window) return;
  if (location.protocol !== "sorrelwick:" || location.host !== "localhost") return;

  const handlers = new Set();
  const channel = Object.freeze({
    label: config.label,
    key: config.key,
    platform: "linux",
    automation: config.automation === true,
    // Events from the back end arrive here, payloads as the back end sent them.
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
  Object.defineProperty(window, "__swChannel", { value: channel, enumerable: false });

  function call(name, args) {
    return fetch("ipc://localhost/" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json", "sw-ipc-key": config.key },
      body: JSON.stringify(args),
    }).then(async (response) => {
      const text = await response.text();
      if (response.ok) return text === "" ? null : JSON.parse(text);
      const kind = response.headers.get("sw-ipc-reply");
      throw kind === "rejection" ? JSON.parse(text) : text;
    });
  }

  // Links: the primary button without Command (Meta) or Option (Alt), on a
  // link with an address that opens a new context (target _blank, or Control
  // or Shift held), to a web, mail or telephone address.
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find((node) => node instanceof Element && node.nodeName.toUpperCase() === "A");
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let protocol;
    try {
      protocol = new URL(link.href).protocol;
    } catch {
      return;
    }
    if (!schemes.includes(protocol)) return;
    event.preventDefault();
    call("plugin:opener|open_url", { url: link.href }).catch((error) => console.error(error));
  });

  window.alert = function (message) {
    call("plugin:dialog|message", { message: String(message) }).catch((error) => console.error(error));
  };
  window.confirm = function (message) {
    return call("plugin:dialog|confirm", { message: String(message) });
  };
})
