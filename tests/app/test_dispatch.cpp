// The dispatcher with the real command table, without a web view: requests
// are made here and their one answer is caught by a sink.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/dispatch.h"
#include "app/state.h"
#include "commands/commands.h"
#include "pdf/freetext_ap/fonts.h"
#include "pdf/pdfium_backend.h"
#include "pdf/validate.h"
#include "support/temp_dir.h"
#include "windows/windows.h"

using app::Answer;
using app::Json;

namespace {

// Collects the answers of any number of requests.
class Answers {
  public:
    // The sink holds a pointer to this object, so the object must still exist when the answer
    // comes. The tag is copied into the sink and tells answers apart when several requests are
    // open. The lock is needed because answers may come from worker threads.
    app::AnswerSink sink(std::string tag = {}) {
        return [this, tag](Answer answer) {
            std::lock_guard lock(mutex_);
            got_.emplace_back(tag, std::move(answer));
            changed_.notify_all();
        };
    }
    // Waits until `n` answers arrived (or 10 s passed).
    const std::vector<std::pair<std::string, Answer>>& wait(std::size_t n) {
        // The predicate is checked before sleeping, so answers that came earlier count too. After
        // a timeout the list is simply shorter than asked for. The reference is read by the caller
        // without the lock, so ask for every answer that can arrive by then: a later one could
        // move the vector's storage.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
        return got_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Answer>> got_;
};

// Both optional parts of the validator are left out, so a command that needs the PDF engine is
// rejected with native.pdf.engineUnavailable. The locale values are the ones the
// ui_locale_bootstrap test expects back.
std::shared_ptr<const app::AppState> state_without_engines() {
    auto state = std::make_shared<app::AppState>();
    state->validator = std::make_shared<pdf::validate::NativeValidator>(std::nullopt, std::nullopt);
    state->locale.existing_profile = true;
    state->locale.preferred_languages = {"mn-MN", "en"};
    return state;
}

// A full application without a window on screen: runtime, handle, published state and window
// registry. The runtime is declared before the handle because the handle is built from it, and
// members are initialised in the order of declaration.
struct Fixture {
    app::runtime::Runtime runtime{2, 2};
    app::AppHandle handle{runtime};
    Answers answers;

    Fixture() {
        handle.manage_state(state_without_engines());
        handle.manage_windows(std::make_shared<windows::Windows>());
    }

    app::Request request(std::string name, app::Body body, app::Headers headers = {},
                         std::optional<std::string> window = "main") {
        // The name serves three times, as the command, as the responder's name and as the tag in
        // the answer list, so it is copied and not moved.
        app::Request r{
            name, {std::move(body), std::move(headers)}, {}, app::Responder(name, answers.sink(name))};
        // Passing nullopt leaves the caller without a window, as for a request that no window
        // sent.
        if (window) r.caller.window = app::CallingWindow{*window};
        return r;
    }
    // One request, its answer.
    Answer call(std::string name, app::Body body, app::Headers headers = {}) {
        // The answer is found by position: with three answers already there, it waits for a fourth
        // and reads index 3. This holds only while no other request is open, so tests with
        // overlapping requests use request() and tell the answers apart by tag.
        const std::size_t before = answers.count();
        EXPECT_TRUE(app::dispatch(handle, request(std::move(name), std::move(body), std::move(headers))));
        return answers.wait(before + 1).at(before).second;
    }
    Answer call_json(std::string name, std::string_view body) {
        return call(std::move(name), json_body(body));
    }

