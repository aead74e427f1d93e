// The shortcut table and its dispatch: the one place that knows which key
// runs which command. Views look a key up with `commandForKeyEvent`.
export {
  TOOL_COMMAND_PREFIX,
  findShortcutCommand,
  shortcutCommands,
  shortcutGroups,
  type ShortcutCommand,
  type ShortcutGroup,
  type ShortcutGroupId,
} from "./commands";
export {
  isTypingKey,
  normalizeKeyEvent,
  reservedKeysFor,
  reservedShortcutKeys,
  shortcutRefusal,
  type KeyEventLike,
} from "./keys";
export {
  SHORTCUTS_STORAGE_KEY,
  ShortcutStore,
  applyAssignment,
  assignShortcut,
  commandForKeyEvent,
  effectiveShortcut,
  loadShortcutOverrides,
  parseShortcutOverrides,
  resetShortcuts,
  type ShortcutOverrides,
  type ShortcutState,
} from "./ShortcutStore";
export {
  ToolRequestStore,
  requestTool,
  takeToolRequest,
  type ToolRequest,
  type ToolRequestState,
} from "./ToolRequestStore";
export { shortcutForKeyPress } from "./dispatch";
