// Commands of annotation appearance and the viewer.
#include "commands/commands.h"
#include "commands/support.h"
#include "pdf/freetext_ap/fonts.h"

namespace commands {

void fonts_present(app::Call call) {
    call.reply(Result<std::vector<bool>>(pdf::freetext_ap::fonts_present(call.args().text_list(0))));
}

}  // namespace commands
