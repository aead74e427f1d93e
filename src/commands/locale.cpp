// Commands of localisation.
#include "app/state.h"
#include "commands/commands.h"
#include "commands/support.h"

namespace commands {

void set_ui_locale(app::Call call) { stub(std::move(call)); }

// The data captured at start; nothing changes them afterwards.
void ui_locale_bootstrap(app::Call call) {
    call.reply(Result<app::Json>(call.args().state(0).locale.to_json()));
}

}  // namespace commands
