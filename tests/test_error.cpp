/*
 * Pins down what a caller sees of an AppError: its code, its display text and the JSON rejection
 * object built from them. The first tests take each error kind as created, the next ones wrap
 * errors with a message key and parameters, and the later ones check the serialized form and how
 * errors travel inside Result. Wrapping changes only the key and parameters, so the code and text
 * still come from the innermost error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <thread>

#include "error.h"

using nlohmann::ordered_json;

namespace {

// Builds the expected object in the member order that serialize must use, as ordered_json keeps
// insertion order. With params left out, messageParams is an empty object, not null.
ordered_json rejection(const char* code, const std::string& message, const char* key,
                       ordered_json params = ordered_json::object()) {
    ordered_json out;
    out["code"] = code;
    out["message"] = message;
    out["messageKey"] = key;
    out["messageParams"] = std::move(params);
    return out;
}

}  // namespace

TEST(AppErrorKinds, CodeKeyAndDisplayText) {
    struct Case {
        AppError error;
        const char* code;
        const char* key;
        std::string message;
    };
    // Code and key do not map one to one to the factory functions. A pool error shares code and
    // key with a database error and differs only in its text, while io picks its code from the
    // errno: EACCES and EPERM give permission, ENOENT and EROFS stay io.
    const Case cases[] = {
        {AppError::pdf("壊れています"), "pdf", "native.error.pdf", "PDFを処理できません：壊れています"},
        {AppError::database(1, "no such table: x"), "database", "native.error.database",
         "データベースエラー: no such table: x"},
        {AppError::pool("timed out"), "database", "native.error.database",
         "データベース接続エラー: timed out"},
        {AppError::io(EACCES), "permission", "native.error.permission",
         "ファイル操作エラー: Permission denied (errno 13)"},
        {AppError::io(EPERM), "permission", "native.error.permission",
         "ファイル操作エラー: Operation not permitted (errno 1)"},
        {AppError::io(ENOENT), "io", "native.error.io",
         "ファイル操作エラー: No such file or directory (errno 2)"},
        {AppError::io(EROFS), "io", "native.error.io",
         "ファイル操作エラー: Read-only file system (errno 30)"},
        {AppError::io_other("unexpected end of file"), "io", "native.error.io",
         "ファイル操作エラー: unexpected end of file"},
        {AppError::sidecar("qpdf"), "sidecar", "native.error.sidecar", "外部ツールエラー：qpdf"},
        {AppError::not_found("v1"), "not_found", "native.error.notFound", "見つかりません: v1"},
        {AppError::conflict("a.pdf"), "conflict", "native.error.conflict",
         "ファイルが他のアプリで変更されています: a.pdf"},
        {AppError::read_only("a.pdf"), "read_only", "native.error.readOnly",
         "読み取り専用のため保存できません: a.pdf"},
        {AppError::validation("x"), "validation", "native.error.validation",
         "保存データの検証に失敗しました: x"},
        {AppError::general("plain"), "general", "native.error.general", "plain"},
        {AppError::general(""), "general", "native.error.general", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.to_string(), c.message);
        EXPECT_EQ(c.error.serialize(), rejection(c.code, c.message, c.key));
    }
}

TEST(AppErrorKinds, IoFromErrorCodeKeepsTheNumber) {
    // This error code is in the generic category and the next one in the system category; both
    // must be read by their errno value.
    EXPECT_EQ(AppError::io(std::make_error_code(std::errc::permission_denied)).code(), "permission");
    EXPECT_EQ(AppError::io(std::error_code(ENOENT, std::system_category())).to_string(),
              "ファイル操作エラー: No such file or directory (errno 2)");
}

TEST(AppErrorKinds, IoTextIgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the string setlocale returns may be overwritten by the next call to
    // it.
    std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    std::string text = AppError::io(ENOENT).to_string();
    // Restored before the check, so the German locale does not leak into later tests whatever the
    // outcome.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "ファイル操作エラー: No such file or directory (errno 2)");
}

TEST(AppErrorKeyed, KeyedAroundPermissionDenied) {
    // The new key replaces native.error.permission, but the code stays permission and the errno
    // text stays in the message.
    auto e = AppError::io(EACCES).with_message("native.command.invalidPath").with_param("path", "/x");
    EXPECT_EQ(e.serialize(), rejection("permission", "ファイル操作エラー: Permission denied (errno 13)",
                                       "native.command.invalidPath", {{"path", "/x"}}));
}

TEST(AppErrorKeyed, OuterLayerGivesKeyAndParamsInnerGivesCodeAndText) {
    auto inner = AppError::not_found("v9").with_message("inner.key").with_param("inner", 1);
    // A second layer starts with no parameters of its own, so the inner key and the parameter
    // named inner both vanish from the output.
    auto outer = inner.with_message("outer.key");
    EXPECT_EQ(outer.serialize(), rejection("not_found", "見つかりません: v9", "outer.key"));
    auto with = std::move(outer).with_param("outer", "o");
    EXPECT_EQ(with.serialize(), rejection("not_found", "見つかりません: v9", "outer.key", {{"outer", "o"}}));
    // Looks through both message layers down to the not_found error.
    EXPECT_EQ(with.innermost().code(), "not_found");
}

// Parameters belong to the message layer that with_message adds. Without one, with_param is a
// no-op and the error keeps its General kind.
TEST(AppErrorKeyed, WithParamOnOtherKindsChangesNothing) {
    auto e = AppError::general("x").with_param("name", "n").with_param("count", 3);
    EXPECT_TRUE(e.is<AppError::General>());
    EXPECT_EQ(e.serialize(), rejection("general", "x", "native.error.general"));
}

TEST(AppErrorKeyed, ParamsInNameOrderLastValueWins) {
    std::string owned = "owned";
    std::string_view borrowed = "borrowed";
    // The parameters go in out of order and path goes in twice. They come out as max, name, neg,
    // path, with path holding second. The max value is the largest 32-bit unsigned number and
    // would turn negative if squeezed into a signed int.
    auto e = AppError::general("t")
                 .with_message("k")
                 .with_param("path", owned)
                 .with_param("name", borrowed)
                 .with_param("path", "second")
                 .with_param("neg", std::int64_t{-5})
                 .with_param("max", std::uint32_t{4294967295u});
    auto params = e.serialize()["messageParams"];
    EXPECT_EQ(params.dump(), R"({"max":4294967295,"name":"borrowed","neg":-5,"path":"second"})");
}

TEST(AppErrorKeyed, LvalueWithParamLeavesTheOriginal) {
    auto base = AppError::general("t").with_message("k");
    // Called on an lvalue, with_param works on a copy, so base still has no parameters.
    auto changed = base.with_param("a", 1);
    EXPECT_TRUE(base.message_params().empty());
    EXPECT_EQ(changed.message_params().size(), 1u);
}

TEST(AppErrorSerialize, MemberOrderAndExampleFromTheHeaderReader) {
    auto e = AppError::general("x-save-options がありません")
                 .with_message("native.command.headerMissing")
                 .with_param("name", "x-save-options");
    // Comparing the dumped text also fixes the member order and leaves the Japanese characters
    // unescaped.
    EXPECT_EQ(to_ipc_error(e).dump(),
              R"({"code":"general","message":"x-save-options がありません",)"
              R"("messageKey":"native.command.headerMissing","messageParams":{"name":"x-save-options"}})");
}

TEST(AppErrorSerialize, NonUtf8TextStillGivesTheRejectionObject) {
    // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes its own U+FFFD in the output.
    std::string path = "/tmp/a\xff\xfe.pdf";
    auto e = AppError::general("使えないパスです：" + path)
                 .with_message("native.command.invalidPath")
                 .with_param("path", path);
    auto value = to_ipc_error(e);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value["message"], "使えないパスです：/tmp/a\uFFFD\uFFFD.pdf");
    EXPECT_EQ(value["messageParams"]["path"], "/tmp/a\uFFFD\uFFFD.pdf");
    // By default dump throws on invalid UTF-8, so the bytes must already be replaced when the
    // value is built.
    EXPECT_NO_THROW((void)value.dump());
    // The error itself keeps the bytes as they were.
    EXPECT_EQ(e.message_params().at("path").text(), path);
}

TEST(AppErrorSerialize, ErrorsMoveBetweenThreads) {
    Result<int> result = AppError::io(ENOENT).with_message("k").with_param("n", 1);
    // The lambda is mutable because a captured value is const otherwise and could not be moved
    // from.
    std::thread worker([r = std::move(result)]() mutable {
        auto e = std::move(r).error();
        EXPECT_EQ(e.code(), "io");
    });
    worker.join();
}

TEST(ResultType, ValueErrorAndVoid) {
    Result<std::string> good = std::string("v");
    // A string literal has to convert straight to a successful result, without spelling out
    // std::string.
    Result<std::string> from_literal = "lit";
    Result<std::string> bad = AppError::general("no");
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(*good, "v");
    EXPECT_EQ(*from_literal, "lit");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "no");
    EXPECT_EQ(bad.value_or("fallback"), "fallback");

    // A default-built Result<void> means success; only an error makes it fail.
    Result<void> done;
    Result<void> failed = AppError::pdf("p");
    EXPECT_TRUE(done.ok());
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), "pdf");
}