    // The text must be valid JSON here. A body whose parsing failed is made with Body::bad_json
    // instead.
    static app::Body json_body(std::string_view text) { return app::Body::json(Json::parse(text)); }
};

// A rejection carries JSON with a code, a message and a key, while a Failure is plain text. The
// check is an EXPECT because the ASSERT macros need a function that returns void.
Json rejection(const Answer& answer) {
    EXPECT_EQ(answer.form, Answer::Form::Rejection) << answer.text;
    return Json::parse(answer.text);
}

app::Body bytes(std::string_view text) {
    return app::Body::bytes(app::Bytes(text.begin(), text.end()));
}

}  // namespace

TEST(CommandTable, NamesModesAndExactMatching) {
    std::set<std::string_view> names;
    int main = 0, task = 0, job = 0;
    for (const auto& def : app::command_table()) {
        names.insert(def.name);
        EXPECT_GE(def.name.size(), 8u) << def.name;
        EXPECT_LE(def.name.size(), 19u) << def.name;
        // Comparing addresses shows that the lookup returns this very entry and not an earlier one
        // with the same name.
        EXPECT_EQ(app::find_command(def.name), &def);
        main += def.mode == app::Mode::Main;
        task += def.mode == app::Mode::Task;
        job += def.mode == app::Mode::TaskJob;
    }
    // The set drops repeated names while the counters count entries. The modes add up to 28 + 3 +
    // 22 = 53, the size of the set, so no name occurs twice among them. Adding a command or
    // changing its mode means changing these numbers.
    EXPECT_EQ(names.size(), 53u);
    EXPECT_EQ(main, 28);
    EXPECT_EQ(task, 3);
    EXPECT_EQ(job, 22);

    // Near misses reach no command: the dispatcher gives the request back
    // unanswered and the shell answers "not found".
    Fixture f;
    for (std::string name : {"Ocr_languages", "ocr_languages ", " ocr_languages", "ocr_language",
                             "OCR_LANGUAGES", "plugin:window|close", ""}) {
        EXPECT_FALSE(app::dispatch(f.handle, f.request(name, app::Body::json(Json::object())))) << name;
    }
    // By now the refused requests have been destroyed, so this also shows that dropping one sends
    // nothing.
    EXPECT_EQ(f.answers.count(), 0u);
    EXPECT_EQ(app::not_found_text("Ocr_languages"), "Command Ocr_languages not found");
}

TEST(Arguments, KindsAndRangesFailWithTheKeyAndTheCommand) {
    struct Case {
        const char* name;
        const char* body;
        const char* failure;  // part of the plain text, or nullptr: the arguments were taken
    };
    // The edges give the types away. `pageCount` takes up to 4294967295, which is 2^32 - 1, and
    // may be null or absent; `lines` takes up to 18446744073709551615, which is 2^64 - 1. A number
    // written as 1.0 is refused although its value is whole. An array body has no keys, so its
    // first argument counts as missing. `error` must be present and not null, while `keep` may be
    // null.
    const Case cases[] = {
        {"mark_opened", R"({"path":"/a.pdf"})", nullptr},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":null})", nullptr},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":4294967295})", nullptr},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":-1})", "`pageCount` of command mark_opened"},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":1.5})", "`pageCount` of command mark_opened"},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":"3"})", "`pageCount` of command mark_opened"},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":1.0})", "`pageCount` of command mark_opened"},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":4294967296})", "`pageCount` of command mark_opened"},
        {"mark_opened", R"({"pageCount":1})", "missing argument `path` of command mark_opened"},
        {"mark_opened", R"([1])", "missing argument `path` of command mark_opened"},
        {"read_log_tail", R"({"lines":80})", nullptr},
        {"read_log_tail", R"({"lines":18446744073709551615})", nullptr},
        {"read_log_tail", R"({"lines":18446744073709551616})", "`lines` of command read_log_tail"},
        {"read_log_tail", R"({"lines":80.5})", "`lines` of command read_log_tail"},
        {"read_log_tail", R"({"lines":-1})", "`lines` of command read_log_tail"},
        // The first failing parameter is named; `folder` is never looked at.
        {"desk_move", R"({"paths":["/a","/b",3]})", "invalid argument `paths` of command desk_move"},
        {"update_log", R"({"message":"x"})", "missing argument `error` of command update_log"},
        {"update_log", R"({"message":"x","error":null})", "`error` of command update_log"},
        {"images_to_pdf", R"({"paths":["/a.png"],"keep":null})", nullptr},
        {"images_to_pdf", R"({"paths":["/a.png"],"keep":1})", "`keep` of command images_to_pdf"},
        {"file_snapshot", R"({"path":"/a.pdf","force":true})", nullptr},
    };
    Fixture f;
    for (const Case& c : cases) {
        // Arguments are read before the service runs. A bad one therefore ends as a Failure in
        // plain text, and any other form means that the service was reached.
        const Answer answer = f.call_json(c.name, c.body);
        if (c.failure) {
            EXPECT_EQ(answer.form, Answer::Form::Failure) << c.name << " " << c.body << ": " << answer.text;
            EXPECT_NE(answer.text.find(c.failure), std::string::npos) << answer.text;
        } else {
            // Taken: the service ran and answered (a result, or a rejection
            // where the state has no database or the service is not built).
            EXPECT_NE(answer.form, Answer::Form::Failure) << c.name << " " << c.body << ": " << answer.text;
        }
    }
}

