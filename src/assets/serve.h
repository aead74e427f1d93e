// Answers a request of the application's scheme from the asset table. Pure:
// no GTK, no WebKit, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "config/app_config.h"

namespace assets {

struct Response {
    int status = 200;
    std::string content_type;
    // Content-Type included, so a caller that only copies headers still
    // sends the type.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const;
};

// The path a URL asks for: cut at "?" or "#", the part after the app origin,
// one trailing "/" removed, percent-decoded (bad UTF-8 becomes U+FFFD),
// "index.html" when empty, else without one leading "/".
std::string request_path(std::string_view url);

// The candidates tried in order; every one is an exact key with its "/".
std::vector<std::string> candidates(std::string_view path);

// By known file signatures first (not for ".svg"), then by the extension
// of the requested path; "text/html" when nothing matches.
std::string content_type(std::string_view bytes, std::string_view path);
std::optional<std::string> sniff(std::string_view bytes);

// Page nonces: these placeholders in a page are replaced by fresh numbers,
// which the page's policy then allows.
inline constexpr std::string_view kScriptNoncePlaceholder = "__SW_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__SW_STYLE_NONCE__";

// The policy for one page: the configured one plus the page's hashes and the
// nonces drawn for it; `page` has its placeholders replaced. Fails only when
// the entropy source fails.
std::optional<config::Csp> page_policy(const config::Csp& base, const std::vector<CspHash>& hashes,
                                       std::string& page);

// The whole answer. `page_origin` is the origin of the requesting window's
// page, echoed in Access-Control-Allow-Origin.
Response serve(const AssetTable& table, const config::Csp& policy, std::string_view url,
               std::string_view page_origin);

}  // namespace assets
