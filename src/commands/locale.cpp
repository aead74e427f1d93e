// Commands of localisation.
#include "app/state.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "platform/linux/menu.h"
#include "ui_locale.h"

namespace commands {

// The Quit item lives in the process's one application menu.
void set_ui_locale(app::Call call) {
    call.reply(ui_locale::set_ui_locale(platform::menu::application_menus(), call.args().text(1)));
}

// The data captured at start; nothing changes them afterwards.
void ui_locale_bootstrap(app::Call call) {
    call.reply(Result<app::Json>(call.args().state(0).locale.to_json()));
}

}  // namespace commands
