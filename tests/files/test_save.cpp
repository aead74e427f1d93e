// The verified save with the real validator, a real database and real files:
// the refusals and what they leave, the replace with its retries, and the
// decisions that keep a user's file whole (modes, flush order, one save per
// target, the second look, the history kept on failure).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/option_header.h"
#include "big_pdf.h"
#include "files/fsutil.h"
#include "log/log.h"
#include "pdf/fixtures.h"
#include "pdf/shape_ap.h"
#include "save_fixture.h"

namespace save = files::save;
using save_testing::Bytes;
using save_testing::bytes_of;
using save_testing::digest;
using save_testing::file_digest;
using save_testing::mode_of;
using save_testing::SaveFixture;
using testing_support::ScopedEnv;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Warnings of the save module, collected.
class Warnings {
  public:
    // Lines of other modules and levels are dropped, so a test can demand an empty list without
    // being upset by unrelated logging.
    Warnings()
        : sink_([this](logging::Level level, std::string_view target, std::string_view message) {
              if (level != logging::Level::Warn || target != "sorrelwick::files::save") return;
              std::lock_guard lock(mutex_);
              lines_.emplace_back(message);
          }) {}
    // Returns a copy made under the lock, so callers can walk it while other threads still log.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Needs the whole line; for a beginning, search lines() instead.
    bool has(std::string_view text) {
        for (const auto& l : lines())
            if (l == text) return true;
        return false;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    // Kept last so that it is built after and destroyed before the mutex and the list its callback
    // writes to.
    logging::ScopedSink sink_;
};

// Joins the shared save fixture with a set of sample PDFs. The samples live in a folder of their
// own, apart from the folder that is searched for leftovers.
class Save : public ::testing::Test, public SaveFixture {
  protected:
    Save() : pdfs(fixtures_dir.path()) {}
    Bytes one() { return bytes_of(pdfs.one); }
    Bytes three() { return bytes_of(pdfs.three); }

    testing_support::TempDir fixtures_dir;
    // Built from fixtures_dir, so it must stay declared after it.
    pdf_fixtures::Pdfs pdfs;
};

// Success becomes the word "saved", so a table can hold one expected text for success and failure
// alike.
std::string code_of(const Result<save::SaveResult>& r) {
    return r ? "saved" : std::string(r.error().code());
}
// Empty on success, to match the empty key in the tables.
std::string key_of(const Result<save::SaveResult>& r) {
    return r ? "" : std::string(r.error().message_key());
}

}  // namespace

TEST(SaveOptions, ReadFromTheHeader) {
    struct Case {
        const char* json;
        bool ok;
    };
    // A known member with a wrong type, null or a repeat is refused, while an unknown member is
    // ignored whatever it holds. The stamp must be an array of two numbers, and its second number
    // may be negative. Text after the closing brace is refused too.
    const Case cases[] = {
        {R"({"targetPath":"/d/a.pdf"})", true},
        {R"({"targetPath":"/d/a.pdf","force":null})", false},
        {R"({"targetPath":"/d/a.pdf","force":true,"force":false})", false},
        {R"({"targetPath":"/d/a.pdf","expectedPageCount":-1})", false},
        {R"({"targetPath":"/d/a.pdf","expectedPageCount":1.5})", false},
        {R"({"targetPath":"/d/a.pdf","expectedStamp":[12,-3]})", true},
        {R"({"targetPath":"/d/a.pdf","expectedStamp":{"size":12}})", false},
        {R"({"targetPath":"/d/a.pdf","somethingElse":[1,2]})", true},
        {R"({"targetPath":"/d/a.pdf"} x)", false},
        {R"({"targetPath":null})", false},
        {R"([])", false},
    };
    for (const Case& c : cases) {
        const app::Header header{"x-save-options", c.json};
        auto read =
            app::json_header<save::SaveOptions>(std::span(&header, 1), "x-save-options", save::read_options);
        EXPECT_EQ(read.ok(), c.ok) << c.json;
        if (!read) {
            // The different mistakes share one message key.
            EXPECT_EQ(read.error().message_key(), "native.command.headerInvalid") << c.json;
        }
    }
    // Fills the options and adds an unknown null member, to show that the values arrive in the
    // right fields.
    const app::Header full{
        "x-save-options",
        R"({"targetPath":"/d/a.pdf","expectedStamp":[12,-3],"force":true,"expectedPageCount":4,)"
        R"("reason":"r","password":"p","extra":null})"};
    auto read =
        app::json_header<save::SaveOptions>(std::span(&full, 1), "x-save-options", save::read_options);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->targetPath, "/d/a.pdf");
    EXPECT_EQ(read->expectedStamp, (files::snapshot::FileStamp{12, -3}));
    EXPECT_TRUE(read->force);
    EXPECT_EQ(read->expectedPageCount, 4u);
    EXPECT_EQ(read->reason, "r");
    EXPECT_EQ(read->password, "p");
}