// A body that is not an object matters only once a command asks it for a key. The first key asked
// for is then the one named in the failure.
TEST(Arguments, BodiesThatAreNotAnObject) {
    Fixture f;
    // Bytes to a command with keyed arguments fail at the first of them.
    Answer a = f.call("list_versions", bytes("%PDF"));
    EXPECT_EQ(a.form, Answer::Form::Failure);
    EXPECT_NE(a.text.find("`path` of command list_versions"), std::string::npos) << a.text;
    // JSON that did not parse carries its reason.
    a = f.call("file_snapshot", app::Body::bad_json("duplicate member `path`"));
    EXPECT_NE(a.text.find("duplicate member `path`"), std::string::npos) << a.text;
    // Commands without keyed arguments ignore the body, bytes or bad JSON.
    EXPECT_EQ(f.call("ocr_languages", bytes("xyz")).text, "[]");
    EXPECT_EQ(f.call("ocr_languages", app::Body::bad_json("bad")).text, "[]");
    EXPECT_EQ(f.call("clipboard_image", bytes("xyz")).form, Answer::Form::Bytes);
}

TEST(Arguments, InjectedValuesComeFromTheShell) {
    app::runtime::Runtime runtime{1, 1};
    app::AppHandle handle{runtime};
    Answers answers;
    // Before the setup step has published the state.
    handle.manage_state(nullptr);
    // The request is built by hand because the fixture would publish a state and name a window.
    // The empty third member is the caller, here without a window.
    app::dispatch(handle, {"ui_locale_bootstrap", {}, {}, app::Responder("x", answers.sink())});
    // A request that did not come from a window fails at `window`.
    app::dispatch(handle, {"ocr_document", {bytes("%PDF"), {}}, {}, app::Responder("x", answers.sink())});
    // The answers are read by position, so the first request has to be answered first. Both
    // responders are called x, yet the texts name the real commands, so the name in a failure
    // comes from the command and not from the responder.
    const auto& got = answers.wait(2);
    EXPECT_EQ(got[0].second.form, Answer::Form::Failure);
    EXPECT_NE(got[0].second.text.find("`state` of command ui_locale_bootstrap"), std::string::npos);
    EXPECT_EQ(got[1].second.form, Answer::Form::Failure);
    EXPECT_NE(got[1].second.text.find("`window` of command ocr_document"), std::string::npos);
}

TEST(Answers, EachFormOfTheBuiltCommands) {
    Fixture f;
    EXPECT_EQ(f.call_json("ocr_languages", "{}").text, "[]");
    // One flag comes back for each name, in the order asked. A name with a path in it and an empty
    // name give false, not an error.
    EXPECT_EQ(f.call_json("fonts_present", R"({"files":["HGRSMP.TTF","../x",""]})").text,
              "[false,false,false]");
    EXPECT_EQ(f.call_json("fonts_present", R"({"files":[]})").text, "[]");
    EXPECT_EQ(f.call_json("desk_trash", R"({"paths":[]})").text, "null");
    EXPECT_EQ(f.call_json("ui_locale_bootstrap", "{}").text,
              R"({"existingProfile":true,"preferredLanguages":["mn-MN","en"]})");
    const Answer empty = f.call_json("clipboard_image", "{}");
    EXPECT_EQ(empty.form, Answer::Form::Bytes);
    EXPECT_TRUE(empty.bytes.empty());

    Json r = rejection(f.call_json("desk_trash", R"({"paths":["rel/a.pdf"]})"));
    // The whole text is compared, so the order of the members counts as well as their values.
    EXPECT_EQ(r.dump(), R"({"code":"general","message":"使えないパスです：rel/a.pdf",)"
                        R"("messageKey":"native.command.invalidPath","messageParams":{"path":"rel/a.pdf"}})");
    // The first path is well formed and reaches the trash step, which is not supported here. That
    // ends the call before the relative second path is refused, so the paths are handled one by
    // one.
    r = rejection(f.call_json("desk_trash", R"({"paths":["/tmp/a.pdf","rel"]})"));
    EXPECT_EQ(r["messageKey"], "native.desk.unsupported");
    EXPECT_EQ(r["message"], "未対応");
    r = rejection(f.call_json("docuworks_convert", R"({"path":"/x.xdw"})"));
    EXPECT_EQ(r["messageKey"], "native.docuworks.windowsOnly");
    r = rejection(f.call("clipboard_set_image", bytes("\x89PNG")));
    EXPECT_EQ(r["message"], "この環境ではクリップボードに画像を入れられません");
}

