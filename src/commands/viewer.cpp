// Commands of annotation appearance and the viewer.
#include "commands/commands.h"
#include "commands/support.h"
#include "pdf/freetext_ap/fonts.h"

namespace commands {

// The font test lives with the fonts it serves.
std::vector<bool> fonts_present(const std::vector<std::string>& files) {
    return pdf::freetext_ap::fonts_present(files);
}

void fonts_present(app::Call call) {
    call.reply(Result<std::vector<bool>>(fonts_present(call.args().text_list(0))));
}

}  // namespace commands