TEST(SaveResultJson, MembersInOrder) {
    save::SaveResult r;
    r.snapshot.path = "/d/a.pdf";
    r.sha256 = std::string(64, 'a');
    auto json = save::to_json(r);
    std::vector<std::string> keys;
    // Walks the members in the order the JSON object holds them, which is the order they are
    // written in.
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "pageCount", "sha256", "backupVersionId",
                                              "warnings", "annotationsFixed"}));
    // Without a backup the member is still present, as null.
    EXPECT_TRUE(json["backupVersionId"].is_null());
}

// Each case saves over a target that (when it exists) already has one version.
TEST_F(Save, Outcomes) {
    // None sends no stamp, Equal sends the target's current one, and Different sends a made-up one
    // that cannot match.
    enum Stamp { None, Equal, Different };
    // One row describes the target before the save, the options, the body and the outcome. A mode
    // of 0 goes with a target that does not exist and is not applied.
    struct Case {
        const char* name;
        const char* file;
        bool exists;
        unsigned mode;
        Stamp stamp;
        bool force;
        std::optional<std::uint32_t> expected_pages;
        const char* body;  // "one", "three", "empty", "encrypted"
        std::optional<std::string> password;
        const char* keep;
        const char* code;  // "saved" or the error's code
        const char* key;
        bool journaled;
    };
    // The conflict, the read-only target and the wrong extension are refused before a job row is
    // written; the validation errors come after it. Force overrides a differing stamp but not a
    // read-only file. An expected count of 0 does not let an empty document through, and a stamp
    // is ignored when there is no target to compare it with.
    const Case cases[] = {
        {"stamp equal", "a.pdf", true, 0644, Equal, false, {}, "one", {}, "10", "saved", "", true},
        {"stamp different",
         "a.pdf",
         true,
         0644,
         Different,
         false,
         {},
         "one",
         {},
         "10",
         "conflict",
         "native.error.conflict",
         false},
        {"stamp different, force",
         "a.pdf",
         true,
         0644,
         Different,
         true,
         {},
         "one",
         {},
         "10",
         "saved",
         "",
         true},
        {"no stamp", "a.pdf", true, 0644, None, false, {}, "one", {}, "10", "saved", "", true},
        {"read-only, force",
         "a.pdf",
         true,
         0444,
         Equal,
         true,
         {},
         "one",
         {},
         "10",
         "read_only",
         "native.error.readOnly",
         false},
        {"keep 0", "a.pdf", true, 0644, Equal, false, {}, "one", {}, "0", "saved", "", true},
        {"no pages, expected 0",
         "a.pdf",
         true,
         0644,
         Equal,
         false,
         0u,
         "empty",
         {},
         "10",
         "validation",
         "native.save.noPages",
         true},
        {"page count differs",
         "a.pdf",
         true,
         0644,
         None,
         false,
         7u,
         "one",
         {},
         "10",
         "validation",
         "native.save.pageCountMismatch",
         true},
        {"page count matches", "a.pdf", true, 0644, None, false, 3u, "three", {}, "10", "saved", "", true},
        {"encrypted, no password",
         "a.pdf",
         true,
         0644,
         None,
         false,
         {},
         "encrypted",
         {},
         "10",
         "validation",
         "native.error.validation",
         true},
        {"encrypted with its password",
         "a.pdf",
         true,
         0644,
         None,
         false,
         {},
         "encrypted",
         "u",
         "10",
         "saved",
         "",
         true},
        {"capital extension, new", "X.PDF", false, 0, None, false, {}, "one", {}, "10", "saved", "", true},
        {"new file, stamp ignored",
         "n.pdf",
         false,
         0,
         Different,
         false,
         {},
         "one",
         {},
         "10",
         "saved",
         "",
         true},
        {"longer extension",
         "x.pdfx",
         false,
         0,
         None,
         false,
         {},
         "one",
         {},
         "10",
         "general",
         "native.save.pdfExtension",
         false},
        {"further extension",
         "x.pdf.bak",
         true,
         0644,
         None,
         false,
         {},
         "one",
         {},
         "10",
         "general",
         "native.save.pdfExtension",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv keep("SORRELWICK_HISTORY_KEEP", std::string(c.keep));
        // The case name is a folder of its own, so files and versions of one case cannot reach
        // another.
        const fs::path target = docs / c.name / c.file;
        fs::create_directories(target.parent_path());
        std::int64_t jobs_before = jobs();
        std::size_t versions_before = 0;
        if (c.exists) {
            write_file(target, std::string(reinterpret_cast<const char*>(three().data()), three().size()));
            // This save gives the target its one version, and needs a keep of 10 even in the case
            // that then runs with 0. x.pdf.bak cannot be saved at all, so it starts without
            // versions.
            if (std::string_view(c.file).ends_with(".pdf")) {
                ScopedEnv keep_some("SORRELWICK_HISTORY_KEEP", std::string("10"));
                saved(target, three());
                versions_before = versions(target).size();
                ASSERT_EQ(versions_before, 1u);
                // Read again because the preparing save wrote a job row too.
                jobs_before = jobs();
            }
            // Comes after the preparing save, which a read-only target would have refused, and
            // before the stamp is read.
            fs::permissions(target, static_cast<fs::perms>(c.mode));
        }
        const std::string old_digest = c.exists ? file_digest(target) : "";
        save::SaveOptions options;
        if (c.stamp == Equal) options.expectedStamp = *files::snapshot::stamp_of(target);
        if (c.stamp == Different) options.expectedStamp = files::snapshot::FileStamp{1, 2};
        options.force = c.force;
        options.expectedPageCount = c.expected_pages;
        options.password = c.password;
        const fs::path body_file = std::string(c.body) == "one"     ? pdfs.one
                                   : std::string(c.body) == "three" ? pdfs.three
                                   : std::string(c.body) == "empty" ? pdfs.empty
                                                                    : pdfs.encrypted;
        const Bytes body = bytes_of(body_file);

        auto result = save(target, body, options);

        EXPECT_EQ(code_of(result), c.code) << (result ? "" : result.error().to_string());
        EXPECT_EQ(key_of(result), c.key);
        // Temporary files and work folders must be gone after a refusal as well as after a
        // success.
        EXPECT_EQ(save_testing::temp_files(target.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(save_testing::entries(store.jobs()), std::vector<std::string>{});
        EXPECT_EQ(jobs(), jobs_before + (c.journaled ? 1 : 0));
        if (result) {
            EXPECT_EQ(result->sha256, digest(body));
            EXPECT_EQ(file_digest(target), digest(body));
            // last_job() gives the status, a space and the error, so a clean commit ends in the
            // space.
            EXPECT_EQ(last_job(), "committed ");
            // A backup needs an old file and a keep above 0. With keep 0 the version that was
            // there before is cleared as well, hence the 0 in the count below.
            bool backed_up = c.exists && std::string(c.keep) != "0";
            EXPECT_EQ(result->backupVersionId.has_value(), backed_up);
            auto listed = versions(target);
            EXPECT_EQ(listed.size(), backed_up ? versions_before + 1 : 0u);
            if (backed_up) {
                // The list starts with the newest version, and that one must hold the bytes the
                // save replaced.
                EXPECT_EQ(listed[0].id, *result->backupVersionId);
                EXPECT_EQ(listed[0].sha256, old_digest);
            }
            EXPECT_EQ(result->snapshot.stamp, *files::snapshot::stamp_of(target));
        } else {
            EXPECT_EQ(c.exists ? file_digest(target) : "", old_digest);
            if (!c.exists) {
                EXPECT_FALSE(fs::exists(target));
            }
            if (c.journaled) {
                EXPECT_TRUE(last_job().starts_with("failed ")) << last_job();
            }
            // These refusals come before the backup, so the history is neither longer nor shorter.
            EXPECT_EQ(versions(target).size(), versions_before);
        }
    }
}

TEST_F(Save, NoFolderOrAMissingOne) {
    // A bare file name has no folder part and is refused, not resolved against the current
    // directory.
    auto bare = save("a.pdf", one());
    EXPECT_EQ(key_of(bare), "native.save.invalidFolder");
    auto missing = save(docs / "gone" / "a.pdf", one());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "not_found");
    // The message names the missing folder, not the file that was to be written in it.
    EXPECT_EQ(missing.error().to_string(), "見つかりません: " + (docs / "gone").string());
    // Here the parent exists but is a file; it counts as a folder not found.
    write_file(docs / "file", "x");
    EXPECT_EQ(code_of(save(docs / "file" / "a.pdf", one())), "not_found");
    EXPECT_EQ(jobs(), 0);
}

TEST_F(Save, AFileDeletedAfterOpeningIsSavedAsNew) {
    const fs::path target = docs / "a.pdf";
    saved(target, three());
    save::SaveOptions options;
    // The stamp is taken while the file exists. With the file gone there are no foreign bytes to
    // protect, so the old stamp must not cause a conflict.
    options.expectedStamp = *files::snapshot::stamp_of(target);
    fs::remove(target);
    auto result = save(target, one(), options);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_FALSE(result->backupVersionId);
    EXPECT_EQ(file_digest(target), digest(one()));
}

// The temporary name would be 256 bytes: refused before any work, so an
// existing file keeps no needless version either.
TEST_F(Save, ANameTooLongForItsTemporaryFile) {
    const std::string name = std::string(238, 'n') + ".pdf";
    // 242 bytes is a legal name by itself. The temporary name adds "~$sw-", eight characters of
    // the id and a dash, 14 bytes in all, and 256 is over the usual limit of 255.
    ASSERT_EQ(name.size(), 242u);
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        const fs::path target = docs / name;
        if (exists) write_file(target, "old bytes");
        auto result = save(target, one());
        EXPECT_EQ(code_of(result), "io");
        EXPECT_EQ(fs::exists(target), exists);
        expect_nothing_left();
        // The job row exists by the time the name is refused, so the refusal is recorded in it.
        EXPECT_TRUE(last_job().starts_with("failed ")) << last_job();
        EXPECT_TRUE(versions(target).empty());
    }
}

TEST_F(Save, AValidatorThatDiesIsAValidationError) {
    const fs::path fake = store.root() / "qpdf-fake";
    // The script kills itself, so the caller sees a process ended by a signal and gets no exit
    // code.
    write_file(fake, "#!/bin/sh\nkill -9 $$\n");
    fs::permissions(fake, fs::perms::owner_all);
    // The page counter is null, which leaves the dying program as the one engine.
    pdf::validate::NativeValidator dying(std::shared_ptr<const pdf::validate::PageCounter>{},
                                         pdf::qpdf::Qpdf(fake));
    const fs::path target = docs / "a.pdf";
    write_file(target, "old bytes");
    save::SaveOptions options;
    options.targetPath = target.string();
    // Calls save_pdf directly in order to pass in its own validator.
    auto result = save::save_pdf(store.pool(), data_paths, dying, one(), options);
    EXPECT_EQ(code_of(result), "validation");
    EXPECT_EQ(key_of(result), "native.error.validation");
    EXPECT_EQ(testing_support::read_file(target), "old bytes");
    expect_nothing_left();
    EXPECT_TRUE(versions(target).empty());
}

// A fixed page count in PDFium's place.
class FixedCount : public pdf::validate::PageCounter {
  public:
    explicit FixedCount(std::uint32_t pages) : pages_(pages) {}
    // Ignores the file and the password, so a case can make the two engines agree or disagree at
    // will.
    Result<std::uint32_t> page_count(const fs::path&, const std::optional<std::string>&) const override {
        return pages_;
    }

  private:
    std::uint32_t pages_;
};

// Counts matches that do not overlap. The part must not be empty, or the search would stay at the
// same place for ever.
std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Every refusal of the validator reaches the user as one validation error:
// its prefix once, the work file named as the target, the first error in the
// validator's order winning although its steps run at the same time.
TEST_F(Save, TheValidatorsRefusalsReadOnce) {
    // qpdf's stand-in: `--check` waits `check_delay` seconds, names the file
    // it was given on standard error as qpdf does and ends with
    // `check_status`; the count prints `count` and ends with `count_status`.
    int made = 0;
    // The program is called with "@" and the name of an argument file; the script strips the "@"
    // and takes the last line as the PDF. A line that is exactly --check selects the check,
    // anything else the count. The count becomes printf's format inside single quotes, so it must
    // contain neither a percent sign nor a quote.
    auto fake_qpdf = [&](int check_status, const std::string& count, int count_status = 0,
                         const std::string& check_delay = "0") {
        const fs::path program = store.root() / ("qpdf-" + std::to_string(++made));
        write_file(program,
                   "#!/bin/sh\nargs=\"${1#@}\"\nfile=$(tail -n 1 \"$args\")\n"
                   "if grep -qx -- --check \"$args\"; then sleep " +
                       check_delay + "; echo \"$file: not a PDF file\" >&2; exit " +
                       std::to_string(check_status) + "; fi\nprintf '" + count + "'\nexit " +
                       std::to_string(count_status) + "\n");
        fs::permissions(program, fs::perms::owner_all);
        return pdf::qpdf::Qpdf(program);
    };
    auto slow_qpdf = [&] {
        const fs::path program = store.root() / "qpdf-slow";
        // exec puts sleep in the shell's place, so the process that is stopped after 200 ms is the
        // sleeper itself and no child lives on.
        write_file(program, "#!/bin/sh\nexec sleep 5\n");
        fs::permissions(program, fs::perms::owner_all);
        return pdf::qpdf::Qpdf(program, std::chrono::milliseconds(200));
    };
    const std::string prefix = "保存データの検証に失敗しました: ";
    // An empty qpdf or pdfium means that this engine is not there.
    struct Case {
        const char* label;
        std::optional<pdf::qpdf::Qpdf> qpdf;
        std::optional<std::uint32_t> pdfium;
        std::string message;
    } cases[] = {
        {"check fails", fake_qpdf(2, "1"), 1u,
         prefix + "外部ツールエラー：qpdfが失敗しました (code 2): Report.pdf: not a PDF file"},
        {"check fails after the count disagreed", fake_qpdf(2, "0", 0, "0.3"), 1u,
         prefix + "外部ツールエラー：qpdfが失敗しました (code 2): Report.pdf: not a PDF file"},
        {"count unparsable", fake_qpdf(0, "many"), std::nullopt, prefix + "ページ数を取得できません"},
        {"engines disagree", fake_qpdf(0, "0"), 1u,
         prefix + "PDFium（1ページ）とQPDF（0ページ）の結果が一致しません"},
        {"timeout", slow_qpdf(), 1u,
         prefix + "外部ツールエラー：qpdfが5分以内に終わらなかったため止めました（PDFが壊れている可能性があり"
                  "ます）"},
        {"no engine", std::nullopt, std::nullopt, prefix + "検証エンジン（PDFium／QPDF）が見つかりません"},
    };
    const fs::path target = docs / "Report.pdf";
    write_file(target, "old bytes");
    for (auto& c : cases) {
        std::shared_ptr<const pdf::validate::PageCounter> counter;
        if (c.pdfium) counter = std::make_shared<FixedCount>(*c.pdfium);
        pdf::validate::NativeValidator validator(counter, c.qpdf);
        save::SaveOptions options;
        options.targetPath = target.string();
        auto result = save::save_pdf(store.pool(), data_paths, validator, one(), options);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().code(), "validation") << c.label;
        EXPECT_EQ(result.error().message_key(), "native.error.validation") << c.label;
        const auto json = result.error().serialize();
        const std::string message = json["message"];
        // Compares the whole text, in which the file appears as Report.pdf although the validator
        // was given the work copy.
        EXPECT_EQ(message, c.message) << c.label;
        EXPECT_EQ(occurrences(message, "保存データの検証に失敗しました"), 1u) << c.label;
        // The path of the work folder must not show in the message.
        EXPECT_EQ(message.find("jobs/"), std::string::npos) << c.label;
        EXPECT_EQ(testing_support::read_file(target), "old bytes") << c.label;
        expect_nothing_left(c.label);
    }
}

