// Commands of the application core: update support and log, start-up files,
// diagnostics, settings and report files.
#include <cstdlib>

#include "app/diagnostics.h"
#include "app/pending_files.h"
#include "app/state.h"
#include "app/user_files.h"
#include "commands/commands.h"
#include "config/app_config.h"
#include "log/log.h"
#include "update.h"

namespace commands {
namespace {

// This build is not installed by a package that can update itself.
constexpr update::PackageType kPackageType = update::PackageType::None;

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid and later calls do not build the configuration again.
const nlohmann::json& plugin_settings() {
    static const nlohmann::json plugins = config::make_config().plugins;
    return plugins;
}

}  // namespace

void update_log(app::Call call) {
    auto& args = call.args();
    // The page's text passes through update::log_text before it is logged; argument 1 only picks
    // the error level over info.
    const std::string text = "update: " + update::log_text(args.text(0));
    if (args.flag(1))
        logging::error("sorrelwick::update", text);
    else
        logging::info("sorrelwick::update", text);
    call.reply(Result<void>());
}

void update_support(app::Call call) {
    // getenv gives null when the variable is unset, and that null is passed on as it is, so
    // update_support can tell unset from empty.
    auto support =
        update::update_support(kPackageType, std::getenv("SORRELWICK_DISABLE_UPDATE"), plugin_settings());
    call.reply(Result<app::Json>(update::to_json(support)));
}

void startup_files(app::Call call) {
    auto files = app::startup_files(call.args().state(0).pending_files.get());
    call.reply(Result<app::Json>(app::Json(std::move(files))));
}

void current_user(app::Call call) {
    call.reply(Result<app::Json>(app::Json(app::diagnostics::user_name(std::getenv("USER")))));
}

void health_check(app::Call call) {
    // The state is argument 1 here, while startup_files finds it at 0: the index follows each
    // command's own argument order, so changing that order means changing it here too.
    const app::AppState& state = call.args().state(1);
    // Worked out once and reused by later calls. The parse result is dereferenced directly, so
    // kVersion has to be a well-formed semantic version.
    static const std::string version =
        app::diagnostics::reported_version(*config::parse_semver(config::kVersion));
    const auto& validator = state.validator;
    app::Json status;
    status["appName"] = "Sorrelwick";
    status["version"] = version;
    status["databaseReady"] = true;
    // The null test comes first, so a state without a validator reports both engines as not ready
    // instead of failing the whole check.
    status["pdfiumReady"] = validator && validator->pdfium() != nullptr;
    status["qpdfReady"] = validator && validator->qpdf_ready();
    call.reply(Result<app::Json>(std::move(status)));
}

void read_log_tail(app::Call call) {
    call.reply(Result<app::Json>(app::Json(app::diagnostics::read_log_tail(call.args().count(0)))));
}

void read_settings_file(app::Call call) {
    auto text = app::user_files::read_settings_file(call.args().text(0));
    // A failure is answered as Result<void>, since only the error matters there; the text goes out
    // as a JSON string on success.
    if (!text) return call.reply(Result<void>(std::move(text).error()));
    call.reply(Result<app::Json>(app::Json(std::move(text).value())));
}

void write_settings_file(app::Call call) {
    auto& args = call.args();
    call.reply(app::user_files::write_settings_file(args.text(0), args.text(1)));
}

void write_report_file(app::Call call) {
    auto& args = call.args();
    call.reply(app::user_files::write_report_file(args.text(0), args.text(1)));
}

}  // namespace commands