TEST(Answers, FontsAreLookedUpInTheWindowsFolders) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "win/Fonts");
    // Makes a folder with a font's name and, on the way, the per-user font folder that the next
    // line writes into. The folder sub.ttf must not count as a font.
    std::filesystem::create_directories(dir / "local/Microsoft/Windows/Fonts/sub.ttf");
    testing_support::write_file(dir / "local/Microsoft/Windows/Fonts/b.ttf", "x");
    testing_support::write_file(dir / "win/Fonts/a.ttf", "x");
    std::filesystem::create_symlink(dir / "win/Fonts/a.ttf", dir / "win/Fonts/link.ttf");
    testing_support::ScopedEnv windir("WINDIR", (dir / "win").string());
    testing_support::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    // Plain file names are found in either folder, and a symbolic link to a font counts. Names
    // with a folder, a parent step or a drive prefix give false, so a lookup cannot leave the font
    // folders.
    EXPECT_EQ(pdf::freetext_ap::fonts_present(
                  {"a.ttf", "b.ttf", "link.ttf", "sub.ttf", "Fonts/a.ttf", "..", "c:a.ttf"}),
              (std::vector<bool>{true, true, true, false, false, false, false}));
}

// The twelve raw-request commands refuse a JSON body before any header.
TEST(Answers, RawCommandsGivenJson) {
    struct Case {
        const char* name;
        const char* key;  // nullptr: no message key of its own
        const char* message;
    };
    const Case cases[] = {
        {"save_pdf", "native.command.saveBinaryRequired", "保存データはバイナリで送ってください"},
        {"add_text_block", "native.command.pdfBinaryRequired", "PDFはバイナリで送ってください"},
        {"apply_overlay", "native.command.pdfBinaryRequired", "PDFはバイナリで送ってください"},
        {"prepare_print", "native.command.pdfBinaryRequired", "PDFはバイナリで送ってください"},
        {"apply_page_ops", "native.command.pdfBinaryRequired", "PDFはバイナリで送ってください"},
        {"ocr_document", "native.command.pdfBinaryRequired", "PDFはバイナリで送ってください"},
        {"open_print_preview", "native.print.pdfRequired", "印刷用PDFが必要です"},
        {"page_geometry", nullptr, "PDFはバイナリで送ってください"},
        {"store_page_clip", nullptr, "PDFはバイナリで送ってください"},
        {"clipboard_set_image", nullptr, "画像はバイナリで送ってください"},
        {"append_ocr_text", nullptr, "Expected OCR binary payload"},
        // A JSON body is an empty document here; the header is read next.
        {"open_doc_window", "native.command.headerMissing", "x-window-meta がありません"},
    };
    // One JSON body and one header go to all twelve commands. The header value decodes to {}.
    Fixture f;
    for (const Case& c : cases) {
        // The header is present and valid: the refusal comes first anyway.
        const Json r =
            rejection(f.call(c.name, app::Body::json(Json::object()), {{"x-save-options", "%7B%7D"}}));
        EXPECT_EQ(r["code"], "general") << c.name;
        // A refusal without a key of its own still carries one, the general key, so a reader can
        // count on the member being there.
        EXPECT_EQ(r["messageKey"], c.key ? c.key : "native.error.general") << c.name;
        EXPECT_EQ(r["message"], c.message) << c.name;
    }
}

TEST(Answers, RawStubsReadTheirHeaderBeforeTheService) {
    Fixture f;
    Json r = rejection(f.call("save_pdf", bytes("%PDF")));
    EXPECT_EQ(r["messageKey"], "native.command.headerMissing");
    EXPECT_EQ(r["messageParams"]["name"], "x-save-options");
    // The value decodes to [], which is valid JSON but not an object. The header is found although
    // its name is written in another case; otherwise the key would be headerMissing.
    r = rejection(f.call("save_pdf", bytes("%PDF"), {{"X-Save-Options", "%5B%5D"}}));
    EXPECT_EQ(r["messageKey"], "native.command.headerInvalid");
    // Without `targetPath` the save's own reader refuses the options.
    r = rejection(f.call("save_pdf", bytes("%PDF"), {{"x-save-options", "%7B%7D"}}));
    EXPECT_EQ(r["messageKey"], "native.command.headerInvalid");
    // Without a header of its own the clip's service checks the bytes.
    r = rejection(f.call("store_page_clip", bytes("")));
    EXPECT_EQ(r["message"], "コピーしたページがPDFではありません");
}

