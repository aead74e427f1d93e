// Entry points of the IPC commands, one per command, grouped by the
// subsystem that owns the service. Each takes its arguments from the call in
// table order and answers through it.
#pragma once

#include "app/dispatch.h"

namespace commands {

// Application core (commands/core.cpp)
void update_log(app::Call call);
void update_support(app::Call call);
void startup_files(app::Call call);
void current_user(app::Call call);
void health_check(app::Call call);
void read_log_tail(app::Call call);
void read_settings_file(app::Call call);
void write_settings_file(app::Call call);
void write_report_file(app::Call call);

// Document files and version history (commands/files.cpp)
void read_pdf_file(app::Call call);
void file_snapshot(app::Call call);
void save_pdf(app::Call call);
void mark_opened(app::Call call);
void list_recent(app::Call call);
void remove_recent(app::Call call);
void list_versions(app::Call call);
void read_version_file(app::Call call);
void restore_version(app::Call call);
void delete_version(app::Call call);
void take_job_output(app::Call call);

// Annotation appearance and viewer (commands/viewer.cpp)
void fonts_present(app::Call call);

// Page operations and page content (commands/pages.cpp)
void images_to_pdf(app::Call call);
void docuworks_convert(app::Call call);
void add_text_block(app::Call call);
void apply_overlay(app::Call call);
void pdf_info(app::Call call);
void page_geometry(app::Call call);
void store_page_clip(app::Call call);
void apply_page_ops(app::Call call);

// Desk file browser (commands/desk.cpp)
void desk_known_folders(app::Call call);
void desk_list(app::Call call);
void desk_thumbnail(app::Call call);
void desk_rename(app::Call call);
void desk_move(app::Call call);
void desk_import(app::Call call);
void desk_create_folder(app::Call call);
void desk_trash(app::Call call);
void desk_merge(app::Call call);
void desk_open_folder(app::Call call);

// OCR text layer (commands/ocr.cpp)
void ocr_languages(app::Call call);
void ocr_document(app::Call call);
void append_ocr_text(app::Call call);

// Windows and system integration (commands/windows.cpp)
void open_doc_window(app::Call call);
void other_window_count(app::Call call);
void take_handoff(app::Call call);
void finish_handoff(app::Call call);
void prepare_print(app::Call call);
void open_print_preview(app::Call call);
void clipboard_set_image(app::Call call);
void clipboard_image(app::Call call);
void open_web_link(app::Call call);

// Localisation (commands/locale.cpp)
void set_ui_locale(app::Call call);
void ui_locale_bootstrap(app::Call call);

}  // namespace commands

namespace commands {

// Services that this platform answers here in full.
// Every path must pass the local-path check; there is no recycle bin.
Result<void> desk_trash(const std::vector<std::string>& paths);
// Path after path into the folder; the first failure ends it, and what was
// done before it stays done.
Result<std::vector<std::string>> desk_move(const std::vector<std::string>& paths, const std::string& folder);

}  // namespace commands