TEST_F(Save, AnAppearanceRebuildOfNothingPassesTheBytesThrough) {
    const Bytes body = one();
    auto fixed = pdf::shape_ap::fix_appearances(body);
    // No bytes means nothing was changed, so the caller goes on with its own. The save below then
    // reports a count of 0.
    EXPECT_FALSE(fixed.bytes);
    EXPECT_EQ(fixed.count, 0u);
    EXPECT_EQ(saved(docs / "a.pdf", body).annotationsFixed, 0u);
}

// ---- The replace.

TEST_F(Save, TheReplaceRetriesAndProves) {
    // Rename failures and wrong digests are counted apart, so a row can break either half of an
    // attempt. The replaced flag tells whether the new bytes are in the target at the end, which
    // can be true even when the save reports an error.
    struct Case {
        const char* name;
        int rename_failures;  // attempts whose rename fails (8 = all)
        int wrong_digests;    // hash answers that do not match (8 = all)
        bool hash_fails;
        const char* code;
        const char* key;
        std::vector<int> pauses;
        const char* warning;  // one line that must be logged, "" for none
        bool replaced;
    };
    // The wait before retry n is 150 ms times n. Eight attempts, numbered 0 to 7, have seven waits
    // between them, 4.2 seconds in sum.
    const std::vector<int> all{150, 300, 450, 600, 750, 900, 1050};
    // A failed rename and a digest that does not match are both retried. A digest that cannot be
    // computed ends the save at once, without a pause, though the rename has already happened.
    const Case cases[] = {
        {"first attempt", 0, 0, false, "saved", "", {}, "", true},
        {"the rename always fails", 8, 0, false, "io", "native.error.io", all,
         "replace attempt 7 failed: ファイル操作エラー: rename ", false},
        {"matches at attempt 3",
         0,
         3,
         false,
         "saved",
         "",
         {150, 300, 450},
         "replace succeeded after 3 retries: ",
         true},
        {"never matches", 0, 8, false, "validation", "native.save.contentMismatch", all,
         "replace attempt 7 not reflected yet: ", true},
        {"the rename fails twice",
         2,
         0,
         false,
         "saved",
         "",
         {150, 300},
         "replace succeeded after 2 retries: ",
         true},
        {"the hash fails", 0, 0, true, "io", "native.error.io", {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = docs / (std::string(c.name) + ".pdf");
        // Creates the target as a new file, which makes no version. The save under test then adds
        // the single one counted at the end.
        saved(target, three());
        const std::string before = file_digest(target);
        // Set up after the preparing save, so warnings from that one are not collected.
        Warnings warnings;
        std::vector<int> pauses;
        int renames = 0, hashes = 0;
        save::SaveHooks hooks;
        // Records the wait without sleeping, which keeps the test fast and makes the schedule
        // comparable.
        hooks.pause = [&](std::chrono::milliseconds d) { pauses.push_back(static_cast<int>(d.count())); };
        hooks.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
            // With 2 failures, calls 0 and 1 return EBUSY and call 2 does the real rename.
            if (renames++ < c.rename_failures) return {EBUSY, std::system_category()};
            return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{}
                                                              : files::fsutil::last_error();
        };
        hooks.hash = [&](const fs::path& p) -> Result<std::string> {
            if (c.hash_fails) return AppError::io(EIO);
            // Sixty-four zeros have the form of a digest but do not match the content. With 3
            // wrong answers, attempts 0 to 2 miss and attempt 3 matches, after waits of 150, 300
            // and 450 ms.
            if (hashes++ < c.wrong_digests) return std::string(64, '0');
            return files::snapshot::sha256_file(p);
        };
        auto result = save(target, one(), {}, hooks);
        EXPECT_EQ(code_of(result), c.code) << (result ? "" : result.error().to_string());
        EXPECT_EQ(key_of(result), c.key);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(file_digest(target), c.replaced ? digest(one()) : before);
        if (*c.warning) {
            bool found = false;
            // The table holds just the beginning of a line, because the rest depends on the path.
            for (const auto& line : warnings.lines()) found = found || line.starts_with(c.warning);
            EXPECT_TRUE(found) << c.warning;
        } else {
            EXPECT_EQ(warnings.lines(), std::vector<std::string>{});
        }
        if (std::string(c.name) == "matches at attempt 3") {
            EXPECT_TRUE(warnings.has("replace succeeded after 3 retries: " + target.string()));
        }
        // The journal must keep the same text that the caller receives.
        EXPECT_EQ(last_job(), result ? "committed " : "failed " + result.error().to_string());
        expect_nothing_left();
        // The backup made before the replace stays, whatever happened.
        EXPECT_EQ(versions(target).size(), 1u);
    }
}

// After the commit fails the target is new and the job stays for the
// recovery, with its work folder.
TEST_F(Save, AFailureAtTheCommit) {
    const fs::path target = docs / "a.pdf";
    saved(target, three());
    // Fires only when a status is set to committed, so the earlier updates of the save go through
    // and the failure falls after the replace.
    store.sql(
        "CREATE TRIGGER no_commit BEFORE UPDATE OF status ON jobs WHEN NEW.status = 'committed' "
        "BEGIN SELECT RAISE(FAIL, 'commit refused'); END");
    auto result = save(target, one());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "database");
    EXPECT_EQ(file_digest(target), digest(one()));
    // The row is not turned into failed: the target already has the new bytes, and the row still
    // counts as unfinished.
    EXPECT_EQ(last_job(), "replacing ");
    EXPECT_EQ(save_testing::entries(store.jobs()).size(), 1u);
    // The rename used up the temporary file, so there is none to clear away.
    EXPECT_EQ(save_testing::temp_files(docs), std::vector<std::string>{});
}

