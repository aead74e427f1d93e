// The command dispatcher: finds a command by its exact name, takes its
// arguments, runs it in its mode and answers the request once.
//
// Everything here is independent of the web view: the transport turns a
// WebKit request into a `Request` (owned, copied out of WebKit on the main
// thread) and gives a sink that carries the one `Answer` back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/option_header.h"
#include "app/runtime.h"
#include "error.h"

namespace app {
struct AppState;
}
namespace windows {
class Windows;
class AppHandle;
}  // namespace windows

namespace app {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Request headers as they arrived, order and repeats kept; `find_header`
// looks one up.
using Headers = std::vector<Header>;

// The body: JSON (sent as application/json) or raw bytes. A JSON body that
// did not parse keeps the reader's reason; keyed arguments then fail with it,
// and commands that ignore the body do not care.
class Body {
  public:
    static Body json(Json value) { return Body(std::move(value)); }
    static Body bad_json(std::string reason);
    static Body bytes(Bytes data) { return Body(std::move(data)); }

    bool is_json() const { return !std::holds_alternative<Bytes>(value_); }
    bool is_bytes() const { return std::holds_alternative<Bytes>(value_); }
    // Null for a byte body or unparsed JSON.
    const Json* json_value() const { return std::get_if<Json>(&value_); }
    const std::string* json_error() const { return std::get_if<std::string>(&value_); }
    const Bytes& bytes_value() const { return std::get<Bytes>(value_); }
    Bytes take_bytes() { return std::move(std::get<Bytes>(value_)); }

  private:
    explicit Body(Json v) : value_(std::move(v)) {}
    explicit Body(Bytes v) : value_(std::move(v)) {}
    explicit Body(std::string error) : value_(std::move(error)) {}
    std::variant<Json, Bytes, std::string> value_;
};

// The raw request parameter: body and headers, unexamined.
struct RawRequest {
    Body body = Body::json(Json::object());
    Headers headers;
};

// The one answer a request gets.
struct Answer {
    enum class Form {
        Json,       // a result, compact JSON (null for "nothing")
        Bytes,      // a raw result, possibly empty
        Rejection,  // the rejection object of a failed command
        Failure,    // a failure of the channel: plain text
    };
    Form form = Form::Failure;
    std::string text;  // JSON text or the plain text
    Bytes bytes;
    // For a failure: 400 for arguments, 403 for an access refusal, 404 for
    // an unknown command.
    int status = 400;

    static Answer json(const Json& value);
    static Answer raw(Bytes data) { return Answer{Form::Bytes, {}, std::move(data)}; }
    static Answer rejection(AppError error);
    static Answer failure(std::string text, int status = 400) {
        return Answer{Form::Failure, std::move(text), {}, status};
    }
};

// Compact JSON for the wire: bad UTF-8 in a text becomes U+FFFD instead of
// failing the answer.
std::string compact_json(const Json& value);

using AnswerSink = std::function<void(Answer)>;

// The one-shot channel back to the caller. Copies share one state: the first
// answer wins, later ones are dropped. When the last copy goes without an
// answer, the caller still gets one (a plain-text failure), so no request is
// left hanging, whatever path a command took.
class Responder {
  public:
    Responder(std::string command, AnswerSink sink);

    // False when the request was answered before.
    bool answer(Answer answer) const;
    bool answer_json(const Json& value) const { return answer(Answer::json(value)); }
    bool answer_bytes(Bytes data) const { return answer(Answer::raw(std::move(data))); }
    bool reject(AppError error) const { return answer(Answer::rejection(std::move(error))); }
    bool fail(std::string text, int status = 400) const {
        return answer(Answer::failure(std::move(text), status));
    }
    bool answered() const;
    // Gives up the request without an answer: the caller answers it itself
    // (an unknown command).
    void release() const;
    const std::string& command() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The calling window, as the transport identified it from the web view.
struct CallingWindow {
    std::string label;
};

// Who sent a request. `window` is absent when the web view is not the only
// web view of a window (or there is no window, as in the command-line tool).
struct Caller {
    std::optional<CallingWindow> window;
};

struct EventTarget {
    // Absent: every window.
    std::optional<std::string> label;
};

// The application handle: what commands reach the shell through. Values the
// shell supplies are never taken from the page.
class AppHandle {
  public:
    explicit AppHandle(runtime::Runtime& runtime) : runtime_(runtime) {}

    runtime::Runtime& runtime() const { return runtime_; }

    // Managed state. The application state appears once, at the end of the
    // setup step; commands that take it fail at `state` before that.
    void manage_state(std::shared_ptr<const AppState> state);
    std::shared_ptr<const AppState> state() const;
    void manage_windows(std::shared_ptr<windows::Windows> registry);
    std::shared_ptr<windows::Windows> windows() const;
    // The shell's window operations, set once the shell is built; main
    // thread only, like the windows themselves.
    void manage_shell(windows::AppHandle* shell) { shell_ = shell; }
    windows::AppHandle* shell() const { return shell_; }