// Each request passes one more check than an earlier one, which pins the order: binary body,
// header present, header valid, PDF engine, operating system. Moving a check would change which
// message the user sees first.
TEST(Answers, OcrDocumentChecksInOrder) {
    Fixture f;
    EXPECT_EQ(rejection(f.call("ocr_document", app::Body::json(Json::object())))["messageKey"],
              "native.command.pdfBinaryRequired");
    EXPECT_EQ(rejection(f.call("ocr_document", bytes("%PDF")))["messageKey"], "native.command.headerMissing");
    const app::Headers empty_options{{"x-ocr-options", "%7B%7D"}};
    Json r = rejection(f.call("ocr_document", bytes("%PDF"), empty_options));
    EXPECT_EQ(r["messageKey"], "native.pdf.engineUnavailable");
    EXPECT_EQ(r["code"], "pdf");
    // Decodes to {"pages":[-1]}. The engine is still missing here, yet the header is blamed, so
    // the options are read before the engine is looked for.
    const app::Headers bad_pages{{"x-ocr-options", "%7B%22pages%22%3A%5B-1%5D%7D"}};
    EXPECT_EQ(rejection(f.call("ocr_document", bytes("%PDF"), bad_pages))["messageKey"],
              "native.command.headerInvalid");

    auto load = pdf::pdfium_backend::init_pdfium(std::filesystem::path(SW_BUILD_DIR) /
                                                 "resources/linux/libpdfium.so");
    // The steps above need no engine. Without the library the last step cannot be reached, so the
    // test is skipped with the loader's reason.
    if (!load.engine) GTEST_SKIP() << load.error;
    auto state = std::make_shared<app::AppState>();
    state->validator = std::make_shared<pdf::validate::NativeValidator>(std::move(load.engine), std::nullopt);
    // Replaces the state that the fixture published, so the same handle now offers a validator
    // with an engine.
    f.handle.manage_state(state);
    // Decodes to {"language":"ja","force":false,"password":null}.
    const app::Headers options{{"x-ocr-options",
                                "%7B%22language%22%3A%22ja%22%2C%22force%22%3Afalse%2C"
                                "%22password%22%3Anull%7D"}};
    r = rejection(f.call("ocr_document", bytes("%PDF"), options));
    EXPECT_EQ(r["messageKey"], "native.ocr.windowsOnly");
    EXPECT_EQ(r["message"], "OCRはWindowsでのみ使えます");
}

// ---- the mechanism, with commands of the test's own

namespace {

// The commands below are plain functions and cannot capture anything, so a test hands them its
// promise and latch through these pointers. They point at locals of the running test and must be
// set before the command is started.
std::promise<void>* g_release = nullptr;
std::latch* g_job_started = nullptr;

void slow_task(app::Call call) {
    std::move(call).run_job<std::string>([]() -> Result<std::string> {
        // A promise gives out its future once, so one promise can hold back a single job.
        g_release->get_future().wait();
        return std::string("slow");
    });
}
void fast_task(app::Call call) {
    call.reply(Result<std::string>(std::string("fast")));
}
void throwing(app::Call call) {
    throw std::runtime_error("boom");
}
// Throws inside the job and not in the command function, so the exception has to be caught at a
// different place from the one in throwing().
void throwing_job(app::Call call) {
    std::move(call).run_job<int>([]() -> Result<int> { throw std::runtime_error("job boom"); });
}
// The call is destroyed unanswered. The caller must still hear something, so a failure is sent in
// its place.
void dropping(app::Call call) {}
// The first reply settles the request. The second reply and the exception after it must both go
// unnoticed.
void answering_twice(app::Call call) {
    call.reply(Result<int>(1));
    call.reply(Result<int>(2));
    throw std::runtime_error("after the answer");
}
// Waits in its job until another task has run on the only task worker.
void waits_for_other_task(app::Call call) {
    std::move(call).run_job<std::string>([]() -> Result<std::string> {
        // Signals before it blocks, so the test knows that the job is running when it sends the
        // next command.
        g_job_started->count_down();
        g_release->get_future().wait();
        return std::string("released");
    });
}
void releases(app::Call call) {
    g_release->set_value();
    call.reply(Result<void>());
}

// These commands are not in the command table, so the tests pass the spec straight to run_command
// and no name lookup takes part. The specs are static in the tests and so outlive the workers' use
// of them.
constexpr app::CommandSpec def(std::string_view name, app::Mode mode, app::Entry entry) {
    return app::CommandSpec{name, mode, {}, 0, app::AnswerForm::Json, true, entry};
}

}  // namespace

