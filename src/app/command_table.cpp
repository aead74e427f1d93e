// The table of the program's 53 IPC commands: name, mode, parameters in the
// order they are taken, answer form, whether the service can fail, and the
// entry that calls the service. Names are matched exactly (letter case, no
// trimming).
#include <algorithm>
#include <array>

#include "app/dispatch.h"
#include "commands/commands.h"

namespace app {

namespace {

using enum ParamKind;

// The key is a view, not a copy, so it must outlive the table; the string literals in the rows do.
// For the injected kinds (State, Windows, App, Window, Request) no body member is looked up, and
// the key at most names the parameter in a failure text.
constexpr ParamSpec p(ParamKind kind, std::string_view key) {
    return ParamSpec{kind, key};
}

// Builds one row at compile time. The list may be empty but holds at most four parameters, the
// size of CommandSpec::params; a fifth would index past the array, which a constant expression
// does not allow, so the build stops.
constexpr CommandSpec row(std::string_view name, Mode mode, std::initializer_list<ParamSpec> params,
                          AnswerForm answer, bool can_fail, Entry entry) {
    // Slots left unfilled are zeroed and then look like a State parameter with an empty key, as
    // State is the first enumerator. Readers must stop at param_count and not search the array for
    // an end mark.
    CommandSpec def{name, mode, {}, 0, answer, can_fail, entry};
    for (const ParamSpec& param : params) def.params[def.param_count++] = param;
    return def;
}

constexpr Mode Main = Mode::Main;
constexpr Mode Task = Mode::Task;
constexpr Mode TaskJob = Mode::TaskJob;
// The prefix keeps these apart from the types app::Json and app::Bytes. Call::reply picks the wire
// form by the type of the result it is given and does not read this column, so a row and its entry
// are kept in agreement by hand.
constexpr AnswerForm AsJson = AnswerForm::Json;
constexpr AnswerForm AsBytes = AnswerForm::Bytes;
constexpr AnswerForm AsNothing = AnswerForm::Nothing;
// can_fail speaks of the service alone. A NeverFails command can still get a channel failure, for
// example update_log called without `message`, because the arguments are taken before the entry
// runs.
constexpr bool Fails = true;
constexpr bool NeverFails = false;

// The place of a parameter in its row is the index under which the entry gets it from Args, so a
// row and its entry change together. In write_settings_file index 0 is the path and 1 the
// contents; both are texts, so swapping them here would raise no error and just exchange the
// values.
constexpr std::array kCommands{
    row("update_log", Main, {p(Text, "message"), p(Flag, "error")}, AsNothing, NeverFails,
        &commands::update_log),
    row("update_support", Main, {p(App, "app")}, AsJson, NeverFails, &commands::update_support),
    row("startup_files", Main, {p(State, "state")}, AsJson, NeverFails, &commands::startup_files),
    row("current_user", Main, {}, AsJson, NeverFails, &commands::current_user),
    row("health_check", Main, {p(App, "app"), p(State, "state")}, AsJson, NeverFails,
        &commands::health_check),
    row("read_log_tail", Main, {p(Count, "lines")}, AsJson, NeverFails, &commands::read_log_tail),
    row("read_settings_file", Main, {p(Text, "path")}, AsJson, Fails, &commands::read_settings_file),
    row("write_settings_file", Main, {p(Text, "path"), p(Text, "contents")}, AsNothing, Fails,
        &commands::write_settings_file),
    row("write_report_file", Main, {p(Text, "path"), p(Text, "contents")}, AsNothing, Fails,
        &commands::write_report_file),
    row("read_pdf_file", TaskJob, {p(Text, "path")}, AsBytes, Fails, &commands::read_pdf_file),
    row("file_snapshot", Main, {p(Text, "path")}, AsJson, Fails, &commands::file_snapshot),
    row("save_pdf", TaskJob, {p(State, "state"), p(Request, "request")}, AsJson, Fails, &commands::save_pdf),
    row("mark_opened", Main, {p(State, "state"), p(Text, "path"), p(OptionalNumber, "pageCount")}, AsNothing,
        Fails, &commands::mark_opened),
    row("list_recent", Main, {p(State, "state")}, AsJson, Fails, &commands::list_recent),
    row("remove_recent", Main, {p(State, "state"), p(Text, "path")}, AsNothing, Fails,
        &commands::remove_recent),
    row("list_versions", Main, {p(State, "state"), p(Text, "path")}, AsJson, Fails, &commands::list_versions),
    row("read_version_file", Task, {p(State, "state"), p(Text, "id")}, AsBytes, Fails,
        &commands::read_version_file),
    row("restore_version", TaskJob, {p(State, "state"), p(Text, "id")}, AsJson, Fails,
        &commands::restore_version),
    row("delete_version", Main, {p(State, "state"), p(Text, "id")}, AsNothing, Fails,
        &commands::delete_version),
    row("take_job_output", Main, {p(State, "state"), p(Text, "token")}, AsBytes, Fails,
        &commands::take_job_output),
    row("fonts_present", Main, {p(TextList, "files")}, AsJson, NeverFails, &commands::fonts_present),
    row("images_to_pdf", TaskJob, {p(State, "state"), p(TextList, "paths"), p(OptionalFlag, "keep")}, AsJson,
        Fails, &commands::images_to_pdf),
    row("docuworks_convert", Task, {p(State, "state"), p(Text, "path")}, AsJson, Fails,
        &commands::docuworks_convert),
    row("add_text_block", TaskJob, {p(Request, "request")}, AsBytes, Fails, &commands::add_text_block),
    row("apply_overlay", TaskJob, {p(Request, "request")}, AsBytes, Fails, &commands::apply_overlay),
    row("pdf_info", TaskJob, {p(State, "state"), p(Text, "path")}, AsJson, Fails, &commands::pdf_info),
    row("page_geometry", TaskJob, {p(State, "state"), p(Request, "request")}, AsBytes, Fails,
        &commands::page_geometry),
    row("store_page_clip", TaskJob, {p(State, "state"), p(Request, "request")}, AsJson, Fails,
        &commands::store_page_clip),
    row("apply_page_ops", TaskJob, {p(State, "state"), p(Request, "request")}, AsBytes, Fails,
        &commands::apply_page_ops),
    row("desk_known_folders", TaskJob, {}, AsJson, Fails, &commands::desk_known_folders),
    row("desk_list", TaskJob, {p(Text, "path")}, AsJson, Fails, &commands::desk_list),
    row("desk_thumbnail", TaskJob, {p(State, "state"), p(Text, "path"), p(Number, "width")}, AsBytes, Fails,
        &commands::desk_thumbnail),
    row("desk_rename", Main, {p(Text, "path"), p(Text, "newName")}, AsJson, Fails, &commands::desk_rename),
    row("desk_move", Main, {p(TextList, "paths"), p(Text, "folder")}, AsJson, Fails, &commands::desk_move),
    row("desk_import", TaskJob, {p(TextList, "paths"), p(Text, "folder")}, AsJson, Fails,
        &commands::desk_import),
    row("desk_create_folder", Main, {p(Text, "parent"), p(Text, "name")}, AsJson, Fails,
        &commands::desk_create_folder),
    row("desk_trash", Main, {p(TextList, "paths")}, AsNothing, Fails, &commands::desk_trash),
    row("desk_merge", TaskJob, {p(State, "state"), p(TextList, "paths"), p(Text, "target")}, AsJson, Fails,
        &commands::desk_merge),
    row("desk_open_folder", TaskJob, {p(Text, "path")}, AsNothing, Fails, &commands::desk_open_folder),
    row("ocr_languages", Main, {}, AsJson, NeverFails, &commands::ocr_languages),
    row("ocr_document", TaskJob,
        {p(App, "app"), p(Window, "window"), p(State, "state"), p(Request, "request")}, AsJson, Fails,
        &commands::ocr_document),
    row("append_ocr_text", TaskJob, {p(State, "state"), p(Request, "request")}, AsBytes, Fails,
        &commands::append_ocr_text),
    row("open_doc_window", Task,
        {p(App, "app"), p(Window, "window"), p(Windows, "windows"), p(Request, "request")}, AsJson, Fails,
        &commands::open_doc_window),
    row("other_window_count", Main, {p(App, "app"), p(Window, "window")}, AsJson, NeverFails,
        &commands::other_window_count),
    row("take_handoff", Main, {p(Window, "window"), p(Windows, "windows")}, AsBytes, NeverFails,
        &commands::take_handoff),
    row("finish_handoff", Main, {p(Window, "window"), p(Windows, "windows"), p(Text, "id"), p(Flag, "ok")},
        AsJson, NeverFails, &commands::finish_handoff),
    row("prepare_print", TaskJob, {p(Request, "request")}, AsBytes, Fails, &commands::prepare_print),
    row("open_print_preview", TaskJob, {p(App, "app"), p(Request, "request")}, AsNothing, Fails,
        &commands::open_print_preview),
    row("clipboard_set_image", TaskJob, {p(Request, "request")}, AsNothing, Fails,
        &commands::clipboard_set_image),
    row("clipboard_image", TaskJob, {}, AsBytes, Fails, &commands::clipboard_image),
    row("open_web_link", Main, {p(App, "app"), p(Text, "url")}, AsNothing, Fails, &commands::open_web_link),
    row("set_ui_locale", Main, {p(App, "app"), p(Text, "locale")}, AsNothing, Fails,
        &commands::set_ui_locale),
    row("ui_locale_bootstrap", Main, {p(State, "state")}, AsJson, NeverFails, &commands::ui_locale_bootstrap),
};

// A new or removed row breaks the build until this total and the count of its mode are changed
// too; 28 + 3 + 22 makes 53, so no row is outside the three modes.
static_assert(kCommands.size() == 53);
// Counts the rows whose `mode` equals the value. Moving a command from Main to Task takes this to
// 27 and the next to 4, so a change of mode cannot slip in unnoticed.
static_assert(std::ranges::count(kCommands, Mode::Main, &CommandSpec::mode) == 28);
static_assert(std::ranges::count(kCommands, Mode::Task, &CommandSpec::mode) == 3);
static_assert(std::ranges::count(kCommands, Mode::TaskJob, &CommandSpec::mode) == 22);
// A raw request is handed over whole, so it is always the last parameter.
static_assert(std::ranges::all_of(kCommands, [](const CommandSpec& def) {
    // Looks at each parameter but the last: with four, as in ocr_document, at indexes 0 to 2. With
    // none or one the condition is false at once (1 < 0, 1 < 1).
    for (std::uint8_t i = 0; i + 1 < def.param_count; ++i) {
        // take_arguments moves the body out at this parameter, so a keyed one after it would be
        // read from a moved-from body. The rule also keeps a row to a single Request.
        if (def.params[i].kind == ParamKind::Request) return false;
    }
    return true;
}));

}  // namespace

// The span views a constant with static storage, so it and pointers into it stay valid for the
// whole run.
std::span<const CommandSpec> command_table() {
    return kCommands;
}

// Scans the rows in order and gives the first match, so a second row of the same name would never
// be reached. The pointer refers to the table itself; run_command relies on that when a task keeps
// the row by reference after dispatch has returned.
const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& def : kCommands) {
        if (def.name == name) return &def;
    }
    return nullptr;
}

}  // namespace app
