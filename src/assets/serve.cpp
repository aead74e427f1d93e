/*
 * Turns a request URL into a complete response from an asset table. serve drives it: request_path
 * reduces the URL to a path, candidates lists the keys to try, and the first that yields bytes
 * becomes the body. An HTML hit also passes through page_policy, which writes fresh nonces into
 * the page and names the same ones in its policy, so body and header must leave together. No
 * mutable state is kept between calls, and a failure becomes a plain-text 500.
 */
#include "assets/serve.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "log/log.h"
#include "text/ascii.h"

namespace assets {
namespace {

constexpr std::string_view kTarget = "assets";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An escape needs both digits, so "%zz" and a trailing "%4" stay as written, while "%41" gives 4 *
// 16 + 1 = 65, "A". There is one pass only: "%2541" becomes "%41". UTF-8 is checked on the
// finished text because one character may span several escapes, as in "%C3%A9".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return base::to_valid_utf8(out);
}

// The length test comes first because substr throws when the offset lies beyond the end, as 257
// does for a short file.
bool starts_with_bytes(std::string_view bytes, std::size_t at, std::string_view sig) {
    return bytes.size() >= at + sig.size() && bytes.substr(at, sig.size()) == sig;
}

using namespace std::string_view_literals;

// The magic is a sized view made with the sv suffix because several signatures hold zero bytes,
// where a plain C string would end.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    const char* type;
};

