import { translate } from "../../i18n";
// The palette is plain data: the viewer's index would pull the engine, and an
// import cycle through the shell, into the shortcut table.
// eslint-disable-next-line no-restricted-imports
import { paletteTools, toolLabel, toolPalette } from "../../viewer/toolPalette";
import { isMac } from "../backend/platform";

export type ShortcutGroupId = "general" | "document" | "view" | "mode" | "tools";

export interface ShortcutGroup {
  id: ShortcutGroupId;
  /** Text key of the heading. */
  title: string;
}

export const shortcutGroups: readonly ShortcutGroup[] = [
  { id: "general", title: "support.keys.general" },
  { id: "document", title: "shortcuts.group.document" },
  { id: "view", title: "shortcuts.group.view" },
  { id: "mode", title: "shortcuts.group.mode" },
  { id: "tools", title: "shortcuts.group.tools" },
];

export interface ShortcutCommand {
  readonly id: string;
  readonly group: ShortcutGroupId;
  readonly default: string | null;
  /** The name in the current language, read anew each time. */
  readonly label: string;
  /** The tool's id, for the tool commands. */
  readonly toolId?: string;
}

function command(id: string, group: ShortcutGroupId, key: string | null, labelKey: () => string): ShortcutCommand {
  return {
    id,
    group,
    default: key,
    get label() {
      return translate(labelKey());
    },
  };
}

export const TOOL_COMMAND_PREFIX = "tool:";

// The order is the tie-break of a key lookup and the order of every list.
export const shortcutCommands: readonly ShortcutCommand[] = [
  command("open", "general", "Ctrl+O", () => (isMac ? "support.keys.openMac" : "support.keys.open")),
  command("save", "document", "Ctrl+S", () => "support.keys.save"),
  command("saveAs", "document", "Ctrl+Shift+S", () => "support.keys.saveAs"),
  command("print", "document", "Ctrl+P", () => "support.keys.print"),
  command("closeTab", "document", "Ctrl+W", () => "support.keys.closeTab"),
  command("search", "view", "Ctrl+F", () => "support.keys.find"),
  command("gotoPage", "view", "Ctrl+G", () => "support.keys.goTo"),
  command("fitPage", "view", "Ctrl+0", () => "shortcuts.cmd.fitPage"),
  command("actualSize", "view", "Ctrl+1", () => "support.keys.actualSize"),
  command("fitWidth", "view", "Ctrl+2", () => "support.keys.fitWidth"),
  command("hand", "view", "H", () => "support.keys.pan"),
  command("sidebar", "view", "F4", () => "support.keys.sidebar"),
  command("mode:view", "mode", null, () => "shortcuts.cmd.modeView"),
  command("mode:annotate", "mode", null, () => "shortcuts.cmd.modeAnnotate"),
  command("mode:pages", "mode", null, () => "shortcuts.cmd.modePages"),
  ...paletteTools(toolPalette).map((tool): ShortcutCommand => ({
    id: TOOL_COMMAND_PREFIX + tool.id,
    group: "tools",
    default: null,
    toolId: tool.id,
    get label() {
      return toolLabel(tool.label);
    },
  })),
];

const byId = new Map(shortcutCommands.map((c) => [c.id, c]));

export function findShortcutCommand(id: string): ShortcutCommand | undefined {
  return byId.get(id);
}
