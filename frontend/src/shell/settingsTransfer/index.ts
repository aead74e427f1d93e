// Moving the preferences to another computer through one settings file.
export { SettingsTransferRow } from "./SettingsTransferRow";
export { applySettings, collectSettings, parseSettingsFile, summariseSettings, type SettingsFile } from "./settings";
export { exportSettings, importSettings } from "./transfer";
