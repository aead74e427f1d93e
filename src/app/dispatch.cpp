/*
 * Carries a request from its name to a single answer. dispatch looks up the row, run_command runs
 * it at once or in a new task, and take_and_run collects the arguments in declared order and calls
 * the entry with a Call, whose reply methods turn a result into an Answer. Copies of a Responder
 * share one state with an atomic flag, which settles who answers. AppHandle guards its state,
 * window registry and event sink with one mutex; a command that takes the state or the registry
 * fails until they are there.
 */
#include "app/dispatch.h"

#include <algorithm>

#include "app/state.h"
#include "base/json_strict.h"

namespace app {

Body Body::bad_json(std::string reason) {
    return Body(std::move(reason));
}

std::string compact_json(const Json& value) {
    // Indent -1 gives a single line, and non-ASCII text stays as UTF-8. The library's default
    // error handler would throw on bad UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Answer Answer::json(const Json& value) {
    return Answer{Form::Json, compact_json(value), {}};
}

Answer Answer::rejection(AppError error) {
    const Json object = to_ipc_error(std::move(error));
    return Answer{Form::Rejection, compact_json(object), {}};
}

// ---- responder

struct Responder::State {
    std::string command;
    AnswerSink sink;
    std::atomic<bool> done{false};

    // Runs when the last copy of the Responder goes, on whatever thread that happens. The exchange
    // leaves an answered or released request alone. The sink must not throw here, as this
    // destructor may not let an exception out.
    ~State() {
        if (!done.exchange(true) && sink) {
            sink(Answer::failure("Command " + command + " ended without an answer"));
        }
    }
};

Responder::Responder(std::string command, AnswerSink sink) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

bool Responder::answer(Answer answer) const {
    // The flag is set before the sink is called, so of two threads answering at once just one gets
    // through, and an answer given from within the sink is dropped.
    if (state_->done.exchange(true)) return false;
    if (state_->sink) state_->sink(std::move(answer));
    return true;
}

bool Responder::answered() const {
    // True after release too, where no answer was sent.
    return state_->done.load();
}

void Responder::release() const {
    state_->done.store(true);
}

const std::string& Responder::command() const {
    return state_->command;
}

// ---- application handle

void AppHandle::manage_state(std::shared_ptr<const AppState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

std::shared_ptr<const AppState> AppHandle::state() const {
    {
        std::lock_guard lock(mutex_);
        // A managed state goes before the process-wide one. The lock ends with the block, so
        // published_state runs without it; the result may be null, which take_arguments checks.
        if (state_) return state_;
    }
    // The setup step publishes the state process-wide.
    return published_state();
}

void AppHandle::manage_windows(std::shared_ptr<windows::Windows> registry) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(registry);
}

std::shared_ptr<windows::Windows> AppHandle::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

void AppHandle::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    events_ = std::move(sink);
}

void AppHandle::emit(std::string name, Json payload) const {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = events_;
    }
    // The sink is called through a copy, outside the lock, so it may use this handle itself
    // without a deadlock. A sink replaced meanwhile can still get this event.
    if (sink) sink(EventTarget{}, std::move(name), std::move(payload));
}

void AppHandle::emit_to(std::string label, std::string name, Json payload) const {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = events_;
    }
    if (sink) sink(EventTarget{std::move(label)}, std::move(name), std::move(payload));
}

// ---- arguments