    // Events to windows, from any thread. The transport installs the sink;
    // without one events go nowhere.
    using EventSink = std::function<void(const EventTarget&, std::string name, Json payload)>;
    void set_event_sink(EventSink sink);
    void emit(std::string name, Json payload) const;
    void emit_to(std::string label, std::string name, Json payload) const;

  private:
    runtime::Runtime& runtime_;
    mutable std::mutex mutex_;
    std::shared_ptr<const AppState> state_;
    std::shared_ptr<windows::Windows> windows_;
    windows::AppHandle* shell_ = nullptr;
    EventSink events_;
};

// One request as the dispatcher owns it.
struct Request {
    std::string name;
    RawRequest raw;
    Caller caller;
    Responder responder;
};

enum class Mode : std::uint8_t { Main, Task, TaskJob };

enum class ParamKind : std::uint8_t {
    State,
    Windows,
    App,
    Window,
    Text,
    TextList,
    Flag,
    Count,
    Number,
    OptionalFlag,
    OptionalNumber,
    Request,
};

enum class AnswerForm : std::uint8_t { Json, Bytes, Nothing };

struct ParamSpec {
    ParamKind kind;
    std::string_view key;  // the member name; the parameter name for injected values
};

inline constexpr bool is_keyed(ParamKind kind) {
    return kind != ParamKind::State && kind != ParamKind::Windows && kind != ParamKind::App &&
           kind != ParamKind::Window && kind != ParamKind::Request;
}

// One taken argument.
using ArgValue =
    std::variant<std::monostate, std::shared_ptr<const AppState>, std::shared_ptr<windows::Windows>,
                 AppHandle*, CallingWindow, std::string, std::vector<std::string>, bool, std::uint64_t,
                 std::uint32_t, std::optional<bool>, std::optional<std::uint32_t>, RawRequest>;

class Call;
using Entry = void (*)(Call);

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::array<ParamSpec, 4> params;
    std::uint8_t param_count;
    AnswerForm answer;
    bool can_fail;
    Entry entry;
};

// The arguments of one call, in the command's declared order. A getter of
// the wrong kind is a bug in the entry and throws, which the dispatcher
// answers as a rejection.
class Args {
  public:
    explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
    const AppState& state(std::size_t i) const;
    std::shared_ptr<const AppState> state_handle(std::size_t i) const;
    std::shared_ptr<windows::Windows> windows(std::size_t i) const;
    AppHandle& app(std::size_t i) const;
    const CallingWindow& window(std::size_t i) const;
    std::string& text(std::size_t i);
    std::vector<std::string>& text_list(std::size_t i);
    bool flag(std::size_t i) const;
    std::uint64_t count(std::size_t i) const;
    std::uint32_t number(std::size_t i) const;
    std::optional<bool> optional_flag(std::size_t i) const;
    std::optional<std::uint32_t> optional_number(std::size_t i) const;
    RawRequest& request(std::size_t i);

  private:
    std::vector<ArgValue> values_;
};

// Takes the arguments the command declares; the failure is the channel text.
std::variant<Args, std::string> take_arguments(const CommandSpec& def, RawRequest& raw, const Caller& caller,
                                               AppHandle& app);

// What a command entry gets: its arguments and the responder.
class Call {
  public:
    Call(const CommandSpec& def, Args args, Responder responder, AppHandle& app)
        : def_(&def), args_(std::move(args)), responder_(std::move(responder)), app_(&app) {}

    const CommandSpec& def() const { return *def_; }
    Args& args() { return args_; }
    const Responder& responder() const { return responder_; }
    AppHandle& app() const { return *app_; }

    // Answers in the form of the command's table row.
    void reply(Result<void> result) const;
    void reply(Result<Bytes> result) const;
    template <class T>
    void reply(Result<T> result) const {
        if (!result) {
            responder_.reject(std::move(result).error());
            return;
        }
        reply_json(Json(std::move(result).value()));
    }

    // Hands `job` to the blocking pool; the answer is given from a new task
    // when it is done. The calling task returns meanwhile.
    template <class T, class F>
    void run_job(F&& job) && {
        Responder responder = responder_;
        const CommandSpec* def = def_;
        AppHandle* app = app_;
        app_->runtime().await_job<T>(
            std::function<Result<T>()>(std::forward<F>(job)), [responder, def, app](Result<T> result) {
                Call(*def, Args(std::vector<ArgValue>{}), responder, *app).reply(std::move(result));
            });
    }

  private:
    void reply_json(const Json& value) const;

    const CommandSpec* def_;
    Args args_;
    Responder responder_;
    AppHandle* app_;
};

// The table of the program's commands, in a fixed order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Runs one command in its mode: a main-thread command is answered before
// this returns; a task command is moved into a new task.
void run_command(AppHandle& app, const CommandSpec& def, Request request);

// Called by the transport for every request that is not a plug-in request.
// False: no command has the name; the request is released unanswered and
// the caller answers "Command {} not found".
bool dispatch(AppHandle& app, Request request);

// The texts the shell writes for the channel.
std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name);

}  // namespace app
