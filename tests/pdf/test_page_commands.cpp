// The commands `apply_page_ops`, `pdf_info` and `store_page_clip` through
// the real dispatcher and command table, on a real data root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "app/dispatch.h"
#include "app/state.h"
#include "files/save_fixture.h"
#include "pdf/doc_info.h"
#include "pdf/fixtures.h"
#include "pdf/page_fixtures.h"
#include "support/dispatch_call.h"

using app::Json;
namespace fs = std::filesystem;

namespace {

// Builds an application state on a temporary data root and sends commands to it by name. The
// members start in the order of their declaration, so the handle finds its runtime and
// `data_paths` its root. The constructor body runs after all of them, when use() can already copy
// the paths.
class PageCommands : public ::testing::Test {
  protected:
    PageCommands() { use(save_testing::real_validator()); }

    // Hands a new state to the handle, with the same paths and another validator. A test may call
    // it again after the constructor did, as the one without qpdf does, and later commands then
    // see the new state.
    void use(std::shared_ptr<const pdf::validate::NativeValidator> validator) {
        auto state = std::make_shared<app::AppState>();
        state->paths = std::make_shared<const paths::AppPaths>(data_paths);
        state->validator = std::move(validator);
        handle.manage_state(state);
    }

    app::Answer call(const std::string& name, app::Body body, app::Headers headers = {}) {
        return testing_support::dispatch_and_wait(handle, name, std::move(body), std::move(headers));
    }
    // The PDF travels as the raw body, so the options have to go beside it as JSON in the
    // `x-page-ops` header.
    app::Answer page_ops(const std::string& header, app::Bytes body) {
        return call("apply_page_ops", app::Body::bytes(std::move(body)), {{"x-page-ops", header}});
    }
    app::Answer pdf_info(const std::string& path) {
        return call("pdf_info", app::Body::json(Json{{"path", path}}));
    }
    // Also reads answers that are a bare JSON string, such as the path store_page_clip returns.
    static Json json_of(const app::Answer& a) { return Json::parse(a.text); }
    // Sorted because a directory is listed in no fixed order. An empty list is how the tests see
    // that a command cleaned up after itself.
    std::vector<std::string> jobs_entries() {
        auto names = save_testing::entries(data_paths.jobs);
        std::sort(names.begin(), names.end());
        return names;
    }

