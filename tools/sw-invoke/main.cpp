// sw-invoke [--header NAME:VALUE]... [--json JSON | --body-file FILE] [--out FILE] COMMAND
// sw-invoke --table
//
// Runs one command as a window would, without a window: the real setup step
// (data folders from HOME and XDG_*, the database, the engines; the app's own
// log), then the real command table on a GLib main loop. Prints the JSON
// answer, or "<length> <sha256>" of a byte answer (the bytes go to --out).
// Exit status: 0 answered, 2 rejected (the rejection object is printed),
// 3 a failure of the channel (its text), 1 a usage or set-up failure.
// --table prints the command table as JSON instead: each command's name,
// mode, the members its request takes (name and kind, in order), its answer
// form and whether it can fail.
#include <glib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/setup.h"
#include "app/state.h"
#include "base/json_strict.h"
#include "log/log.h"
#include "platform/linux/menu.h"

namespace {

constexpr const char* kUsage =
    "usage: sw-invoke [--header NAME:VALUE]... [--json JSON | --body-file FILE] [--out FILE] COMMAND\n"
    "       sw-invoke --table\n";

int usage() {
    std::cerr << kUsage;
    return 1;
}

std::string_view kind_name(app::ParamKind kind) {
    using enum app::ParamKind;
    switch (kind) {
        case State:
            return "state";
        case Windows:
            return "windows";
        case App:
            return "app";
        case Window:
            return "window";
        case Text:
            return "text";
        case TextList:
            return "textList";
        case Flag:
            return "flag";
        case Count:
            return "count";
        case Number:
            return "number";
        case OptionalFlag:
            return "optionalFlag";
        case OptionalNumber:
            return "optionalNumber";
        case Request:
            return "request";
    }
    return "unknown";
}

// The table as the front end's map of the commands names it: only the
// members a request carries, not the values the back end injects.
int print_table() {
    nlohmann::ordered_json table = nlohmann::ordered_json::array();
    for (const app::CommandSpec& def : app::command_table()) {
        nlohmann::ordered_json row;
        row["name"] = def.name;
        row["mode"] = def.mode == app::Mode::Main ? "main" : def.mode == app::Mode::Task ? "task" : "taskJob";
        nlohmann::ordered_json members = nlohmann::ordered_json::array();
        bool raw = false;
        for (std::size_t i = 0; i < def.param_count; ++i) {
            const app::ParamSpec& p = def.params[i];
            if (p.kind == app::ParamKind::Request) raw = true;
            if (app::is_keyed(p.kind)) members.push_back({{"name", p.key}, {"kind", kind_name(p.kind)}});
        }
        row["args"] = std::move(members);
        row["rawRequest"] = raw;
        row["answer"] = def.answer == app::AnswerForm::Json    ? "json"
                        : def.answer == app::AnswerForm::Bytes ? "bytes"
                                                               : "nothing";
        row["canFail"] = def.can_fail;
        table.push_back(std::move(row));
    }
    std::cout << table.dump(2) << "\n";
    return 0;
}

std::string sha256_hex(const app::Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

struct Outcome {
    GMainLoop* loop = nullptr;
    std::optional<app::Answer> answer;
};

}  // namespace

int main(int argc, char** argv) {
    app::Headers headers;
    std::optional<std::string> json_text;
    std::optional<std::string> body_file;
    std::optional<std::string> out_file;
    std::optional<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--table" && argc == 2) return print_table();
        if (arg == "--header") {
            auto h = value();
            if (!h) return usage();
            const auto colon = h->find(':');
            if (colon == std::string::npos) return usage();
            headers.emplace_back(h->substr(0, colon), h->substr(colon + 1));
        } else if (arg == "--json") {
            if (!(json_text = value()) || body_file) return usage();
        } else if (arg == "--body-file") {
            if (!(body_file = value()) || json_text) return usage();
        } else if (arg == "--out") {
            if (!(out_file = value())) return usage();
        } else if (!command && (arg.empty() || arg[0] != '-' || arg == "-")) {
            command = arg;
        } else {
            return usage();
        }
    }
    if (!command) return usage();

    app::Body body = app::Body::json(app::Json::object());
    if (json_text) {
        auto parsed = base::json::parse_strict(*json_text);
        body = parsed ? app::Body::json(std::move(parsed).value())
                      : app::Body::bad_json(parsed.error().to_string());
    } else if (body_file) {
        std::ifstream in(*body_file, std::ios::binary);
        if (!in) {
            std::cerr << "sw-invoke: cannot read " << *body_file << "\n";
            return 1;
        }
        body = app::Body::bytes(app::Bytes(std::istreambuf_iterator<char>(in), {}));
    }

    logging::open_log();
    logging::info("sorrelwick", "sw-invoke " + *command);

    auto& runtime = app::runtime::Runtime::shared();
    static app::AppHandle handle(runtime);
    app::SetupHost host;
    host.menus = &platform::menu::application_menus();
    host.manage = [](std::shared_ptr<const app::AppState> state) {
        app::publish_state(state);
        handle.manage_state(std::move(state));
    };
    if (auto done = app::setup_step(std::move(host)); !done) {
        app::report_setup_failure(done.error());
        return 1;
    }

    Outcome outcome;
    outcome.loop = g_main_loop_new(nullptr, FALSE);
    GMainContext* context = g_main_context_default();
    app::Responder responder(*command, [&outcome, context](app::Answer answer) {
        // Answers may come from any thread; the loop's thread takes them.
        auto* carried = new std::pair<Outcome*, app::Answer>(&outcome, std::move(answer));
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* pair = static_cast<std::pair<Outcome*, app::Answer>*>(data);
                pair->first->answer = std::move(pair->second);
                g_main_loop_quit(pair->first->loop);
                delete pair;
                return G_SOURCE_REMOVE;
            },
            carried);
    });
    app::Request request{*command, {std::move(body), std::move(headers)}, {}, std::move(responder)};

    // Dispatch from inside the loop, as the web view's requests arrive.
    struct Start {
        app::Request request;
        Outcome* outcome;
    } start{std::move(request), &outcome};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            const std::string name = s->request.name;
            if (!app::dispatch(handle, std::move(s->request))) {
                s->outcome->answer = app::Answer::failure(app::not_found_text(name), 404);
                g_main_loop_quit(s->outcome->loop);
            }
            return G_SOURCE_REMOVE;
        },
        &start);
    g_main_loop_run(outcome.loop);
    g_main_loop_unref(outcome.loop);

    const app::Answer& answer = *outcome.answer;
    switch (answer.form) {
        case app::Answer::Form::Json:
            std::cout << answer.text << "\n";
            return 0;
        case app::Answer::Form::Bytes: {
            if (out_file) {
                std::ofstream out(*out_file, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(answer.bytes.data()),
                          static_cast<std::streamsize>(answer.bytes.size()));
                if (!out) {
                    std::cerr << "sw-invoke: cannot write " << *out_file << "\n";
                    return 1;
                }
            }
            std::cout << answer.bytes.size() << " " << sha256_hex(answer.bytes) << "\n";
            return 0;
        }
        case app::Answer::Form::Rejection:
            std::cout << answer.text << "\n";
            return 2;
        case app::Answer::Form::Failure:
            std::cout << answer.text << "\n";
            return 3;
    }
    return 1;
}
