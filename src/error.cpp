/*
 * Builds error values and turns them into a code, a display text and a JSON object. The factories
 * fill the Io kind from an errno or an error_code, with_message wraps an error in a Keyed layer,
 * and with_param fills that layer, so it must come after with_message to have an effect. code and
 * to_string look through the layers to the innermost error, while message_key and message_params
 * stop at the outermost one. serialize joins both views, and to_ipc_error guards that step against
 * exceptions.
 */
#include "error.h"

#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "base/utf8.h"

namespace {

// Puts the call operators of several lambdas into one overload set, from which std::visit picks by
// the held kind. A kind added to the variant without its own lambda stops the build in the visits
// below.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Shared by code and message_key, so both treat the same two errno values as a permission problem.
bool permission_denied(const AppError::Io& io) {
    return io.errnum == EACCES || io.errnum == EPERM;
}

// The C locale's text: GTK sets the user's locale for the whole process, and
// the log and the page expect one wording.
std::string describe_errno(int errnum) {
    // Made once, on the first call, and kept for the life of the process. strerror_l must not be
    // given a null locale, so a failed newlocale leads to the fixed text, e.g. "Unknown error
    // (errno 5)".
    static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = c_locale ? ::strerror_l(errnum, c_locale) : nullptr;
    std::string out = text ? text : "Unknown error";
    return out + " (errno " + std::to_string(errnum) + ")";
}

const MessageParams& no_params() {
    static const MessageParams empty;
    return empty;
}

}  // namespace

AppError AppError::io(int errnum) {
    return AppError(Io{errnum, describe_errno(errnum)});
}

AppError AppError::io_at(int errnum, std::string_view operation, std::string_view path) {
    return AppError(
        Io{errnum, std::string(operation) + " " + base::to_valid_utf8(path) + ": " + describe_errno(errnum)});
}

AppError AppError::io_at(const std::error_code& ec, std::string_view operation, std::string_view path) {
    // On POSIX systems these two categories carry errno values. Another category's number could
    // mean something else, so its message is kept and errnum becomes 0.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return io_at(ec.value(), operation, path);
    return io_other(std::string(operation) + " " + base::to_valid_utf8(path) + ": " + ec.message());
}

AppError AppError::io(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return io(ec.value());
    return io_other(ec.message());
}

AppError AppError::with_message(std::string_view key) const {
    return AppError(Keyed{std::make_shared<const AppError>(*this), std::string(key), {}});
}

AppError AppError::with_param(std::string_view name, std::string value) && {
    // insert_or_assign lets a later value win; operator[] would not compile, since MessageParam
    // has no default constructor.
    if (auto* keyed = std::get_if<Keyed>(&kind_))
        keyed->params.insert_or_assign(std::string(name), MessageParam(std::move(value)));
    return std::move(*this);
}

AppError AppError::with_param(std::string_view name, std::string_view value) && {
    return std::move(*this).with_param(name, std::string(value));
}

AppError AppError::with_param(std::string_view name, std::uint32_t value) && {
    if (auto* keyed = std::get_if<Keyed>(&kind_))
        keyed->params.insert_or_assign(std::string(name), MessageParam(value));
    return std::move(*this);
}

AppError AppError::with_param(std::string_view name, std::int64_t value) && {
    if (auto* keyed = std::get_if<Keyed>(&kind_))
        keyed->params.insert_or_assign(std::string(name), MessageParam(value));
    return std::move(*this);
}

const AppError& AppError::innermost() const {
    // Walks inward to the first kind that is not Keyed. A Keyed must hold a non-null inner, which
    // with_message sees to. The reference is good while this error lives unchanged, since the
    // layers own what they wrap.
    const AppError* e = this;
    while (auto* keyed = e->get_if<Keyed>()) e = keyed->inner.get();
    return *e;
}