    app::runtime::Runtime runtime{2, 2};
    app::AppHandle handle{runtime};
    testing_support::TempDir root;
    // The lambda runs while the fixture is being built and reads `root`, so it must stay declared
    // below it.
    paths::AppPaths data_paths = [this] {
        auto p = paths::AppPaths::under(root.path() / "data");
        EXPECT_TRUE(p.ensure().ok());
        return p;
    }();
    testing_support::TempDir docs;
    app::Bytes a = page_fixtures::labelled_pdf("A", 3, 595.28, 841.89);
};

class PageOpsCommand : public PageCommands {};

TEST_F(PageOpsCommand, AnswersTheNewDocumentAndLeavesNoFolder) {
    // The second entry has no index and so means page 0, turned by 90.
    auto answer = page_ops(
        R"({"pages":[{"source":{"kind":"current"},"index":2},{"source":{"kind":"current"},"rotate":90}]})",
        a);
    ASSERT_EQ(answer.form, app::Answer::Form::Bytes) << answer.text;
    const fs::path out = docs / "out.pdf";
    page_fixtures::write_bytes(out, answer.bytes);
    EXPECT_EQ(pdf_fixtures::qpdf_status("--check " + out.string()), 0);
    // The work folder of the command lies under the jobs folder, so it must be gone by the time
    // the answer arrives.
    EXPECT_EQ(jobs_entries(), std::vector<std::string>{});
}

TEST_F(PageOpsCommand, RefusalsComeInOrderAndLeaveNoFolder) {
    struct Case {
        const char* what;
        app::Body body;
        app::Headers headers;
        const char* key;
    };
    // The cases show which check wins. The JSON body comes with the header `{}`, which lacks
    // `pages`, yet the body is what gets refused. An empty page list is a readable header and
    // fails only later, under a key of its own. The index past the end is found by qpdf itself,
    // hence the sidecar key.
    Case cases[] = {
        {"JSON body",
         app::Body::json(Json::object()),
         {{"x-page-ops", "{}"}},
         "native.command.pdfBinaryRequired"},
        {"no header", app::Body::bytes(a), {}, "native.command.headerMissing"},
        {"bad kind",
         app::Body::bytes(a),
         {{"x-page-ops", R"({"pages":[{"source":{"kind":"foo"}}]})"}},
         "native.command.headerInvalid"},
        {"no pages", app::Body::bytes(a), {{"x-page-ops", R"({"pages":[]})"}}, "native.pdf.noPages"},
        {"index past the end",
         app::Body::bytes(a),
         {{"x-page-ops", R"({"pages":[{"source":{"kind":"current"},"index":5}]})"}},
         "native.error.sidecar"},
        {"rotate 45",
         app::Body::bytes(a),
         {{"x-page-ops", R"({"pages":[{"source":{"kind":"current"},"rotate":45}]})"}},
         "native.pdf.rotationInvalid"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The body is moved out of the case, which is why the array is not const. Each case can be
        // sent only once.
        auto answer = call("apply_page_ops", std::move(c.body), c.headers);
        ASSERT_EQ(answer.form, app::Answer::Form::Rejection) << answer.text;
        EXPECT_EQ(json_of(answer)["messageKey"], c.key);
        // Checked after every case, since the later ones fail only once a work folder may exist.
        EXPECT_EQ(jobs_entries(), std::vector<std::string>{});
    }
    auto invalid = page_ops(R"({"pages":[{"source":{"kind":"foo"}}]})", a);
    EXPECT_EQ(json_of(invalid)["messageParams"], (Json{{"name", "x-page-ops"}}));
    // The smallest 32-bit value: 2147483648 leaves 38 when divided by 90, so it is refused. The
    // parameter must carry the number as it was sent, not a reduced angle.
    auto rotation = page_ops(R"({"pages":[{"source":{"kind":"current"},"rotate":-2147483648}]})", a);
    EXPECT_EQ(json_of(rotation)["messageParams"], (Json{{"rotation", -2147483648LL}}));
}

TEST_F(PageOpsCommand, WithoutQpdfTheAnswerSaysSo) {
    // Replaces the state from the constructor with one whose validator has no programs to run.
    use(std::make_shared<const pdf::validate::NativeValidator>(std::nullopt, std::nullopt));
    auto answer = page_ops(R"({"pages":[{"source":{"kind":"current"}}]})", a);
    ASSERT_EQ(answer.form, app::Answer::Form::Rejection);
    // The whole object is compared, so an extra or missing member fails too. A message without
    // parameters still carries an empty object.
    EXPECT_EQ(json_of(answer), (Json{{"code", "sidecar"},
                                     {"message", "外部ツールエラー：qpdfが見つかりません"},
                                     {"messageKey", "native.pdf.qpdfNotFound"},
                                     {"messageParams", Json::object()}}));
}

class PdfInfo : public PageCommands {};

TEST_F(PdfInfo, CountsPagesAndNamesTheFile) {
    fs::create_directories(docs / "Reports");
    page_fixtures::write_bytes(docs / "Reports" / "May.pdf", page_fixtures::labelled_pdf("M", 12, 612, 792));
    page_fixtures::write_bytes(docs / "X.PDF", a);
    auto may = pdf_info((docs / "Reports" / "May.pdf").string());
    ASSERT_EQ(may.form, app::Answer::Form::Json) << may.text;
    // Compared as text and not as parsed JSON, which fixes the order of the members and the
    // absence of spaces as well.
    EXPECT_EQ(may.text, R"({"pageCount":12,"name":"May.pdf"})");
    auto upper = pdf_info((docs / "X.PDF").string());
    EXPECT_EQ(upper.text, R"({"pageCount":3,"name":"X.PDF"})");
}

// qpdf takes no argument that is not UTF-8, so the name rule is tried on a
// stand-in validator.
TEST(PdfInfoName, IsTheLastNameWithBadBytesReplacedOnTheWire) {
    // Answers seven pages for any path without touching the disk, so the paths in the table need
    // not exist. It also checks that doc_info passes no password.
    struct Pages : pdf::validate::PdfValidator {
        Result<pdf::validate::Validation> validate(const fs::path&,
                                                   const std::optional<std::string>& pw) const override {
            EXPECT_EQ(pw, std::nullopt);
            return pdf::validate::Validation{7, true};
        }
    } validator;
    // The byte FF can't occur in UTF-8 and goes out as U+FFFD, which is EF BF BD. A trailing slash
    // is dropped before the last name is taken, and the root has an empty name. In the literals
    // each hex escape ends at the dot; a letter from a to f in its place would become part of the
    // escape.
    const std::pair<std::string, std::string> cases[] = {
        {"/d/b\xff.pdf", "{\"pageCount\":7,\"name\":\"b\xEF\xBF\xBD.pdf\"}"},
        {"/d/Reports/May.pdf/", R"({"pageCount":7,"name":"May.pdf"})"},
        {"/", R"({"pageCount":7,"name":""})"},
    };
    for (const auto& [path, json] : cases) {
        auto info = pdf::doc_info::pdf_info(validator, path);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(app::compact_json(pdf::doc_info::to_json(*info)), json);
    }
}

TEST_F(PdfInfo, RefusesBadPathsAndDamagedFiles) {
    testing_support::write_file(docs / "bad.pdf", "%PDF-1.7\nthis is no pdf at all\n");
    struct Case {
        std::string path;
        const char* code;
        const char* key;
        const char* text;  // a part of the message
    };
    // The file a.txt is never created, so its refusal shows that the extension is checked before
    // anything looks for the file. Only bad.pdf gets as far as qpdf.
    const Case cases[] = {
        {"rel/a.pdf", "general", "native.command.invalidPath", ""},
        {(docs / "a.txt").string(), "general", "native.command.pdfPathRequired", ""},
        {(docs / "bad.pdf").string(), "sidecar", "native.error.sidecar", "qpdfが失敗しました (code 2): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = pdf_info(c.path);
        ASSERT_EQ(answer.form, app::Answer::Form::Rejection) << answer.text;
        Json j = json_of(answer);
        EXPECT_EQ(j["code"], c.code);
        EXPECT_EQ(j["messageKey"], c.key);
        // An empty expected text is found in any message, so the first two cases check only the
        // code and the key.
        EXPECT_NE(j["message"].get<std::string>().find(c.text), std::string::npos) << j.dump();
    }
}

class PageClip : public PageCommands {};

TEST_F(PageClip, StoresTheBytesInAFileOfItsOwn) {
    // Two windows copying at the same moment.
    auto first_call =
        std::async(std::launch::async, [&] { return call("store_page_clip", app::Body::bytes(a)); });
    // Sent while the first call may still be running, so the two names must differ without help
    // from the order of the calls. These six bytes are no complete PDF: the command looks only at
    // how the data starts.
    auto second = call("store_page_clip", app::Body::bytes(app::Bytes{'%', 'P', 'D', 'F', '-', 'x'}));
    auto first = first_call.get();
    ASSERT_EQ(first.form, app::Answer::Form::Json) << first.text;
    ASSERT_EQ(second.form, app::Answer::Form::Json) << second.text;
    const fs::path one = json_of(first).get<std::string>();
    const fs::path two = json_of(second).get<std::string>();
    EXPECT_NE(one, two);
    for (const auto& clip : {one, two}) {
        EXPECT_EQ(clip.parent_path(), data_paths.jobs);
        const std::string name = clip.filename().string();
        EXPECT_TRUE(name.starts_with("page-clip-") && name.ends_with(".pdf")) << name;
        // The prefix has 10 characters and the suffix 4, so with the 36 between them a name is 50
        // long.
        EXPECT_EQ(name.size(), std::string("page-clip-.pdf").size() + 36) << name;
        // Only the owner may read or write the clip, as it holds pages of the user's document.
        EXPECT_EQ(save_testing::mode_of(clip), 0600u);
    }
    EXPECT_EQ(save_testing::bytes_of(one), a);
    EXPECT_EQ(testing_support::read_file(two), "%PDF-x");
}

TEST_F(PageClip, RefusesWhatIsNoPdf) {
    struct Case {
        app::Body body;
        const char* message;
    };
    // The body must start with the exact five bytes %PDF-. Three bytes are too short to hold them,
    // an empty body has none, and lower case doesn't match. A JSON body is refused for its form,
    // with a different message.
    Case cases[] = {
        {app::Body::bytes(app::Bytes{'%', 'P', 'D'}), "コピーしたページがPDFではありません"},
        {app::Body::bytes(app::Bytes{}), "コピーしたページがPDFではありません"},
        {app::Body::bytes(app::Bytes{'%', 'p', 'd', 'f', '-'}), "コピーしたページがPDFではありません"},
        {app::Body::json(Json::object()), "PDFはバイナリで送ってください"},
    };
    for (auto& c : cases) {
        auto answer = call("store_page_clip", std::move(c.body));
        ASSERT_EQ(answer.form, app::Answer::Form::Rejection) << answer.text;
        Json j = json_of(answer);
        EXPECT_EQ(j["code"], "general");
        EXPECT_EQ(j["message"], c.message) << j.dump();
        EXPECT_EQ(j["messageKey"], "native.error.general");
    }
    // Each refusal comes before a file is made, so nothing is left after all four.
    EXPECT_EQ(jobs_entries(), std::vector<std::string>{});
}

}  // namespace
