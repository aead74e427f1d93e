// Key help: the list of keys and mouse actions (also the help dialog's keys
// page) and the shortcut editor.
export { KEY_HELP_MODAL, KeyHelpDialog } from "./KeyHelpDialog";
export { KeyHelpList } from "./KeyHelpList";
export { ShortcutEditor } from "./ShortcutEditor";
export { isCapturingShortcut } from "./capture";
export { keyHelpTable, type KeyHelpRow, type KeyHelpSection } from "./keyHelpTable";
export {
  CUSTOM_SECTION,
  keyHelpSections,
  useKeyHelpSections,
  type ShownKeyRow,
  type ShownKeySection,
} from "./keyHelpSections";