TEST(SyncFile, FlushesAFileWithoutWritePermission) {
    testing_support::TempDir dir;
    write_file(dir / "a.pdf", "x");
    // With read permission alone the file cannot be opened for writing, so the flush must manage
    // without that.
    fs::permissions(dir / "a.pdf", fs::perms::owner_read);
    EXPECT_TRUE(save::sync_file(dir / "a.pdf").ok());
    EXPECT_EQ(save::sync_file(dir / "missing.pdf").error().code(), "io");
}

// ---- Decisions that keep the file whole.

TEST_F(Save, PermissionBitsAreKept) {
    for (unsigned mode : {0600u, 0640u, 0604u}) {
        // The mode appears in decimal in the name: 0600 gives m384.pdf.
        const fs::path target = docs / ("m" + std::to_string(mode) + ".pdf");
        write_file(target, "old");
        fs::permissions(target, static_cast<fs::perms>(mode));
        saved(target, one());
        EXPECT_EQ(mode_of(target), mode);
    }
    // A new file follows the mask; under 0277 it is 0400 and must still be
    // written and flushed.
    for (auto [mask, want] : {std::pair{022u, 0644u}, std::pair{0277u, 0400u}}) {
        // The mask belongs to the whole process. It is put back straight after the save, before an
        // assertion can leave the test.
        mode_t old = ::umask(mask);
        const fs::path target = docs / ("new" + std::to_string(mask) + ".pdf");
        auto result = save(target, one());
        ::umask(old);
        ASSERT_TRUE(result.ok()) << result.error().to_string();
        EXPECT_EQ(mode_of(target), want);
        EXPECT_EQ(file_digest(target), digest(one()));
    }
}