const AppState& Args::state(std::size_t i) const {
    // The reference is sure to last only as long as these Args. Work that outlives the call, such
    // as a job, takes state_handle and shares the ownership.
    return *std::get<std::shared_ptr<const AppState>>(values_.at(i));
}
std::shared_ptr<const AppState> Args::state_handle(std::size_t i) const {
    return std::get<std::shared_ptr<const AppState>>(values_.at(i));
}
std::shared_ptr<windows::Windows> Args::windows(std::size_t i) const {
    return std::get<std::shared_ptr<windows::Windows>>(values_.at(i));
}
AppHandle& Args::app(std::size_t i) const {
    return *std::get<AppHandle*>(values_.at(i));
}
const CallingWindow& Args::window(std::size_t i) const {
    return std::get<CallingWindow>(values_.at(i));
}
std::string& Args::text(std::size_t i) {
    return std::get<std::string>(values_.at(i));
}
std::vector<std::string>& Args::text_list(std::size_t i) {
    return std::get<std::vector<std::string>>(values_.at(i));
}
bool Args::flag(std::size_t i) const {
    return std::get<bool>(values_.at(i));
}
std::uint64_t Args::count(std::size_t i) const {
    return std::get<std::uint64_t>(values_.at(i));
}
std::uint32_t Args::number(std::size_t i) const {
    // Kinds are not converted: count() on a Number parameter throws, though the value would fit.
    return std::get<std::uint32_t>(values_.at(i));
}
std::optional<bool> Args::optional_flag(std::size_t i) const {
    return std::get<std::optional<bool>>(values_.at(i));
}
std::optional<std::uint32_t> Args::optional_number(std::size_t i) const {
    return std::get<std::optional<std::uint32_t>>(values_.at(i));
}
RawRequest& Args::request(std::size_t i) {
    return std::get<RawRequest>(values_.at(i));
}

namespace {

std::string argument_text(std::string_view what, std::string_view key, std::string_view command) {
    std::string text(what);
    text += " `";
    text += key;
    text += "` of command ";
    text += command;
    return text;
}

template <class T>
std::optional<std::string> put(std::vector<ArgValue>& values, Result<T> taken, const ParamSpec& param,
                               std::string_view command) {
    if (!taken) {
        return argument_text("invalid argument", param.key, command) + ": " + taken.error().to_string();
    }
    // The type T picks the alternative stored, and with it the getter that can read the value.
    values.emplace_back(std::move(taken).value());
    return std::nullopt;
}

// A keyed argument; nullopt when taken.
std::optional<std::string> take_keyed(std::vector<ArgValue>& values, const ParamSpec& param, const Body& body,
                                      std::string_view command) {
    const bool optional = param.kind == ParamKind::OptionalFlag || param.kind == ParamKind::OptionalNumber;
    // This check and the next come before the one for presence, so a byte body or unparsed JSON
    // fails an optional argument as well.
    if (body.is_bytes()) {
        return argument_text("invalid argument", param.key, command) +
               ": the body is bytes, not a JSON object";
    }
    const Json* object = body.json_value();
    if (!object) {
        return argument_text("invalid argument", param.key, command) + ": " + *body.json_error();
    }
    // A body that is valid JSON but no object, such as [1], has no members: a required argument is
    // then missing, an optional one absent.
    const bool present = object->is_object() && object->find(param.key) != object->end();
    if (!present) {
        if (!optional) return argument_text("missing argument", param.key, command);
        // The empty value still takes its place in the list, so later indexes hold, and its type
        // matches the getter: images_to_pdf without `keep` gets an empty optional<bool> at index
        // 2.
        values.emplace_back(param.kind == ParamKind::OptionalFlag ? ArgValue(std::optional<bool>())
                                                                  : ArgValue(std::optional<std::uint32_t>()));
        return std::nullopt;
    }
    switch (param.kind) {
        case ParamKind::Text:
            return put(values, base::json::text(*object, param.key), param, command);
        case ParamKind::TextList:
            return put(values, base::json::text_list(*object, param.key), param, command);
        case ParamKind::Flag:
            return put(values, base::json::flag(*object, param.key), param, command);
        case ParamKind::Count:
            return put(values, base::json::u64(*object, param.key), param, command);
        case ParamKind::Number:
            return put(values, base::json::u32(*object, param.key), param, command);
        case ParamKind::OptionalFlag:
            return put(values, base::json::optional_flag(*object, param.key), param, command);
        case ParamKind::OptionalNumber:
            return put(values, base::json::optional_u32(*object, param.key), param, command);
        default:
            return argument_text("unknown kind of argument", param.key, command);
    }
}

}  // namespace