TEST(Mechanism, TasksAnswerInTheOrderTheyFinish) {
    Fixture f;
    std::promise<void> release;
    g_release = &release;
    static constexpr auto slow = def("slow", app::Mode::TaskJob, slow_task);
    static constexpr auto fast = def("fast", app::Mode::Task, fast_task);
    app::run_command(f.handle, slow, f.request("slow", app::Body::json(nullptr)));
    app::run_command(f.handle, fast, f.request("fast", app::Body::json(nullptr)));
    // The slow job cannot finish before the promise is set, so the single answer here has to be
    // the fast one, although it was asked for second.
    EXPECT_EQ(f.answers.wait(1).at(0).first, "fast");
    release.set_value();
    const auto& got = f.answers.wait(2);
    EXPECT_EQ(got.at(1).first, "slow");
    EXPECT_EQ(got.at(1).second.text, R"("slow")");
}

TEST(Mechanism, EveryPathAnswersExactlyOnce) {
    Fixture f;
    // The same throwing function runs in Main and in Task mode, so both ways of calling an entry
    // have to catch.
    static constexpr auto thrower = def("thrower", app::Mode::Main, throwing);
    static constexpr auto task_thrower = def("task_thrower", app::Mode::Task, throwing);
    static constexpr auto job_thrower = def("job_thrower", app::Mode::TaskJob, throwing_job);
    static constexpr auto dropper = def("dropper", app::Mode::Task, dropping);
    static constexpr auto twice = def("twice", app::Mode::Main, answering_twice);
    for (const auto* s : {&thrower, &task_thrower, &job_thrower, &dropper, &twice}) {
        app::run_command(f.handle, *s, f.request(std::string(s->name), app::Body::json(nullptr)));
    }
    const auto& got = f.answers.wait(5);
    // Five answers have arrived, but a surplus one might still be on its way. The pause gives it
    // time to show up in the exact count that follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(f.answers.count(), 5u);
    std::map<std::string, Answer> by_name;
    for (const auto& [tag, answer] : got) by_name.emplace(tag, answer);
    // An exception becomes a rejection whose message ends in the text of what(), the same for all
    // three modes.
    EXPECT_EQ(Json::parse(by_name["thrower"].text)["message"], "the worker failed: boom");
    EXPECT_EQ(Json::parse(by_name["task_thrower"].text)["message"], "the worker failed: boom");
    EXPECT_EQ(Json::parse(by_name["job_thrower"].text)["message"], "the worker failed: job boom");
    EXPECT_EQ(by_name["dropper"].form, Answer::Form::Failure);
    EXPECT_EQ(by_name["dropper"].text, "Command dropper ended without an answer");
    EXPECT_EQ(by_name["twice"].text, "1");
}

TEST(Mechanism, AJobDoesNotHoldTheOnlyTaskWorker) {
    // With a single task worker, a job that occupied it would keep the releasing command from
    // running at all.
    app::runtime::Runtime runtime{1, 1};
    app::AppHandle handle{runtime};
    Answers answers;
    std::promise<void> release;
    std::latch started(1);
    g_release = &release;
    g_job_started = &started;
    static constexpr auto waiter = def("waiter", app::Mode::TaskJob, waits_for_other_task);
    static constexpr auto releaser = def("releaser", app::Mode::Task, releases);
    app::run_command(handle, waiter, {"waiter", {}, {}, app::Responder("waiter", answers.sink("waiter"))});
    // Without this wait the releaser might run before the job has started, and the test would pass
    // without showing anything.
    started.wait();
    app::run_command(handle, releaser,
                     {"releaser", {}, {}, app::Responder("releaser", answers.sink("releaser"))});
    const auto& got = answers.wait(2);
    // If the job held the worker, neither command could answer. The wait then gives up after 10 s
    // and the size check stops the test before the elements are read.
    ASSERT_EQ(got.size(), 2u) << "the waiting job held the task worker";
    EXPECT_EQ(got[0].first, "releaser");
    EXPECT_EQ(got[1].second.text, R"("released")");
}