TEST_F(Save, FlushesComeBeforeTheRenameAndPruneAfterTheCommit) {
    ScopedEnv keep("SORRELWICK_HISTORY_KEEP", std::string("1"));
    const fs::path target = docs / "a.pdf";
    // Creates the file without a version. The plain save further down adds the first, and the
    // watched save the second.
    saved(target, three());
    std::vector<std::string> events;
    save::SaveHooks hooks;
    // Replaces names that differ from run to run with fixed labels. A name of 16 characters is
    // taken for the key's folder, so files of this test must not have that length.
    auto name = [](const fs::path& p) {
        std::string n = p.filename().string();
        if (n.starts_with("tmp-")) return std::string("<version>");
        if (n.starts_with("~$sw-")) return std::string("<temporary>");
        if (n.size() == 16) return std::string("<key folder>");
        return n;
    };
    hooks.flush = [&](int fd, const fs::path& p) -> Result<void> {
        events.push_back("flush " + name(p));
        // sync_fd gives an error that is true on failure. The real flush is still done here, while
        // the folder hook just records.
        return files::fsutil::sync_fd(fd) ? Result<void>(AppError::io(EIO)) : Result<void>();
    };
    hooks.flush_folder = [&](int fd, const fs::path& p) -> Result<void> {
        events.push_back("folder " + name(p));
        return {};
    };
    hooks.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        events.push_back("rename");
        return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : files::fsutil::last_error();
    };
    hooks.probe = [&](std::string_view point) {
        // The other points are ignored. The version count is taken at that very moment, which
        // shows whether pruning has happened yet.
        if (point == save::point::kCommitted || point == save::point::kPruned) {
            events.push_back(std::string(point) + " " + std::to_string(versions(target).size()));
        }
    };
    saved(target, one());
    auto result = save(target, three(), {}, hooks);
    ASSERT_TRUE(result.ok());
    // The order is the rule. The version and its folder are flushed before the target is touched,
    // and the temporary file before the rename, so a crash cannot leave the target's name on
    // unwritten bytes. The target's folder is flushed after the rename to make the new name last.
    // At the commit 2 versions exist, and pruning to 1 comes afterwards.
    EXPECT_EQ(events, (std::vector<std::string>{"flush out.pdf", "flush <version>", "folder <key folder>",
                                                "flush <temporary>", "rename", "folder Docs", "committed 2",
                                                "pruned 1"}));
}