// Prefix signatures, checked in order.
constexpr Signature kSignatures[] = {
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "\xff\xd8\xff"sv, "image/jpeg"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "II*\0"sv, "image/tiff"},
    {0, "MM\0*"sv, "image/tiff"},
    {0, "\0\0\x01\0"sv, "image/vnd.microsoft.icon"},
    {0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    {0, "wOFF"sv, "application/font-woff"},
    {0, "wOF2"sv, "application/font-woff"},
    {0, "OTTO"sv, "application/font-sfnt"},
    {0, "\0\x01\0\0\0"sv, "application/font-sfnt"},
    {0, "\0asm"sv, "application/wasm"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "\x1f\x8b"sv, "application/gzip"},
    {0, "BZh"sv, "application/x-bzip2"},
    {0,
     "\xfd"
     "7zXZ\0"sv,
     "application/x-xz"},
    {0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    {0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    {257, "ustar"sv, "application/x-tar"},
    {0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
    {0,
     "\x7f"
     "ELF"sv,
     "application/x-executable"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/x-flac"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
};

std::optional<std::string> extension_of(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto ext = path.substr(dot + 1);
    // A point in a folder name is not an extension.
    if (ext.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(ext);
}

std::string type_by_extension(std::string_view path) {
    auto ext = extension_of(path);
    if (!ext) return "text/html";
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (auto [e, type] : kTypes)
        if (e == *ext) return std::string(type);
    return "text/html";
}

std::optional<std::uint64_t> random_u64() {
    std::uint64_t value = 0;
    auto* p = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from got
    // until the whole value is filled.
    while (got < sizeof value) {
        ssize_t n = ::getrandom(p + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

// Replaces each placeholder by a fresh nonce; false when randomness fails.
bool draw_nonces(std::string& page, std::string_view placeholder, std::vector<std::string>& nonces) {
    std::size_t pos = 0;
    // Each occurrence gets its own number. The search resumes after the inserted text, whose
    // length may differ from the placeholder's.
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        auto n = random_u64();
        if (!n) return false;
        std::string text = std::to_string(*n);
        page.replace(pos, placeholder.size(), text);
        pos += text.size();
        nonces.push_back(std::move(text));
    }
    return true;
}

void extend_directive(config::Csp& csp, const std::string& name, const std::vector<std::string>& nonces,
                      const std::vector<CspHash>& hashes, HashKind kind) {
    bool any_hash =
        std::any_of(hashes.begin(), hashes.end(), [&](const CspHash& h) { return h.kind == kind; });
    // With nothing to add, the directive stays exactly as configured; going on could add 'self' to
    // it.
    if (nonces.empty() && !any_hash) return;
    auto& sources = csp[name];
    // A source list blocks what it does not cover, so the app's own files need 'self' beside the
    // nonces and hashes.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes)
        if (h.kind == kind) sources.emplace_back(h.source);
}

Response plain(int status, std::string text) {
    Response r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.emplace_back("Content-Type", r.content_type);
    r.body = std::move(text);
    return r;
}

}  // namespace

// Names match in any ASCII case and the first match wins. The pointer leads into headers, so
// changing that vector can invalidate it; null means no such header.
const std::string* Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (text::equals_ignore_ascii_case(k, name)) return &v;
    return nullptr;
}

std::string request_path(std::string_view url) {
    // Cutting happens before decoding, so an escaped "%3F" or "%23" stays part of the name.
    if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
    std::string origin = std::string(config::kAppOrigin);
    std::string_view path;
    // A URL that is just the origin, or does not begin with it, leaves the path empty and so ends
    // as "index.html". The origin followed by "/docs/?x=1" gives "/docs/", then "/docs", then
    // "docs".
    if (url.size() > origin.size() && url.substr(0, origin.size()) == origin)
        path = url.substr(origin.size());
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

// "docs" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last lets an
// unknown path open the main page instead of failing.
std::vector<std::string> candidates(std::string_view path) {
    std::string p(path);
    return {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
}

std::optional<std::string> sniff(std::string_view bytes) {
    for (const auto& s : kSignatures)
        if (starts_with_bytes(bytes, s.offset, s.magic)) return std::string(s.type);
    // RIFF containers name their form at offset 8.
    if (starts_with_bytes(bytes, 0, "RIFF") && bytes.size() >= 12) {
        auto form = bytes.substr(8, 4);
        if (form == "WEBP") return "image/webp";
        if (form == "WAVE") return "audio/x-wav";
        if (form == "AVI ") return "video/x-msvideo";
    }
    // "BM" alone is too common a start for text; the two reserved words of a
    // bitmap header must be zero too.
    if (starts_with_bytes(bytes, 0, "BM") && bytes.size() >= 14 && bytes.substr(6, 4) == "\0\0\0\0"sv)
        return "image/bmp";
    // An ISO media file starts with a four-byte box size, then "ftyp", then its brand; a brand
    // other than the image ones tested here is reported as MP4 video.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        auto brand = bytes.substr(8, 4);
        if (brand == "avif") return "image/avif";
        if (brand == "heic" || brand == "heix") return "image/heic";
        return "video/mp4";
    }
    return std::nullopt;
}

// Here path is the requested one, not the key that was found: "docs" answered by "/docs.html" has
// no extension, so without a matching signature it gets text/html.
std::string content_type(std::string_view bytes, std::string_view path) {
    if (!ends_with(path, ".svg")) {
        if (auto type = sniff(bytes)) return *type;
    }
    return type_by_extension(path);
}

// base is copied, so the shared policy never collects one page's nonces. When randomness fails,
// page may already be partly rewritten and the caller must drop it, as serve does.
std::optional<config::Csp> page_policy(const config::Csp& base, const std::vector<CspHash>& hashes,
                                       std::string& page) {
    config::Csp csp = base;
    std::vector<std::string> script_nonces;
    std::vector<std::string> style_nonces;
    if (!draw_nonces(page, kScriptNoncePlaceholder, script_nonces)) return std::nullopt;
    extend_directive(csp, "script-src", script_nonces, hashes, HashKind::Script);
    if (!draw_nonces(page, kStyleNoncePlaceholder, style_nonces)) return std::nullopt;
    extend_directive(csp, "style-src", style_nonces, hashes, HashKind::Style);
    return csp;
}

Response serve(const AssetTable& table, const config::Csp& policy, std::string_view url,
               std::string_view page_origin) {
    std::string path = request_path(url);
    auto tries = candidates(path);
    std::optional<std::string> bytes;
    std::string found;
    for (std::size_t i = 0; i < tries.size(); ++i) {
        // get also returns none for an entry that does not decompress, so a damaged entry moves on
        // to the next candidate like an absent one.
        bytes = table.get(tries[i]);
        if (bytes) {
            found = tries[i];
            break;
        }
        if (i + 1 < tries.size())
            logging::debug(kTarget, "asset " + tries[i] + " not found; trying " + tries[i + 1]);
    }
    if (!bytes) {
        logging::error(kTarget, "asset not found: " + path);
        return plain(500, "asset not found: " + path);
    }

    Response r;
    r.status = 200;
    std::optional<std::string> csp;
    // The matched key decides here, not the requested path, so a page reached through a fallback
    // gets its own hashes. page_policy edits the bytes in place and must run before they move into
    // the body.
    if (ends_with(found, ".html")) {
        auto page = page_policy(policy, table.csp_hashes(found), *bytes);
        if (!page) {
            logging::error(kTarget, "failed to get random bytes");
            return plain(500, "failed to get random bytes");
        }
        csp = config::render_csp(*page);
    }
    r.content_type = content_type(*bytes, path);
    r.body = std::move(*bytes);
    r.headers.emplace_back("Content-Type", r.content_type);
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    if (csp) r.headers.emplace_back("Content-Security-Policy", std::move(*csp));
    return r;
}

}  // namespace assets
