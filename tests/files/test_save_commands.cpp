// The commands `save_pdf` and `restore_version` through the real dispatcher
// and command table, on a real data root and the real validator.
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/state.h"
#include "files/recent.h"
#include "pdf/fixtures.h"
#include "save_fixture.h"
#include "support/dispatch_call.h"

using app::Json;
using save_testing::bytes_of;
using save_testing::digest;
using save_testing::file_digest;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// Runs commands by name against an AppState built over the inherited store and data paths, so a
// test can call a command and then check the same database and files directly. Members are built
// in declaration order, after the bases: runtime must precede handle, and fixtures_dir must
// precede pdfs, which takes its path. Destruction runs in reverse, so handle goes before the
// inherited store.
class SaveCommands : public ::testing::Test, public save_testing::SaveFixture {
  protected:
    SaveCommands() : pdfs(fixtures_dir.path()) {
        auto state = std::make_shared<app::AppState>();
        // The aliasing constructor with an empty owner gives a pointer that counts no references
        // and deletes nothing. The pool stays owned by store, which must outlive every use through
        // the state.
        state->pool = std::shared_ptr<db::Pool>(std::shared_ptr<void>(), &store.pool());
        state->paths = std::make_shared<const paths::AppPaths>(data_paths);
        state->validator = save_testing::real_validator();
        handle.manage_state(state);
    }

    app::Answer call(const std::string& name, app::Body body, app::Headers headers = {}) {
        return testing_support::dispatch_and_wait(handle, name, std::move(body), std::move(headers));
    }
    // Sends the PDF as the raw body and the options as JSON in a header. The password key is left
    // out entirely when none is given, rather than sent as null.
    app::Answer save_command(const fs::path& file, const fs::path& target, const char* password = nullptr) {
        Json options = {{"targetPath", target.string()}};
        if (password) options["password"] = password;
        return call("save_pdf", app::Body::bytes(bytes_of(file)), {{"x-save-options", options.dump()}});
    }
    static Json json_of(const app::Answer& a) { return Json::parse(a.text); }

    app::runtime::Runtime runtime{2, 2};
    app::AppHandle handle{runtime};
    testing_support::TempDir fixtures_dir;
    pdf_fixtures::Pdfs pdfs;
};

}  // namespace

TEST_F(SaveCommands, SaveAnswersTheResultAndRecordsTheFileAsRecent) {
    const fs::path target = docs / "a.pdf";
    auto answer = save_command(pdfs.three, target);
    ASSERT_EQ(answer.form, app::Answer::Form::Json) << answer.text;
    Json result = json_of(answer);
    EXPECT_EQ(result["sha256"], digest(bytes_of(pdfs.three)));
    EXPECT_EQ(result["pageCount"], 3);
    EXPECT_EQ(result["snapshot"]["path"], target.string());
    // The list is read through the pool the command itself used, so it shows the row that save
    // wrote.
    auto recent = files::recent::list(store.pool());
    ASSERT_TRUE(recent.ok());
    ASSERT_EQ(recent->size(), 1u);
    EXPECT_EQ((*recent)[0].file_path, target.string());
    EXPECT_EQ((*recent)[0].page_count, 3);
}

// Every case but the first sends an empty byte body and still expects a complaint about the header
// or path, so those checks must come before the PDF is looked at.
TEST_F(SaveCommands, SaveRefusesBeforeAnyWork) {
    struct Case {
        app::Body body;
        app::Headers headers;
        const char* key;
    };
    Case cases[] = {
        {app::Body::json(Json::object()),
         {{"x-save-options", R"({"targetPath":"/d/a.pdf"})"}},
         "native.command.saveBinaryRequired"},
        {app::Body::bytes({}), {}, "native.command.headerMissing"},
        {app::Body::bytes({}),
         {{"x-save-options", R"({"targetPath":"/d/a.pdf","force":null})"}},
         "native.command.headerInvalid"},
        {app::Body::bytes({}),
         {{"x-save-options", R"({"targetPath":"a.pdf"})"}},
         "native.command.invalidPath"},
        {app::Body::bytes({}),
         {{"x-save-options", R"({"targetPath":"/d/a.txt"})"}},
         "native.command.pdfPathRequired"},
    };
    // The reference is non-const because each body is moved out of its case; a case can be sent
    // only once.
    for (auto& c : cases) {
        auto answer = call("save_pdf", std::move(c.body), c.headers);
        ASSERT_EQ(answer.form, app::Answer::Form::Rejection) << c.key;
        EXPECT_EQ(json_of(answer)["messageKey"], c.key);
    }
    EXPECT_EQ(jobs(), 0);
}