TEST_F(Save, AChangeBeforeTheRenameIsAConflictUnlessForced) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        const fs::path target = docs / (force ? "forced.pdf" : "a.pdf");
        saved(target, three());
        save::SaveOptions options;
        options.expectedStamp = *files::snapshot::stamp_of(target);
        options.force = force;
        save::SaveHooks hooks;
        hooks.probe = [&](std::string_view point) {
            // Writes after the first stamp check has passed and the backup is made, so only a
            // second look just before the rename can notice it.
            if (point == save::point::kReplacing) write_file(target, "another program's bytes");
        };
        auto result = save(target, one(), options, hooks);
        if (force) {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(file_digest(target), digest(one()));
        } else {
            EXPECT_EQ(code_of(result), "conflict");
            EXPECT_EQ(testing_support::read_file(target), "another program's bytes");
        }
        // The backup of what we saw stays in both cases.
        auto listed = versions(target);
        ASSERT_EQ(listed.size(), 1u);
        // The version holds the bytes from before the other program wrote, also when the save is
        // forced.
        EXPECT_EQ(listed[0].sha256, digest(three()));
        expect_nothing_left();
    }
    // A target that appears meanwhile is another program's too.
    const fs::path appeared = docs / "appeared.pdf";
    save::SaveHooks hooks;
    hooks.probe = [&](std::string_view point) {
        // The target was absent at the first check, so its mere presence now is the change. No
        // stamp was sent, which shows that the second look does not depend on one.
        if (point == save::point::kReplacing) write_file(appeared, "theirs");
    };
    EXPECT_EQ(code_of(save(appeared, one(), {}, hooks)), "conflict");
    EXPECT_EQ(testing_support::read_file(appeared), "theirs");
}

