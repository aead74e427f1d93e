// Commands of the application core: update support and log, start-up files,
// diagnostics, settings and report files. Their services are not built yet;
// the dispatcher has taken and checked their arguments by then.
#include "commands/commands.h"
#include "commands/support.h"

namespace commands {

void update_log(app::Call call) { stub(std::move(call)); }
void update_support(app::Call call) { stub(std::move(call)); }
void startup_files(app::Call call) { stub(std::move(call)); }
void current_user(app::Call call) { stub(std::move(call)); }
void health_check(app::Call call) { stub(std::move(call)); }
void read_log_tail(app::Call call) { stub(std::move(call)); }
void read_settings_file(app::Call call) { stub(std::move(call)); }
void write_settings_file(app::Call call) { stub(std::move(call)); }
void write_report_file(app::Call call) { stub(std::move(call)); }

}  // namespace commands
