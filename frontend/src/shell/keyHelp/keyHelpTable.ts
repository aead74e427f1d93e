// The fixed sections of the key-help list. A row with a command shows that
// command's current key in place of the keys written here.

export interface KeyHelpRow {
  /** The keys as shown, or `keysText`, the text key for them. */
  keys?: string;
  keysText?: string;
  /** Text key of the description. */
  description: string;
  /** The description on platforms that take the macOS branches. */
  macDescription?: string;
  /** Left out on platforms that take the macOS branches. */
  notOnMac?: boolean;
  command?: string;
}

export interface KeyHelpSection {
  id: string;
  title: string;
  rows: readonly KeyHelpRow[];
}

export const keyHelpTable: readonly KeyHelpSection[] = [
  {
    id: "general",
    title: "support.keys.general",
    rows: [
      { keys: "Ctrl+O", description: "support.keys.open", macDescription: "support.keys.openMac", command: "open" },
      { keys: "Ctrl+Tab / Ctrl+Shift+Tab", description: "support.keys.tabs" },
      { keys: "Ctrl+W", description: "support.keys.closeTab", command: "closeTab" },
      { keysText: "windows.keys.dragTab", description: "windows.keys.dragTabAction" },
      { keys: "F1", description: "support.keys.show" },
    ],
  },
  {
    id: "edit",
    title: "support.keys.edit",
    rows: [
      { keys: "Ctrl+S", description: "support.keys.save", command: "save" },
      { keys: "Ctrl+Shift+S", description: "support.keys.saveAs", command: "saveAs" },
      { keys: "Ctrl+P", description: "support.keys.print", command: "print" },
      { keys: "Ctrl+Z / Ctrl+Y", description: "support.keys.undo" },
      { keys: "Ctrl+C", description: "support.keys.copy" },
      { keys: "Ctrl+X / Ctrl+V", description: "support.keys.cutPaste" },
      { keys: "Delete", description: "support.keys.deleteAnnotation" },
      { keys: "Esc", description: "support.keys.selectTool" },
    ],
  },
  {
    id: "zoom",
    title: "support.keys.zoom",
    rows: [
      { keysText: "support.keys.wheel", description: "support.keys.zoomAreas" },
      { keys: "Ctrl+“+” / Ctrl+“−”", description: "support.keys.zoomInOut" },
      { keys: "Ctrl+0", description: "support.keys.fitPage", command: "fitPage" },
      { keys: "Ctrl+1", description: "support.keys.actualSize", command: "actualSize" },
      { keys: "Ctrl+2", description: "support.keys.fitWidth", command: "fitWidth" },
    ],
  },
  {
    id: "navigation",
    title: "support.keys.navigation",
    rows: [
      { keys: "PageDown / Space", description: "support.keys.down" },
      { keys: "PageUp / Shift+Space", description: "support.keys.up" },
      { keys: "↑ / ↓", description: "support.keys.scroll" },
      { keys: "← / →", description: "support.keys.previousNext" },
      { keys: "Home / End", description: "support.keys.firstLast" },
      { keys: "Ctrl+G", description: "support.keys.goTo", command: "gotoPage" },
      { keys: "Ctrl+F", description: "support.keys.find", command: "search" },
      { keys: "H", description: "support.keys.pan", command: "hand" },
      { keys: "F4", description: "support.keys.sidebar", command: "sidebar" },
    ],
  },
  {
    id: "pages",
    title: "support.keys.pages",
    rows: [
      { keys: "Ctrl+A", description: "support.keys.selectPages" },
      { keysText: "support.keys.multiKey", description: "support.keys.multi" },
      { keys: "R / Shift+R", description: "support.keys.rotate" },
      { keys: "Delete", description: "support.keys.deletePage" },
      { keys: "Esc", description: "support.keys.clear" },
    ],
  },
  {
    id: "desk",
    title: "support.keys.desk",
    rows: [
      { keys: "Enter", description: "support.keys.openSelected" },
      { keys: "F2", description: "support.keys.rename" },
      // The recycle bin is refused there.
      { keys: "Delete", description: "support.keys.trash", notOnMac: true },
      { keys: "Backspace", description: "support.keys.parent" },
      { keys: "Ctrl+A", description: "support.keys.selectAll" },
      { keys: "Ctrl+F", description: "support.keys.filter" },
      { keys: "F5", description: "support.keys.refresh" },
    ],
  },
];