// Each pass adds exactly one value or returns a text, so value i belongs to parameter i. The first
// failure ends the loop, and the entry is then not called.
std::variant<Args, std::string> take_arguments(const CommandSpec& def, RawRequest& raw, const Caller& caller,
                                               AppHandle& app) {
    std::vector<ArgValue> values;
    values.reserve(def.param_count);
    for (std::size_t i = 0; i < def.param_count; ++i) {
        const ParamSpec& param = def.params[i];
        switch (param.kind) {
            case ParamKind::State: {
                auto state = app.state();
                if (!state) {
                    return argument_text("the application state is not ready for argument", param.key,
                                         def.name);
                }
                values.emplace_back(std::move(state));
                break;
            }
            case ParamKind::Windows: {
                auto registry = app.windows();
                if (!registry) {
                    return argument_text("the window registry is not managed for argument", param.key,
                                         def.name);
                }
                values.emplace_back(std::move(registry));
                break;
            }
            case ParamKind::App:
                values.emplace_back(&app);
                break;
            case ParamKind::Window:
                // The label comes from the transport's Caller; a body member named `window` has no
                // effect.
                if (!caller.window) {
                    return argument_text("invalid argument", param.key, def.name) +
                           ": the request did not come from the only web view of a window";
                }
                values.emplace_back(*caller.window);
                break;
            case ParamKind::Request:
                values.emplace_back(std::move(raw));
                break;
            default:
                if (auto failure = take_keyed(values, param, raw.body, def.name)) return *failure;
        }
    }
    return Args(std::move(values));
}

// ---- call

void Call::reply(Result<void> result) const {
    if (!result) {
        responder_.reject(std::move(result).error());
        return;
    }
    // Success without a value goes out as JSON null.
    responder_.answer_json(nullptr);
}

void Call::reply(Result<Bytes> result) const {
    if (!result) {
        responder_.reject(std::move(result).error());
        return;
    }
    responder_.answer_bytes(std::move(result).value());
}

void Call::reply_json(const Json& value) const {
    responder_.answer_json(value);
}

// ---- dispatch

namespace {

void take_and_run(const CommandSpec& def, AppHandle& app, Request& request) {
    // Kept so that a throw anywhere below still answers, once.
    const Responder responder = request.responder;
    try {
        auto taken = take_arguments(def, request.raw, request.caller, app);
        if (auto* failure = std::get_if<std::string>(&taken)) {
            // Bad arguments go out as plain text with status 400, not as the rejection object a
            // failed command gives.
            responder.fail(std::move(*failure));
            return;
        }
        def.entry(Call(def, std::move(std::get<Args>(taken)), std::move(request.responder), app));
    } catch (...) {
        // If the entry had answered before it threw, this second answer is dropped.
        responder.reject(runtime::error_from_exception(std::current_exception()));
    }
}

}  // namespace

void run_command(AppHandle& app, const CommandSpec& def, Request request) {
    if (def.mode == Mode::Main) {
        take_and_run(def, app, request);
        return;
    }
    // std::function needs a copyable closure; the request itself moves once.
    auto owned = std::make_shared<Request>(std::move(request));
    // The task holds the row and the handle by reference: `def` has to be a table row or live as
    // long, and `app` must outlive the task. TaskJob takes the same path as Task.
    app.runtime().spawn([&def, &app, owned] { take_and_run(def, app, *owned); });
}

bool dispatch(AppHandle& app, Request request) {
    const CommandSpec* def = find_command(request.name);
    if (!def) {
        // Without this the last copy of the responder would send its own failure besides the
        // caller's text.
        request.responder.release();
        return false;
    }
    run_command(app, *def, std::move(request));
    return true;
}

// Makes the text alone; the status has to be given with it, as Answer::failure defaults to 400 and
// an unknown command is 404.
std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace app
