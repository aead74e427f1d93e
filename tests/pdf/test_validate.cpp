/*
 * Checks how a PDF's page count and warning flag are settled from two engines, qpdf and PDFium,
 * either of which may be absent. The tests go from the inside out: first the parser for qpdf's
 * printed count, then the pure decision on two answers, then the whole validator. The validator
 * runs first against a shell script and a fixed counter, which can produce failures and delays on
 * demand, and then against the real engines on real files. The decision table appears twice, once
 * on plain values and once through the validator, so a change to the rules has to be made in both.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "pdf/fixtures.h"
#include "pdf/validate.h"
#include "support/temp_dir.h"

namespace pv = pdf::validate;
using pdf::qpdf::Qpdf;
using testing_support::write_file;

namespace {

TEST(ValidatePageCount, ReadsOnlyAPlainUnsignedNumber) {
    // White space around the number and one leading plus are accepted, while a minus, a second
    // sign, a hex prefix or trailing words are not. 4294967295 is the largest 32-bit value, and
    // one more gives no count instead of wrapping to 0. The last row is a non-ASCII digit three,
    // which is refused as well.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"12\n", 12},
        {"+7", 7},
        {" \t3 \r\n", 3},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-7", std::nullopt},
        {"7 pages", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"+-7", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const auto& [text, pages] : cases)
        EXPECT_EQ(pv::parse_page_count(text), pages) << '"' << text << '"';
}

// With `result` set the call must succeed with those values; otherwise it must fail and `key` is
// the message key of the error.
struct Expect {
    std::optional<pv::Validation> result;
    std::string key;  // when it fails
};

// A fatal assertion leaves only this helper, so the caller's loop goes on to its next row. That is
// why each message carries the row's label.
void expect_outcome(const Result<pv::Validation>& got, const Expect& want, const std::string& label) {
    if (want.result) {
        ASSERT_TRUE(got) << label << ": " << got.error().to_string();
        EXPECT_EQ(got->pages, want.result->pages) << label;
        EXPECT_EQ(got->warnings, want.result->warnings) << label;
    } else {
        ASSERT_FALSE(got) << label;
        EXPECT_EQ(got.error().message_key(), want.key) << label;
    }
}

TEST(ValidateJudge, FollowsTheDecisionTable) {
    using A = pv::QpdfAnswer;
    // An absent `qpdf` means the engine was not there, while an answer without a count means it
    // ran but printed nothing usable. In the second case PDFium's count fills in and qpdf's
    // warning flag is kept, as in {true, none} with 3, which gives 3 pages with warnings. Zero is
    // a real count: 0 and 0 agree and succeed. Two different counts, such as 12 and 3, are an
    // error; neither engine wins.
    struct Case {
        std::optional<A> qpdf;
        std::optional<std::uint32_t> pdfium;
        Expect want;
    } cases[] = {
        {std::nullopt, std::nullopt, {std::nullopt, "native.pdf.validationEngineMissing"}},
        {A{true, 12}, std::nullopt, {pv::Validation{12, true}, ""}},
        {A{false, std::nullopt}, std::nullopt, {std::nullopt, "native.pdf.pageCountUnavailable"}},
        {std::nullopt, 3, {pv::Validation{3, false}, ""}},
        {A{true, std::nullopt}, 3, {pv::Validation{3, true}, ""}},
        {A{false, 0}, 0, {pv::Validation{0, false}, ""}},
        {A{true, 7}, 7, {pv::Validation{7, true}, ""}},
        {A{false, 12}, 3, {std::nullopt, "native.pdf.engineCountMismatch"}},
    };
    int row = 0;
    for (const auto& c : cases)
        expect_outcome(pv::judge(c.qpdf, c.pdfium), c.want, "row " + std::to_string(++row));
}

TEST(ValidateJudge, ErrorsCarryTheirTextsAndCounts) {
    auto missing = pv::judge(std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "validation");
    EXPECT_EQ(missing.error().to_string(),
              "保存データの検証に失敗しました: 検証エンジン（PDFium／QPDF）が見つかりません");

    auto unavailable = pv::judge(pv::QpdfAnswer{false, std::nullopt}, std::nullopt);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().code(), "validation");
    EXPECT_EQ(unavailable.error().to_string(), "保存データの検証に失敗しました: ページ数を取得できません");

    // The arguments are qpdf first and PDFium second, but the text names PDFium first, so swapped
    // counts would show. The largest 32-bit value would also reveal a signed conversion on the way
    // to the message.
    auto mismatch = pv::judge(pv::QpdfAnswer{false, 4294967295u}, 3);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code(), "validation");
    EXPECT_EQ(
        mismatch.error().to_string(),
        "保存データの検証に失敗しました: PDFium（3ページ）とQPDF（4294967295ページ）の結果が一致しません");
    auto json = mismatch.error().serialize();
    // The counts stay numbers in the serialized parameters, not strings.
    EXPECT_EQ(json["messageParams"].dump(), R"({"pdfium":3,"qpdf":4294967295})");
}

// PDFium's stand-in: a fixed answer, and what it was asked.
class FakeCounter : public pv::PageCounter {
  public:
    explicit FakeCounter(Result<std::uint32_t> answer) : answer_(std::move(answer)) {}
    Result<std::uint32_t> page_count(const std::filesystem::path& file,
                                     const std::optional<std::string>& password) const override {
        // The validator runs its steps at the same time, so the record is written under a lock.
        // Both the mutex and `asked` are mutable because the interface method is const. Tests read
        // `asked` without the lock, after validate has returned.
        std::lock_guard lock(mutex_);
        asked.emplace_back(file, password);
        return answer_;
    }
    mutable std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> asked;

  private:
    Result<std::uint32_t> answer_;
    mutable std::mutex mutex_;
};

class ValidateWithFakes : public ::testing::Test {
  protected:
    // TMPDIR already points at this directory when the fixture is constructed, but the directory
    // itself is made only here.
    void SetUp() override { std::filesystem::create_directory(tmp_); }

    // qpdf's stand-in: `--check` ends with `check_status` after `check_delay`
    // (a shell sleep argument); `--show-npages` prints `count` and ends with
    // `count_status`. Each run's arguments are appended to `log`.
    Qpdf fake_qpdf(int check_status, const std::string& count, int count_status = 0,
                   const std::string& check_delay = "0") {
        // Each fake gets its own numbered file, because one test keeps several with different
        // behaviour alive in a single table.
        auto program = dir_ / ("qpdf-" + std::to_string(++fakes_));
        // The script takes its first argument as "@file" and strips the "@" to read the real
        // arguments from that file, one per line. It logs them before it sleeps or exits, and
        // looks for --check as a whole line to tell the two runs apart. Only the check writes to
        // stderr. `count` is used as a printf format, so a backslash and n in it come out as a
        // line break.
        write_file(program,
                   "#!/bin/sh\n"
                   "cat \"${1#@}\" >> '" +
                       log_.string() +
                       "'\n"
                       "if grep -qx -- --check \"${1#@}\"; then sleep " +
                       check_delay + "; echo checked >&2; exit " + std::to_string(check_status) +
                       "; fi\n"
                       "printf '" +
                       count +
                       "'\n"
                       "exit " +
                       std::to_string(count_status) + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return Qpdf(program);
    }

    // Members are initialized in this order, and the later paths are built from dir_, so it has to
    // stay first.
    testing_support::TempDir dir_;
    std::filesystem::path tmp_ = dir_ / "tmp";
    testing_support::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    std::filesystem::path log_ = dir_ / "qpdf.log";
    int fakes_ = 0;
};

TEST_F(ValidateWithFakes, EveryRowOfTheTable) {
    // A check status of 3 is how qpdf reports warnings without errors, so it sets the flag and
    // does not fail. An unusable count is an error only when PDFium is absent: "7 pages" alone
    // fails, but next to PDFium's 3 it gives 3. For the same reason "-7" beside 7 is not a
    // mismatch, since it never becomes a number to compare.
    struct Case {
        std::optional<std::uint32_t> pdfium;  // absent: no PDFium
        std::optional<std::string> qpdf;      // absent: no qpdf; else what it prints
        int check_status;
        Expect want;
    } cases[] = {
        {std::nullopt, std::nullopt, 0, {std::nullopt, "native.pdf.validationEngineMissing"}},
        {std::nullopt, "12\\n", 3, {pv::Validation{12, true}, ""}},
        {std::nullopt, "+7", 0, {pv::Validation{7, false}, ""}},
        {std::nullopt, "-7", 0, {std::nullopt, "native.pdf.pageCountUnavailable"}},
        {std::nullopt, "7 pages", 0, {std::nullopt, "native.pdf.pageCountUnavailable"}},
        {std::nullopt, "", 0, {std::nullopt, "native.pdf.pageCountUnavailable"}},
        {std::nullopt, "4294967296", 0, {std::nullopt, "native.pdf.pageCountUnavailable"}},
        {3, std::nullopt, 0, {pv::Validation{3, false}, ""}},
        {3, "7 pages", 3, {pv::Validation{3, true}, ""}},
        {3, "", 0, {pv::Validation{3, false}, ""}},
        {3, "4294967296", 0, {pv::Validation{3, false}, ""}},
        {12, "12\\n", 0, {pv::Validation{12, false}, ""}},
        {7, "+7", 3, {pv::Validation{7, true}, ""}},
        {3, "12\\n", 0, {std::nullopt, "native.pdf.engineCountMismatch"}},
        {7, "-7", 0, {pv::Validation{7, false}, ""}},
    };
    for (const auto& c : cases) {
        // A null counter stands for a missing PDFium and an empty optional for a missing qpdf; the
        // two ready flags must reflect that before anything is validated.
        std::shared_ptr<const pv::PageCounter> counter;
        if (c.pdfium) counter = std::make_shared<FakeCounter>(*c.pdfium);
        std::optional<Qpdf> qpdf;
        if (c.qpdf) qpdf = fake_qpdf(c.check_status, *c.qpdf);
        pv::NativeValidator validator(counter, qpdf);
        EXPECT_EQ(validator.pdfium_ready(), c.pdfium.has_value());
        EXPECT_EQ(validator.qpdf_ready(), c.qpdf.has_value());
        expect_outcome(validator.validate(dir_ / "doc.pdf", std::nullopt), c.want,
                       "pdfium " + (c.pdfium ? std::to_string(*c.pdfium) : "none") + ", qpdf " +
                           c.qpdf.value_or("none"));
    }
}

TEST_F(ValidateWithFakes, BothEnginesGetThePathAndPassword) {
    auto counter = std::make_shared<FakeCounter>(3u);
    pv::NativeValidator validator(counter, fake_qpdf(0, "3"));
    // The path contains a space and must still reach qpdf as one argument. No such file is needed,
    // since neither fake opens it.
    auto result = validator.validate("/docs/a b.pdf", "pw");
    ASSERT_TRUE(result) << result.error().to_string();
    // The two runs go at the same time, so either may be logged first.
    const std::string log = testing_support::read_file(log_);
    const std::string check = "--check\n--password=pw\n/docs/a b.pdf\n";
    const std::string count = "--show-npages\n--password=pw\n/docs/a b.pdf\n";
    EXPECT_TRUE(log == check + count || log == count + check) << log;
    ASSERT_EQ(counter->asked.size(), 1u);
    EXPECT_EQ(counter->asked[0].first, "/docs/a b.pdf");
    EXPECT_EQ(counter->asked[0].second, "pw");
}

// The steps run at the same time, but their errors are read in order: the
// check's, the count's, then PDFium's, whichever finishes first.
TEST_F(ValidateWithFakes, EngineErrorsComeBackUnchangedInTheirOrder) {
    auto failing =
        std::make_shared<FakeCounter>(AppError::pdf("PDFiumで開けません: not a PDF file or damaged"));
    const std::string qpdf_failed = "外部ツールエラー：qpdfが失敗しました (code 2): ";
    const std::string pdfium_failed = "PDFを処理できません：PDFiumで開けません: not a PDF file or damaged";
    // In most rows PDFium fails too, so the message shows whose error was picked. The 0.3 second
    // delay makes the check finish last, yet its error must still win over the count's. A failed
    // count run has nothing after "(code 2): " because the script prints no stderr there, and it
    // is an error even when it printed the same 3 as PDFium. With qpdf in order, PDFium's failure
    // is passed on and not covered by qpdf's count.
    struct Case {
        std::string label;
        std::optional<Qpdf> qpdf;
        std::shared_ptr<const pv::PageCounter> pages;
        std::string message;
    } cases[] = {
        {"check fails", fake_qpdf(2, "3"), failing, qpdf_failed + "checked"},
        {"check fails last", fake_qpdf(2, "3", 2, "0.3"), failing, qpdf_failed + "checked"},
        {"count fails", fake_qpdf(0, "3", 2), failing, qpdf_failed},
        {"count fails, counts agree", fake_qpdf(0, "3", 2), std::make_shared<FakeCounter>(3u), qpdf_failed},
        {"pdfium fails", fake_qpdf(0, "3"), failing, pdfium_failed},
        {"pdfium fails, qpdf slow", fake_qpdf(0, "3", 0, "0.3"), failing, pdfium_failed},
        {"pdfium alone fails", std::nullopt, failing, pdfium_failed},
    };
    for (const auto& c : cases) {
        pv::NativeValidator validator(c.pages, c.qpdf);
        auto result = validator.validate(dir_ / "doc.pdf", std::nullopt);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().to_string(), c.message) << c.label;
    }
}

// The real engines on real files, PDFium behind the counter interface.
class CountingEngine : public pv::PageCounter {
  public:
    // Only a reference is kept, so the engine has to outlive this object. In the fixture below it
    // lives in loaded_, which is declared before counter_ and therefore destroyed after it.
    explicit CountingEngine(const pdf::pdfium_backend::PdfiumState& engine) : engine_(engine) {}
    Result<std::uint32_t> page_count(const std::filesystem::path& file,
                                     const std::optional<std::string>& password) const override {
        return engine_.page_count(file, password);
    }

  private:
    const pdf::pdfium_backend::PdfiumState& engine_;
};

class ValidateRealEngines : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(tmp_);
        // A fatal failure in SetUp keeps the test body from running, so a build without either
        // engine fails here instead of dereferencing an empty one.
        ASSERT_TRUE(qpdf_);
        ASSERT_TRUE(loaded_.engine) << loaded_.error;
        counter_ = std::make_shared<CountingEngine>(*loaded_.engine);
    }

    testing_support::TempDir dir_;
    std::filesystem::path tmp_ = dir_ / "tmp";
    testing_support::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    pdf_fixtures::Pdfs pdfs_{dir_.path()};
    std::optional<Qpdf> qpdf_ = Qpdf::bundled(SW_BUILD_DIR);
    pdf::pdfium_backend::PdfiumLoad loaded_ =
        pdf::pdfium_backend::init_pdfium(pdf::pdfium_backend::library_path(SW_BUILD_DIR));
    std::shared_ptr<CountingEngine> counter_;
};

TEST_F(ValidateRealEngines, JudgeRealFiles) {
    // An absent `want` accepts any error, as the encrypted file gives with no password or a wrong
    // one. The file without a cross-reference table still counts its one page, but with warnings.
    // A document with no pages is valid and gives 0.
    struct Case {
        std::filesystem::path file;
        std::optional<std::string> password;
        std::optional<pv::Validation> want;
    } cases[] = {
        {pdfs_.three, std::nullopt, pv::Validation{3, false}},
        {pdfs_.no_xref, std::nullopt, pv::Validation{1, true}},
        {pdfs_.encrypted, "u", pv::Validation{3, false}},
        {pdfs_.empty, std::nullopt, pv::Validation{0, false}},
        {pdfs_.encrypted, std::nullopt, std::nullopt},
        {pdfs_.encrypted, "wrong", std::nullopt},
    };
    pv::NativeValidator validator(counter_, qpdf_);
    for (const auto& c : cases) {
        auto result = validator.validate(c.file, c.password);
        if (c.want) {
            ASSERT_TRUE(result) << c.file << ": " << result.error().to_string();
            EXPECT_EQ(result->pages, c.want->pages) << c.file;
            EXPECT_EQ(result->warnings, c.want->warnings) << c.file;
        } else {
            EXPECT_FALSE(result) << c.file;
        }
    }
}

// PDFium also fails on it, but the check's error is the one answered.
TEST_F(ValidateRealEngines, ATextFileFailsOnTheCheck) {
    pv::NativeValidator validator(counter_, qpdf_);
    auto result = validator.validate(pdfs_.text, std::nullopt);
    ASSERT_FALSE(result);
    // The "sidecar" code marks a failure of the external tool. Only the start of the message is
    // compared, because the rest is qpdf's own output.
    EXPECT_EQ(result.error().code(), "sidecar");
    EXPECT_TRUE(result.error().to_string().starts_with("外部ツールエラー：qpdfが失敗しました (code 2): "))
        << result.error().to_string();
}

TEST_F(ValidateRealEngines, EitherEngineAloneGivesTheCount) {
    // This moves the engine out of loaded_, which counter_ still refers to, so counter_ must not
    // be used in this test.
    pv::NativeValidator pdfium_only(std::move(loaded_.engine), std::nullopt);
    // The typed empty optional goes in where the line above passes an engine, and gives a
    // validator with no PDFium.
    pv::NativeValidator qpdf_only(std::optional<pdf::pdfium_backend::PdfiumState>(), qpdf_);
    for (const auto* validator : {&pdfium_only, &qpdf_only}) {
        auto result = validator->validate(pdfs_.three, std::nullopt);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->pages, 3u);
        auto locked = pdfs_.encrypted;
        // Each engine must refuse the encrypted file by itself when no password is given, without
        // the other to catch it.
        EXPECT_FALSE(validator->validate(locked, std::nullopt));
    }
    // pdfium() gives access to the engine handed over at construction, and is empty for the
    // validator that has only qpdf.
    EXPECT_TRUE(pdfium_only.pdfium());
    EXPECT_FALSE(qpdf_only.pdfium());
    EXPECT_FALSE(qpdf_only.pdfium_ready());
    EXPECT_TRUE(qpdf_only.qpdf_ready());
}

}  // namespace
