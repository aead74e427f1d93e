// The command line of the build's tools and benchmarks, read one way:
// `--help` prints the usage on standard output and ends with 0; an option
// the tool does not know, an option missing its value, or the wrong number
// of plain arguments prints the usage on standard error and ends with the
// tool's usage status. Nothing that starts with "-" is ever taken for a file
// or folder name, unless it comes after "--".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct Syntax {
    Syntax(std::string usage, std::size_t min_args, std::size_t max_args, int usage_status = 2,
           std::set<std::string> options = {}, std::set<std::string> flags = {})
        : usage(std::move(usage)),
          options(std::move(options)),
          flags(std::move(flags)),
          min_args(min_args),
          max_args(max_args),
          usage_status(usage_status) {}

    std::string usage;              // "usage: tool [--dir DIR] FILE"
    std::set<std::string> options;  // options that take the next argument
    std::set<std::string> flags;    // options without a value
    std::size_t min_args, max_args;
    int usage_status;
};

struct Args {
    std::map<std::string, std::string> options;  // the last value of each given option
    std::set<std::string> flags;
    std::vector<std::string> plain;

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::optional<std::string> value(const std::string& option) const {
        auto it = options.find(option);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
};

[[noreturn]] inline void usage_error(const Syntax& syntax, std::string_view why = {}) {
    if (!why.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(why.size()), why.data());
    std::fprintf(stderr, "%s\n", syntax.usage.c_str());
    std::exit(syntax.usage_status);
}

inline Args parse(const Syntax& syntax, int argc, char** argv) {
    Args args;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && arg == "--help") {
            std::printf("%s\n", syntax.usage.c_str());
            std::exit(0);
        } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
            if (syntax.flags.count(arg)) {
                args.flags.insert(arg);
            } else if (syntax.options.count(arg)) {
                if (i + 1 >= argc) usage_error(syntax, arg + " needs a value");
                args.options[arg] = argv[++i];
            } else {
                usage_error(syntax, "unknown option " + arg);
            }
        } else {
            args.plain.push_back(arg);
        }
    }
    if (args.plain.size() < syntax.min_args || args.plain.size() > syntax.max_args) usage_error(syntax);
    return args;
}

// A whole positive decimal number, else the usage error.
inline int positive(const Syntax& syntax, const std::string& option, const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 1'000'000'000)
        usage_error(syntax, option + " takes a positive number");
    return static_cast<int>(v);
}

}  // namespace cli
