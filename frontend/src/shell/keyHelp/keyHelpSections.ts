import { useMemo } from "react";
import { translate, useLocale } from "../../i18n";
import { platform, platformKeyLabel, takesMacBranches, type Platform } from "../backend/platform";
import { ShortcutStore, effectiveShortcut, shortcutCommands, type ShortcutOverrides } from "../shortcuts";
import { keyHelpTable, type KeyHelpRow } from "./keyHelpTable";

export interface ShownKeyRow {
  keys: string;
  description: string;
  /** The row's command has a key of the user's choosing. */
  highlight: boolean;
}

export interface ShownKeySection {
  id: string;
  title: string;
  rows: ShownKeyRow[];
}

export const CUSTOM_SECTION = "custom";

function shownRow(row: KeyHelpRow, overrides: ShortcutOverrides, on: Platform): ShownKeyRow {
  const label = (text: string) => platformKeyLabel(text, on);
  const mac = takesMacBranches(on);
  let keys: string;
  if (row.command) keys = label(effectiveShortcut(row.command, overrides) ?? translate("shortcuts.noneList"));
  else keys = label(row.keysText ? translate(row.keysText) : (row.keys ?? ""));
  const description = label(translate(mac && row.macDescription ? row.macDescription : row.description));
  return { keys, description, highlight: !!row.command && Object.hasOwn(overrides, row.command) };
}

/** The key-help list ready to show, in the current language, with the current keys. */
export function keyHelpSections(
  overrides: ShortcutOverrides = ShortcutStore.getState().overrides,
  on: Platform = platform,
): ShownKeySection[] {
  const mac = takesMacBranches(on);
  const sections: ShownKeySection[] = keyHelpTable.map((section) => ({
    id: section.id,
    title: translate(section.title),
    rows: section.rows.filter((row) => !(mac && row.notOnMac)).map((row) => shownRow(row, overrides, on)),
  }));
  const custom: ShownKeyRow[] = [];
  for (const command of shortcutCommands) {
    if (command.group !== "tools" && command.group !== "mode") continue;
    const key = effectiveShortcut(command.id, overrides);
    if (key === null) continue;
    const description =
      command.group === "tools" ? translate("shortcuts.toolPrefix", { tool: command.label }) : command.label;
    custom.push({ keys: platformKeyLabel(key, on), description, highlight: true });
  }
  if (custom.length > 0) sections.push({ id: CUSTOM_SECTION, title: translate("shortcuts.customGroup"), rows: custom });
  return sections;
}

/** `keyHelpSections` for the current keys, made again when they or the language change. */
export function useKeyHelpSections(): ShownKeySection[] {
  const overrides = ShortcutStore((s) => s.overrides);
  const { locale } = useLocale();
  return useMemo(() => keyHelpSections(overrides), [overrides, locale]);
}
