// The back end's commands and the members of their requests, one map for the
// front end: a misspelt command or member is a type error, and a test holds
// the map to the back end's own table. "raw" commands take the document's
// bytes as the body and their options in one header.

/** What one request member holds, in the back end's table's words. */
export type ArgKind = "text" | "textList" | "flag" | "count" | "number" | "optionalFlag" | "optionalNumber";

export const commands = {
  update_log: { message: "text", error: "flag" },
  update_support: {},
  startup_files: {},
  current_user: {},
  health_check: {},
  read_log_tail: { lines: "count" },
  read_settings_file: { path: "text" },
  write_settings_file: { path: "text", contents: "text" },
  write_report_file: { path: "text", contents: "text" },
  read_pdf_file: { path: "text" },
  file_snapshot: { path: "text" },
  save_pdf: "raw",
  mark_opened: { path: "text", pageCount: "optionalNumber" },
  list_recent: {},
  remove_recent: { path: "text" },
  list_versions: { path: "text" },
  read_version_file: { id: "text" },
  restore_version: { id: "text" },
  delete_version: { id: "text" },
  take_job_output: { token: "text" },
  fonts_present: { files: "textList" },
  images_to_pdf: { paths: "textList", keep: "optionalFlag" },
  docuworks_convert: { path: "text" },
  add_text_block: "raw",
  apply_overlay: "raw",
  pdf_info: { path: "text" },
  page_geometry: "raw",
  store_page_clip: "raw",
  apply_page_ops: "raw",
  desk_known_folders: {},
  desk_list: { path: "text" },
  desk_thumbnail: { path: "text", width: "number" },
  desk_rename: { path: "text", newName: "text" },
  desk_move: { paths: "textList", folder: "text" },
  desk_import: { paths: "textList", folder: "text" },
  desk_create_folder: { parent: "text", name: "text" },
  desk_trash: { paths: "textList" },
  desk_merge: { paths: "textList", target: "text" },
  desk_open_folder: { path: "text" },
  ocr_languages: {},
  ocr_document: "raw",
  append_ocr_text: "raw",
  open_doc_window: "raw",
  other_window_count: {},
  take_handoff: {},
  finish_handoff: { id: "text", ok: "flag" },
  prepare_print: "raw",
  open_print_preview: "raw",
  clipboard_set_image: "raw",
  clipboard_image: {},
  open_web_link: { url: "text" },
  set_ui_locale: { locale: "text" },
  ui_locale_bootstrap: {},
} as const satisfies Record<string, Readonly<Record<string, ArgKind>> | "raw">;

type Commands = typeof commands;
export type CommandName = keyof Commands;
/** Commands whose request is the document's bytes. */
export type RawCommandName = { [N in CommandName]: Commands[N] extends "raw" ? N : never }[CommandName];
export type JsonCommandName = Exclude<CommandName, RawCommandName>;

interface ArgValue {
  text: string;
  textList: readonly string[];
  flag: boolean;
  count: number;
  number: number;
  optionalFlag: boolean | null;
  optionalNumber: number | null;
}
type OptionalKind = "optionalFlag" | "optionalNumber";
type Members<N extends JsonCommandName> = Commands[N];

/** The JSON request of a command: its required members, and the optional ones. */
export type CommandArgs<N extends JsonCommandName> = {
  -readonly [K in keyof Members<N> as Members<N>[K] extends OptionalKind ? never : K]: ArgValue[Members<N>[K] &
    ArgKind];
} & {
  -readonly [K in keyof Members<N> as Members<N>[K] extends OptionalKind ? K : never]?: ArgValue[Members<N>[K] &
    ArgKind];
};

/** A command and its request, checked together; a command without members may leave the request out. */
export type CommandCall = {
  [N in JsonCommandName]: keyof Members<N> extends never
    ? [name: N, args?: CommandArgs<N>]
    : [name: N, args: CommandArgs<N>];
}[JsonCommandName];

/** Shell plug-in operations the adapter calls. */
export type PluginName =
  | "plugin:dialog|open"
  | "plugin:dialog|save"
  | "plugin:opener|open_url"
  | "plugin:opener|reveal_item_in_dir"
  | "plugin:updater|check";