// The oldest version of a full history comes back, although the restore's
// own backup pushes it out of the history.
TEST_F(SaveCommands, RestoreTheOldestVersionOfAFullHistory) {
    ScopedEnv keep("SORRELWICK_HISTORY_KEEP", std::string("2"));
    const fs::path target = docs / "a.pdf";
    // The first save finds no file to back up; the next three back up three, one, three. With two
    // kept, the history is three then one, newest first, so listed[1] holds one.
    for (const auto& f : {pdfs.three, pdfs.one, pdfs.three, pdfs.one}) {
        ASSERT_EQ(save_command(f, target).form, app::Answer::Form::Json);
    }
    auto listed = versions(target);
    ASSERT_EQ(listed.size(), 2u);
    const auto oldest = listed[1];
    EXPECT_EQ(oldest.sha256, digest(bytes_of(pdfs.one)));
    // Changes the target behind the commands' back. It held the same bytes as the version about to
    // be restored, so without this neither the restore nor its backup could be told apart by
    // digest.
    testing_support::write_file(target, std::string(testing_support::read_file(pdfs.three)));

    auto answer = call("restore_version", app::Body::json(Json{{"id", oldest.id}}));
    ASSERT_EQ(answer.form, app::Answer::Form::Json) << answer.text;
    Json result = json_of(answer);
    EXPECT_EQ(file_digest(target), oldest.sha256);
    EXPECT_EQ(result["sha256"], oldest.sha256);
    auto after = versions(target);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, result["backupVersionId"]);
    EXPECT_EQ(after[0].reason, "before_restore");
    EXPECT_EQ(after[0].sha256, digest(bytes_of(pdfs.three)));
    expect_nothing_left();
}

TEST_F(SaveCommands, RestoreOfAnUnknownOrUnreadableVersion) {
    auto answer = call("restore_version", app::Body::json(Json{{"id", "nope"}}));
    ASSERT_EQ(answer.form, app::Answer::Form::Rejection);
    EXPECT_EQ(json_of(answer)["message"], "見つかりません: 履歴 nope");

    const fs::path target = docs / "a.pdf";
    save_command(pdfs.three, target);
    save_command(pdfs.one, target);
    // The second save backed up the first, so this is the three-page file. An empty history makes
    // at() throw, which fails the test.
    auto version = versions(target).at(0);
    // The record stays while its file goes, so the id is still known and the failure comes from
    // reading, with the target left as it was.
    fs::remove(version.version_path);
    answer = call("restore_version", app::Body::json(Json{{"id", version.id}}));
    ASSERT_EQ(answer.form, app::Answer::Form::Rejection);
    EXPECT_EQ(json_of(answer)["code"], "io");
    EXPECT_EQ(file_digest(target), digest(bytes_of(pdfs.one)));
}

// A restore passes no password: an encrypted version fails in validation.
TEST_F(SaveCommands, RestoreOfAnEncryptedVersionNeedsAPassword) {
    const fs::path target = docs / "a.pdf";
    ASSERT_EQ(save_command(pdfs.encrypted, target, "u").form, app::Answer::Form::Json);
    // Replacing the encrypted file puts it into the history, which makes it the version restored
    // below.
    save_command(pdfs.one, target);
    auto version = versions(target).at(0);
    auto answer = call("restore_version", app::Body::json(Json{{"id", version.id}}));
    ASSERT_EQ(answer.form, app::Answer::Form::Rejection);
    EXPECT_EQ(json_of(answer)["code"], "validation");
    EXPECT_EQ(file_digest(target), digest(bytes_of(pdfs.one)));
}