// The second save waits for the first, so it backs up the first's bytes
// rather than both backing up the original.
TEST_F(Save, TwoSavesOfOneTargetQueue) {
    const fs::path target = docs / "a.pdf";
    saved(target, three());
    const Bytes first = one();
    // Differs from the other two bodies, so a digest tells which save wrote which bytes.
    const Bytes second = save_fixtures::big_pdf(20000);
    std::atomic<bool> second_started = false;
    // Needs some value before the thread assigns the real one; if the thread never ran, the test
    // would show this error.
    Result<save::SaveResult> second_result = AppError::general("not run");
    std::thread other;
    save::SaveHooks hooks;
    hooks.probe = [&](std::string_view point) {
        // At this point the first save is under way and holds the target, so the second starts
        // while it must wait.
        if (point != save::point::kJobCreated) return;
        other = std::thread([&] {
            second_started = true;
            second_result = save(target, second);
        });
        while (!second_started) std::this_thread::yield();
        // Without the lock the other save would now pass its checks and back
        // up the original too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    auto first_result = save(target, first, {}, hooks);
    // Must come before second_result is read: joining makes the thread's write visible and ends
    // its use of the local variables.
    other.join();
    ASSERT_TRUE(first_result.ok());
    ASSERT_TRUE(second_result.ok()) << second_result.error().to_string();
    EXPECT_EQ(file_digest(target), digest(second));
    auto listed = versions(target);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, *second_result->backupVersionId);
    // The newest version holds the first save's bytes and the older one the original. Had the
    // saves overlapped, both would hold the original.
    EXPECT_EQ(listed[0].sha256, digest(first));
    EXPECT_EQ(listed[1].sha256, digest(three()));
}