// The lambdas spell out their return type because std::visit needs one common type. An EACCES
// error wrapped twice recurses through both layers and still answers "permission".
std::string_view AppError::code() const {
    return std::visit(
        Overloaded{
            [](const Pdf&) -> std::string_view { return "pdf"; },
            [](const Database&) -> std::string_view { return "database"; },
            [](const Pool&) -> std::string_view { return "database"; },
            [](const Io& io) -> std::string_view { return permission_denied(io) ? "permission" : "io"; },
            [](const Sidecar&) -> std::string_view { return "sidecar"; },
            [](const NotFound&) -> std::string_view { return "not_found"; },
            [](const Conflict&) -> std::string_view { return "conflict"; },
            [](const ReadOnly&) -> std::string_view { return "read_only"; },
            [](const Validation&) -> std::string_view { return "validation"; },
            [](const General&) -> std::string_view { return "general"; },
            [](const Keyed& k) -> std::string_view { return k.inner->code(); },
        },
        kind_);
}

std::string AppError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Pdf& e) { return "PDFを処理できません：" + e.text; },
            [](const Database& e) { return "データベースエラー: " + e.message; },
            [](const Pool& e) { return "データベース接続エラー: " + e.message; },
            [](const Io& e) { return "ファイル操作エラー: " + e.description; },
            [](const Sidecar& e) { return "外部ツールエラー：" + e.text; },
            [](const NotFound& e) { return "見つかりません: " + e.text; },
            [](const Conflict& e) { return "ファイルが他のアプリで変更されています: " + e.text; },
            [](const ReadOnly& e) { return "読み取り専用のため保存できません: " + e.text; },
            [](const Validation& e) { return "保存データの検証に失敗しました: " + e.text; },
            [](const General& e) { return e.text; },
            [](const Keyed& k) { return k.inner->to_string(); },
        },
        kind_);
}

// Does not recurse, so the last with_message decides. For a Keyed error the view points into this
// object and must not outlive it.
std::string_view AppError::message_key() const {
    return std::visit(Overloaded{
                          [](const Pdf&) -> std::string_view { return "native.error.pdf"; },
                          [](const Database&) -> std::string_view { return "native.error.database"; },
                          [](const Pool&) -> std::string_view { return "native.error.database"; },
                          [](const Io& io) -> std::string_view {
                              return permission_denied(io) ? "native.error.permission" : "native.error.io";
                          },
                          [](const Sidecar&) -> std::string_view { return "native.error.sidecar"; },
                          [](const NotFound&) -> std::string_view { return "native.error.notFound"; },
                          [](const Conflict&) -> std::string_view { return "native.error.conflict"; },
                          [](const ReadOnly&) -> std::string_view { return "native.error.readOnly"; },
                          [](const Validation&) -> std::string_view { return "native.error.validation"; },
                          [](const General&) -> std::string_view { return "native.error.general"; },
                          [](const Keyed& k) -> std::string_view { return k.key; },
                      },
                      kind_);
}

const MessageParams& AppError::message_params() const {
    if (auto* keyed = get_if<Keyed>()) return keyed->params;
    return no_params();
}

nlohmann::ordered_json AppError::serialize() const {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& [name, value] : message_params()) {
        // text() on an integer, or integer() on a text, throws std::bad_variant_access, so the
        // form is asked first.
        if (value.is_text())
            params[base::to_valid_utf8(name)] = base::to_valid_utf8(value.text());
        else
            params[base::to_valid_utf8(name)] = value.integer();
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // With io(EACCES) wrapped under the key "k", code is "permission" and message is the inner
    // error's text, while messageKey is "k".
    out["code"] = std::string(code());
    out["message"] = base::to_valid_utf8(to_string());
    out["messageKey"] = base::to_valid_utf8(message_key());
    out["messageParams"] = std::move(params);
    return out;
}

nlohmann::ordered_json to_ipc_error(AppError error) {
    try {
        // dump throws on text that is not valid UTF-8; running it inside the try brings such a
        // failure out before the value is handed on.
        nlohmann::ordered_json value = error.serialize();
        (void)value.dump();  // the value must be writable as it is sent
        return value;
    } catch (const std::exception& e) {
        return nlohmann::ordered_json(base::to_valid_utf8(e.what()));
    }
}
