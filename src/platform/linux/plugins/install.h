// Puts the command channel, its page scripts, the window-state keeper and
// file drops into the shell.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "platform/linux/shell.h"

namespace platform::plugins {

void install(ShellBuilder& builder, std::shared_ptr<app::AppHandle> app);

// The local paths of a text/uri-list (file: URIs only, in order).
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace platform::plugins
