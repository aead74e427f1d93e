import { translate } from "../../i18n";
import { backend, type BackendAdapter } from "../backend";
import { showToast } from "../dialogs";
import { isModalOpen } from "../keyboard";
import {
  AUTO_KEY,
  BACKGROUND_INTERVAL_MS,
  LAST_VERSION_KEY,
  SNOOZE_KEY,
  SNOOZE_MS,
  STARTUP_DELAY_MS,
  UpdateStore,
  failureKey,
  isBusy,
  isSnoozed,
  readStored,
  writeStored,
} from "./UpdateStore";

export type CheckTrigger = "manual" | "startup" | "background";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function checkForUpdate(trigger: CheckTrigger, adapter: BackendAdapter = backend): Promise<void> {
  const start = UpdateStore.getState();
  if (!start.support?.enabled || isBusy(start.phase)) return;
  if (start.phase === "failed" && trigger !== "manual") return;
  UpdateStore.setState({ phase: "checking", error: null });
  try {
    const offer = await adapter.checkUpdate();
    if (!offer) {
      UpdateStore.setState({ phase: "idle", update: null, downloaded: false, dialogOpen: false });
      if (trigger === "manual") showToast(translate("support.update.latest"), "success");
      return;
    }
    const held = UpdateStore.getState();
    const isNew = held.update?.version !== offer.version;
    if (isNew) adapter.updateLog(`found ${offer.version} (current ${offer.currentVersion}, ${trigger})`);
    const open =
      trigger === "manual" || (trigger === "startup" && !isModalOpen() && !isSnoozed(offer.version, Date.now()));
    UpdateStore.setState({
      phase: "available",
      update: offer,
      downloaded: !isNew && held.downloaded,
      received: 0,
      total: null,
      dialogOpen: open,
    });
    if (trigger === "background" && isNew) {
      showToast(translate("support.update.background", { version: offer.version }), "info");
    }
  } catch (error) {
    adapter.updateLog(`check failed (${trigger}): ${messageOf(error)}`, true);
    UpdateStore.setState((s) => ({ phase: s.update ? "available" : "idle" }));
    if (trigger === "manual") showToast(translate("support.update.checkFailure"), "error");
  }
}

export function openUpdateDialog(): void {
  if (UpdateStore.getState().update) UpdateStore.setState({ dialogOpen: true });
}

/** Later and Close: the offered version waits a day. */
export function snoozeUpdate(now: number = Date.now()): void {
  const { phase, update } = UpdateStore.getState();
  if (isBusy(phase)) return;
  if (update) writeStored(SNOOZE_KEY, JSON.stringify({ version: update.version, until: now + SNOOZE_MS }));
  UpdateStore.setState({ dialogOpen: false, phase: update ? "available" : "idle", error: null });
}

export async function installUpdate(
  confirmLeave: () => Promise<boolean>,
  adapter: BackendAdapter = backend,
): Promise<void> {
  const { update, phase, downloaded } = UpdateStore.getState();
  if (!update || isBusy(phase)) return;
  let step: "download" | "install" = "download";
  try {
    if (!downloaded) {
      UpdateStore.setState({ phase: "downloading", received: 0, total: null, error: null });
      adapter.updateLog(`downloading ${update.version}`);
      await update.download((received, total) => UpdateStore.setState({ received, total }));
      UpdateStore.setState({ downloaded: true });
    }
    UpdateStore.setState({ phase: "confirming", error: null });
    if (!(await confirmLeave())) {
      UpdateStore.setState({ phase: "available", dialogOpen: false });
      return;
    }
    step = "install";
    UpdateStore.setState({ phase: "installing" });
    adapter.updateLog(`installing ${update.version}`);
    await update.install();
    UpdateStore.setState({ phase: "idle", update: null, downloaded: false, dialogOpen: false });
  } catch (error) {
    const message = messageOf(error);
    adapter.updateLog(`${step} failed: ${message}`, true);
    const errorKey = failureKey(step, message);
    UpdateStore.setState({
      phase: "failed",
      downloaded: step === "install",
      errorKey,
      error: translate(errorKey),
      dialogOpen: true,
    });
  }
}

export function setUpdateAutoCheck(on: boolean): void {
  writeStored(AUTO_KEY, on ? "1" : "0");
  UpdateStore.setState({ autoCheck: on });
}

let running = false;
// What a failed or malformed support answer counts as.
const OFF = { enabled: false, reason: "dev" };

/**
 * Starts the automatic checks and the version-change notice, once per page;
 * answers the function that stops them. A second start while one runs does nothing.
 */
export function startUpdateScheduler(adapter: BackendAdapter = backend): () => void {
  if (running) return () => undefined;
  running = true;
  let live = true;
  let startup: ReturnType<typeof setTimeout> | undefined;
  const interval = setInterval(() => {
    if (UpdateStore.getState().autoCheck) void checkForUpdate("background", adapter);
  }, BACKGROUND_INTERVAL_MS);

  adapter.health().then(
    (health) => {
      const version = health?.version;
      if (!live || typeof version !== "string") return;
      const last = readStored(LAST_VERSION_KEY);
      if (last !== null && last !== version) {
        adapter.updateLog(`now running ${version} (was ${last})`);
        showToast(translate("support.update.completed", { version }), "success");
      }
      writeStored(LAST_VERSION_KEY, version);
    },
    () => undefined,
  );

  adapter.updateSupport().then(
    (answer) => {
      if (!live) return;
      const support = typeof answer?.enabled === "boolean" ? answer : OFF;
      UpdateStore.setState({ support });
      if (support.enabled && UpdateStore.getState().autoCheck) {
        startup = setTimeout(() => void checkForUpdate("startup", adapter), STARTUP_DELAY_MS);
      }
    },
    () => live && UpdateStore.setState({ support: OFF }),
  );

  return () => {
    if (!live) return;
    live = false;
    running = false;
    clearInterval(interval);
    clearTimeout(startup);
  };
}
