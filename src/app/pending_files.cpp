/*
 * Gathers document paths from the command line, desktop URLs and second launches into one shared
 * list, which a window later empties. Each way in filters with the same document test before
 * appending. The window is told only after the append, since the event carries no paths and the
 * window has to fetch them through `startup_files`. The shell is reached through `OpenHost`, whose
 * callbacks may each be left empty.
 */
#include "app/pending_files.h"

#include <array>

#include "app/state.h"
#include "base/local_path.h"
#include "base/utf8.h"
#include "log/log.h"
#include "pdf/image_pdf.h"
#include "text/unicode.h"

namespace app {
namespace {

constexpr std::string_view kTarget = "sorrelwick";
constexpr std::string_view kCommandsTarget = "sorrelwick::commands";
constexpr std::array<std::string_view, 3> kDocumentExtensions = {"pdf", "xdw", "xbd"};
constexpr std::array<std::string_view, 3> kDocumentSuffixes = {".pdf", ".xdw", ".xbd"};

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lenient, unlike the header decoder: a malformed escape stays as literal text instead of failing.
// "a%20b" becomes "a b", while "100%" and "%zz" come out unchanged.
std::string percent_decode(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // Both digits must lie inside the segment: in "a%2" the "%" is at 1 and 1 + 2 < 3 is
        // false, so it is copied as is.
        if (segment[i] == '%' && i + 2 < segment.size()) {
            int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += segment[i];
    }
    return out;
}

bool is_scheme(std::string_view s) {
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(s[0])) return false;
    for (char c : s.substr(1))
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Compares the entire authority, so "LOCALHOST" matches but "localhost:80" does not.
bool is_localhost(std::string_view host) {
    constexpr std::string_view kLocal = "localhost";
    if (host.size() != kLocal.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kLocal[i]) return false;
    }
    return true;
}

// Asks for the window first, then appends, then tells: the registry and the
// event never run under the list's mutex.
void tell(const OpenHost& host, const std::string& label) {
    if (host.emit_open_files) host.emit_open_files(label);
}

void bring_forward(const OpenHost& host, const std::string& label) {
    if (host.unminimize) host.unminimize(label);
    if (host.focus) host.focus(label);
}

}  // namespace

// Judges the text alone and never touches the disk, so a path that does not exist can pass.
bool is_document(std::string_view text) {
    const std::string lower = text::lower(text);
    for (auto suffix : kDocumentSuffixes)
        if (ends_with(lower, suffix)) return true;
    // A folder given with a trailing "/" counts like its name.
    if (auto ext = base::path_extension(lower)) {
        for (auto doc : kDocumentExtensions)
            if (*ext == doc) return true;
    }
    return pdf::image_pdf::is_image(lower);
}

std::vector<std::string> pdf_args(std::span<const std::string> args) {
    std::vector<std::string> out;
    // Starts at 1 to skip the program path; an empty span simply gives an empty result.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (is_document(args[i])) out.push_back(args[i]);
    return out;
}

std::vector<std::string> startup_args(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        std::string_view arg(argv[i]);
        if (i == 0)
            out.push_back(base::to_valid_utf8(arg));
        else if (!base::check_utf8(arg))
            out.emplace_back(arg);
    }
    return out;
}

std::optional<std::string> url_to_path(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t end = rest.find_first_of("/?#");
        std::string_view host = rest.substr(0, end);
        if (!host.empty() && !is_localhost(host)) return std::nullopt;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (rest.empty() || rest.front() != '/') {
        return std::nullopt;  // an opaque URL such as mailto:
    }
    // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    if (path.empty()) path = "/";
    if (path.front() != '/') return std::nullopt;

    std::string bytes;
    path.remove_prefix(1);
    // Each round writes "/" and one decoded segment, so empty segments and a trailing slash
    // survive: "a//b/" gives "/a//b/".
    while (true) {
        std::size_t slash = path.find('/');
        bytes += '/';
        bytes += percent_decode(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return base::to_valid_utf8(bytes);
}

void open_files_request(const std::vector<std::string>& urls, PendingFiles& list, bool app_ready,
                        const OpenHost& host) {
    std::vector<std::string> accepted;
    for (const auto& url : urls) {
        auto path = url_to_path(url);
        if (path && is_document(*path)) accepted.push_back(std::move(*path));
    }
    if (accepted.empty()) return;
    logging::info(kTarget, "Finder open: " + std::to_string(accepted.size()) +
                               " file(s), app ready: " + (app_ready ? "true" : "false"));
    // Appended before a window is looked for: with none open, the files stay in the list for a
    // later one to take.
    list.append(std::move(accepted));
    auto label = host.target_window ? host.target_window() : std::nullopt;
    if (!label) return;
    tell(host, *label);
    bring_forward(host, *label);
}

std::vector<std::string> resolved_in(std::vector<std::string> paths, std::string_view folder) {
    if (folder.empty()) return paths;
    for (auto& path : paths) {
        if (path.starts_with('/')) continue;
        std::string joined(folder);
        // Avoids a doubled slash when the folder is "/": "a.pdf" becomes "/a.pdf", and in
        // "/home/u" it becomes "/home/u/a.pdf". Parts such as ".." are kept, not simplified.
        if (!joined.ends_with('/')) joined += '/';
        path = joined + path;
    }
    return paths;
}

void second_launch(std::span<const std::string> argv, const AppState* state, const OpenHost& host,
                   std::string_view cwd) {
    // Filtered before joining, so the test sees the argument as typed and a folder's name cannot
    // affect it.
    std::vector<std::string> accepted = resolved_in(pdf_args(argv), cwd);
    auto label = host.target_window ? host.target_window() : std::nullopt;
    // Done before the early return, so a launch without documents still raises the window.
    if (label) bring_forward(host, *label);
    // `state` is null until it is published, so it is tested before its list.
    if (accepted.empty() || !state || !state->pending_files) return;
    state->pending_files->append(std::move(accepted));
    if (label) tell(host, *label);
}

std::vector<std::string> startup_files(PendingFiles* list) {
    if (!list) return {};
    // Taking and emptying are one locked step, so two windows asking at once never receive the
    // same entry.
    auto taken = list->take_all();
    if (!taken.empty())
        logging::info(kCommandsTarget,
                      "Startup/Finder files handed to a window: " + std::to_string(taken.size()));
    return taken;
}

}  // namespace app
