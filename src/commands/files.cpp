// Commands of document files and version history. Their services are not
// built yet; raw requests are still checked in their order (body, header).
#include "commands/commands.h"
#include "commands/support.h"

namespace commands {

void read_pdf_file(app::Call call) { job_stub(std::move(call)); }
void file_snapshot(app::Call call) { stub(std::move(call)); }
void save_pdf(app::Call call) { raw_stub(std::move(call), 1, save_binary_required(), "x-save-options", true); }
void mark_opened(app::Call call) { stub(std::move(call)); }
void list_recent(app::Call call) { stub(std::move(call)); }
void remove_recent(app::Call call) { stub(std::move(call)); }
void list_versions(app::Call call) { stub(std::move(call)); }
// A task without a blocking job: the version store reads inside the task.
void read_version_file(app::Call call) { stub(std::move(call)); }
void restore_version(app::Call call) { job_stub(std::move(call)); }
void delete_version(app::Call call) { stub(std::move(call)); }
void take_job_output(app::Call call) { stub(std::move(call)); }

}  // namespace commands
