// The handlers behind the plug-in table, one group per file.
#pragma once

#include "platform/linux/plugins/plugins.h"

namespace platform::plugins {

void dialog_open(Host& host, PluginCall call);
void dialog_save(Host& host, PluginCall call);
void dialog_message(Host& host, PluginCall call);
void opener_open_url(Host& host, PluginCall call);
void opener_reveal_item_in_dir(Host& host, PluginCall call);

// A text member of the arguments, or nullptr.
const std::string* text_arg(const app::Json& args, std::string_view name);

}  // namespace platform::plugins
