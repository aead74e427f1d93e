// The `sorrelwick` scheme: every request is looked up on a worker thread and
// finished on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "assets/assets.h"
#include "config/app_config.h"

namespace platform {

// Registers the scheme on the context as secure and CORS-enabled. `table`
// and `policy` must outlive the context's last request.
void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table,
                           const config::Csp& policy);

// Waits for the lookups in flight; their answers are dropped.
void stop_asset_workers();

// "scheme://authority" of a URL; empty when it has none.
std::string origin_of(std::string_view url);

// Registers a scheme on the context's security manager as secure and
// CORS-enabled (the command channel's scheme too).
void register_secure_scheme(WebKitWebContext* context, const char* scheme);

}  // namespace platform
