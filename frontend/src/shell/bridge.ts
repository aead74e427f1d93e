// The page's side of the command channel: calls, events and the current
// window. It exists only inside an application window, where the shell's
// user script has defined `window.__swChannel`.

export interface Channel {
  readonly label: string;
  readonly key: string;
  readonly platform: string;
  readonly automation: boolean;
  dispatch(name: string, payload: unknown): void;
  subscribe(handler: (name: string, payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __swChannel?: Channel;
    __swBridge?: Bridge;
  }
}

export function channel(): Channel | undefined {
  return typeof window === "undefined" ? undefined : window.__swChannel;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

const BASE = "ipc://localhost/";

function requireChannel(): Channel {
  const c = channel();
  if (!c) throw "the command channel is not available outside an application window";
  return c;
}

// Calls a command. JSON arguments go as application/json, bytes as the raw
// body with the options in `headers`. Resolves with the JSON result (null
// for none) or an ArrayBuffer for bytes; rejects with the rejection object
// of a failed command or the shell's plain text for a failed call.
export async function invoke<T = unknown>(name: string, args: unknown = {}, options: InvokeOptions = {}): Promise<T> {
  const c = requireChannel();
  const raw = args instanceof Uint8Array;
  const headers: Record<string, string> = {
    ...options.headers,
    "Content-Type": raw ? "application/octet-stream" : "application/json",
    "sw-ipc-key": c.key,
  };
  if (raw) headers["sw-ipc-length"] = String((args as Uint8Array).byteLength);
  let response: Response;
  try {
    response = await fetch(BASE + encodeURIComponent(name), {
      method: "POST",
      headers,
      body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args ?? {}),
    });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  const kind = response.headers.get("sw-ipc-reply");
  if (kind === "bytes") return (await response.arrayBuffer()) as T;
  const text = await response.text();
  if (kind === "json") return JSON.parse(text) as T;
  if (kind === "rejection") throw JSON.parse(text);
  throw text;
}

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

// Subscribes to an event sent to this window. The returned function may be
// called at once; the subscription is then dropped as soon as it is made.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const c = requireChannel();
  const stop = c.subscribe((name, payload) => {
    if (name === event) handler({ event: name, payload: payload as T });
  });
  await invoke("plugin:event|listen", { event });
  let done = false;
  return () => {
    if (done) return;
    done = true;
    stop();
    invoke("plugin:event|unlisten", { event }).catch(() => {});
  };
}

// Subscribes in the same way, but returns the unsubscribe function at once:
// it may be called before the subscription is in place.
export function subscribe<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  let stopped = false;
  let stop: Unlisten | undefined;
  listen(event, handler)
    .then((u) => (stopped ? u() : (stop = u)))
    .catch((error) => console.error(error));
  return () => {
    stopped = true;
    stop?.();
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}

export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

// The window this page runs in. Window commands act on the calling window
// only: the shell knows it from the web view, not from anything sent here.
export const currentWindow = {
  get label(): string {
    return requireChannel().label;
  },
  close: () => invoke<null>("plugin:window|close"),
  destroy: () => invoke<null>("plugin:window|destroy"),
  setFocus: () => invoke<null>("plugin:window|set_focus"),
  setTitle: (title: string) => invoke<null>("plugin:window|set_title", { value: title }),
  unminimize: () => invoke<null>("plugin:window|unminimize"),
  // While subscribed, the close button asks the page instead of closing;
  // the window is destroyed after the handler unless it prevents that.
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> {
    return listen("sw-close-requested", async () => {
      let prevented = false;
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        get defaultPrevented() {
          return prevented;
        },
      };
      await handler(event);
      if (!prevented) await currentWindow.destroy();
    });
  },
};

export interface Bridge {
  invoke: typeof invoke;
  listen: typeof listen;
  emit: typeof emit;
  emitTo: typeof emitTo;
  currentWindow: typeof currentWindow;
}

// Automated tests drive the page through this; it exists only when the app
// was started with --automation.
export function exposeForAutomation(): void {
  const c = channel();
  if (c?.automation) window.__swBridge = { invoke, listen, emit, emitTo, currentWindow };
}
