// The error of every back-end operation, and the small result type that
// carries it. An error is a plain value: it is made where a failure is met,
// may be wrapped with a message key and parameters on its way up, and ends as
// the rejection object of a command, a log line or a stored text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

// One message parameter: a text or a signed 64-bit integer. An unsigned
// 32-bit value widens to the integer form with its value unchanged.
class MessageParam {
  public:
    MessageParam(std::string text) : value_(std::move(text)) {}
    MessageParam(std::string_view text) : value_(std::string(text)) {}
    MessageParam(const char* text) : value_(std::string(text)) {}
    MessageParam(std::int64_t number) : value_(number) {}
    MessageParam(std::uint32_t number) : value_(static_cast<std::int64_t>(number)) {}
    MessageParam(int number) : value_(static_cast<std::int64_t>(number)) {}

    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    const std::string& text() const { return std::get<std::string>(value_); }
    std::int64_t integer() const { return std::get<std::int64_t>(value_); }
    const std::variant<std::string, std::int64_t>& value() const { return value_; }

    friend bool operator==(const MessageParam&, const MessageParam&) = default;

  private:
    std::variant<std::string, std::int64_t> value_;
};

// Parameters in byte order of their names, each name once.
using MessageParams = std::map<std::string, MessageParam, std::less<>>;

class AppError {
  public:
    // The eleven kinds. Payloads are owned so an error can move between threads.
    struct Pdf {
        std::string text;
    };
    // An SQLite failure: the result code and the library's own message.
    struct Database {
        int code = 0;
        std::string message;
    };
    // A connection-pool failure, e.g. a check-out that timed out.
    struct Pool {
        std::string message;
    };
    // An operating-system file error. `errnum` 0 means a failure without an
    // error number (then `description` says what happened).
    struct Io {
        int errnum = 0;
        std::string description;
    };
    struct Sidecar {
        std::string text;
    };
    struct NotFound {
        std::string text;
    };
    struct Conflict {
        std::string text;
    };
    struct ReadOnly {
        std::string text;
    };
    struct Validation {
        std::string text;
    };
    struct General {
        std::string text;
    };
    // Another error with a message key and parameters. The inner error is
    // immutable and shared, which keeps copies cheap and thread-safe.
    struct Keyed {
        std::shared_ptr<const AppError> inner;
        std::string key;
        MessageParams params;
    };
    using Kind = std::variant<Pdf, Database, Pool, Io, Sidecar, NotFound, Conflict, ReadOnly, Validation,
                              General, Keyed>;

    explicit AppError(Kind kind) : kind_(std::move(kind)) {}

    static AppError pdf(std::string text) { return AppError(Pdf{std::move(text)}); }
    static AppError database(int code, std::string message) {
        return AppError(Database{code, std::move(message)});
    }
    static AppError pool(std::string message) { return AppError(Pool{std::move(message)}); }
    // "No such file or directory (errno 2)": the C locale's description,
    // whatever locale the toolkit set for the process.
    static AppError io(int errnum);
    // The same, saying what was done to which file: "open /a/b.pdf: No such
    // file or directory (errno 2)".
    static AppError io_at(int errnum, std::string_view operation, std::string_view path);
    static AppError io_at(const std::error_code& ec, std::string_view operation, std::string_view path);
    // An I/O failure without an error number of its own (e.g. a short read).
    static AppError io_other(std::string description) { return AppError(Io{0, std::move(description)}); }
    // From a std::filesystem / std::system_error code; generic and system
    // categories keep their error number.
    static AppError io(const std::error_code& ec);
    static AppError sidecar(std::string text) { return AppError(Sidecar{std::move(text)}); }
    static AppError not_found(std::string text) { return AppError(NotFound{std::move(text)}); }
    static AppError conflict(std::string text) { return AppError(Conflict{std::move(text)}); }
    static AppError read_only(std::string text) { return AppError(ReadOnly{std::move(text)}); }
    static AppError validation(std::string text) { return AppError(Validation{std::move(text)}); }
    static AppError general(std::string text) { return AppError(General{std::move(text)}); }

    // Wraps this error (a keyed one included) into a new keyed error with
    // `key` and no parameters.
    AppError with_message(std::string_view key) const;

    // On a keyed error sets the parameter (replacing one of the same name);
    // on any other kind returns the error unchanged and drops the value.
    AppError with_param(std::string_view name, std::string value) &&;
    AppError with_param(std::string_view name, std::string_view value) &&;
    AppError with_param(std::string_view name, const char* value) && {
        return std::move(*this).with_param(name, std::string_view(value));
    }
    AppError with_param(std::string_view name, std::uint32_t value) &&;
    AppError with_param(std::string_view name, std::int64_t value) &&;
    AppError with_param(std::string_view name, int value) && {
        return std::move(*this).with_param(name, static_cast<std::int64_t>(value));
    }
    template <class V>
    AppError with_param(std::string_view name, V&& value) const& {
        return AppError(*this).with_param(name, std::forward<V>(value));
    }

    // "pdf", "database", "permission", "io", ...; a keyed error answers the
    // code of its innermost error.
    std::string_view code() const;
    // The display text: the kind's Japanese prefix and the payload text; a
    // keyed error answers its innermost error's text.
    std::string to_string() const;
    // The outermost message key: a keyed error's own, else the default key.
    std::string_view message_key() const;
    // The outermost keyed layer's parameters; empty for other kinds.
    const MessageParams& message_params() const;

    // The rejection object {code, message, messageKey, messageParams}, in
    // that order. Texts that are not UTF-8 are written with U+FFFD in place
    // of the bad bytes, so the object can always be sent.
    nlohmann::ordered_json serialize() const;

    const Kind& kind() const { return kind_; }
    template <class K>
    const K* get_if() const {
        return std::get_if<K>(&kind_);
    }
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind_);
    }
    // The innermost error under any keyed layers.
    const AppError& innermost() const;

  private:
    Kind kind_;
};

// What a failed command answers: the rejection object, or, should writing it
// fail, a JSON string with the serialiser's failure text.
nlohmann::ordered_json to_ipc_error(AppError error);

// A value or an error. Small on purpose: g++ 12 has no std::expected.
template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, AppError>, "a Result of an AppError is ambiguous");

  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, AppError> && !std::is_same_v<std::decay_t<U>, Result>)
        Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    const AppError& error() const& { return std::get<1>(state_); }
    AppError&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(AppError error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const AppError& error() const& { return *error_; }
    AppError&& error() && { return std::move(*error_); }

  private:
    std::optional<AppError> error_;
};