// A full history loses nothing to a save that fails: the new backup is
// added and pruning waits for a commit that never comes.
TEST_F(Save, AFullHistoryKeepsEveryVersionWhenTheReplaceFails) {
    ScopedEnv keep("SORRELWICK_HISTORY_KEEP", std::string("2"));
    const fs::path target = docs / "a.pdf";
    const Bytes bodies[] = {three(), one(), save_fixtures::big_pdf(5000)};
    // The first save creates the file, and the next two back up the first and second body. The
    // history is then full at 2, with the third body in the target.
    for (const auto& b : bodies) saved(target, b);
    ASSERT_EQ(versions(target).size(), 2u);
    save::SaveHooks hooks;
    // Skips the waits, which would add up to seconds over the failing attempts.
    hooks.pause = [](std::chrono::milliseconds) {};
    hooks.rename = [](const fs::path&, const fs::path&) {
        return std::error_code(EBUSY, std::system_category());
    };
    auto result = save(target, three(), {}, hooks);
    EXPECT_EQ(code_of(result), "io");
    EXPECT_EQ(file_digest(target), digest(bodies[2]));
    auto listed = versions(target);
    // One above the limit of 2: the backup of the third body was added before the replace, and
    // nothing was removed to make room.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].sha256, digest(bodies[2]));
    EXPECT_EQ(listed[1].sha256, digest(bodies[1]));
    EXPECT_EQ(listed[2].sha256, digest(bodies[0]));
    // Reads the version files themselves, since a row could outlive its file.
    for (const auto& v : listed) EXPECT_EQ(file_digest(v.version_path), v.sha256);
}

TEST_F(Save, KeepZeroClearsTheHistoryOnlyAfterTheCommit) {
    const fs::path target = docs / "a.pdf";
    saved(target, three());
    saved(target, one());
    // One version from two saves, as the first had no old file to back up.
    ASSERT_EQ(versions(target).size(), 1u);
    ScopedEnv keep("SORRELWICK_HISTORY_KEEP", std::string("0"));
    save::SaveHooks failing;
    failing.pause = [](std::chrono::milliseconds) {};
    failing.rename = [](const fs::path&, const fs::path&) {
        return std::error_code(EBUSY, std::system_category());
    };
    EXPECT_FALSE(save(target, three(), {}, failing).ok());
    // A keep of 0 makes no new backup, and the old version survives because the save did not
    // commit.
    EXPECT_EQ(versions(target).size(), 1u);
    auto result = save(target, three());
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->backupVersionId);
    // The same save succeeds this time and clears the history, the earlier version included.
    EXPECT_TRUE(versions(target).empty());
}

TEST_F(Save, AStepThatThrowsStillLeavesTheJournalInOrder) {
    const fs::path target = docs / "a.pdf";
    saved(target, three());
    save::SaveHooks hooks;
    // Throws where a step would normally return an error, so the exception has to be caught inside
    // the save.
    hooks.copy = [](int, int, std::size_t) -> Result<std::size_t> {
        throw std::runtime_error("disk on fire");
    };
    auto result = save(target, one(), {}, hooks);
    ASSERT_FALSE(result.ok());
    // The exception's text follows a fixed beginning, and the journal row records the same words.
    EXPECT_EQ(result.error().to_string(), "the save stopped: disk on fire");
    EXPECT_EQ(last_job(), "failed the save stopped: disk on fire");
    EXPECT_EQ(file_digest(target), digest(three()));
    expect_nothing_left();
}
