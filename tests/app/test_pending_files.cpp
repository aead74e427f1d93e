/*
 * Checks how document paths arrive from the command line, from file URLs and from a second launch,
 * and how they wait in a PendingFiles list until a window takes them. Parsing functions are driven
 * by tables of input and expected output. Request handlers run against a FakeHost that records its
 * calls in order, while LogLines catches the log. Taking files with startup_files empties the list
 * and writes a log line of its own, so the handler tests look at the log first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/pending_files.h"
#include "app/state.h"
#include "log/log.h"

using app::PendingFiles;
using Paths = std::vector<std::string>;

TEST(PendingFiles, PdfArgsKeepDocumentsInOrderAndDropTheProgram) {
    struct Case {
        Paths args;
        Paths want;
    };
    // The first argument is dropped whatever it looks like, so {"x.pdf"} gives nothing. Extensions
    // match without regard to case, but the path comes back as typed, and repeats stay. The last
    // extension decides, so report.pdf.zip is out. The U+0130 literal is split because a hex
    // escape runs on over hex digits and would swallow the F.
    const Case cases[] = {
        {{"prog", "a.PDF", "b.txt", "c.Xbd", "d.jpeg", "e.JFIF"}, {"a.PDF", "c.Xbd", "d.jpeg", "e.JFIF"}},
        {{"x.pdf"}, {}},
        {{"x.pdf", "y.pdf"}, {"y.pdf"}},
        {{}, {}},
        {{"prog", ".pdf", "/a/.png", "report.pdf.zip", "a.png", "b.XDW", "c.jpe", "d.JPG"},
         {".pdf", "a.png", "b.XDW", "c.jpe", "d.JPG"}},
        {{"prog", "x.pdf/", "dir.pdf", "Ä.PDF", "résumé.Pdf", "a.gif", "pdf", "a.pdfx"},
         {"x.pdf/", "dir.pdf", "Ä.PDF", "résumé.Pdf"}},
        {{"prog", "rel/a.pdf", "a.pdf", "a.pdf"}, {"rel/a.pdf", "a.pdf", "a.pdf"}},
        // Full lower-casing: U+0130 becomes "i" plus a combining dot, not "i".
        {{"prog",
          "e.JF\xC4\xB0"
          "F",
          "Z.PNG"},
         {"Z.PNG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(app::pdf_args(c.args), c.want);
    }
}

TEST(PendingFiles, StartupArgsSkipInvalidTextButKeepTheProgramSlot) {
    char prog[] =
        "/usr/bin/\xFF"
        "app";
    char bad[] = "/a/\xC0\xAF.pdf";  // overlong "/"
    char good[] = "/a/b.pdf";
    char* argv[] = {prog, bad, good, nullptr};
    auto args = app::startup_args(3, argv);
    // Three arguments go in and two come out: the unreadable document is skipped, while the
    // program name is kept with U+FFFD for its bad byte. Were its slot skipped too, pdf_args would
    // drop /a/b.pdf in its place.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0],
              "/usr/bin/\xEF\xBF\xBD"
              "app");
    EXPECT_EQ(app::pdf_args(args), Paths{"/a/b.pdf"});
}

TEST(PendingFiles, FileUrlsBecomeDecodedPaths) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    };
    // An empty host or localhost in any case is accepted; another host or a user name gives
    // nullopt. Query and fragment are cut off. Percent escapes are decoded to bytes, bytes that
    // are not valid UTF-8 become U+FFFD, and a % without two hex digits after it stays. A scheme
    // must start with a letter, which is why 1file fails.
    const Case cases[] = {
        {"file:///a%20b.pdf", "/a b.pdf"},
        {"file://localhost/Users/t/a.pdf", "/Users/t/a.pdf"},
        {"file://LOCALHOST/a.pdf", "/a.pdf"},
        {"file://server/a.pdf", std::nullopt},
        {"file://user@localhost/a.pdf", std::nullopt},
        {"file:///%E6%97%A5%E6%9C%AC.pdf", "/日本.pdf"},
        {"file:///bad%FF.pdf", "/bad\xEF\xBF\xBD.pdf"},
        {"file:///a%2Fb.pdf", "/a/b.pdf"},
        {"file:///100%.pdf", "/100%.pdf"},
        {"file:///a.pdf?x=1#y", "/a.pdf"},
        {"file:/a.pdf", "/a.pdf"},
        {"https://localhost/a.pdf", "/a.pdf"},  // the scheme is not looked at
        {"file://localhost", "/"},
        {"mailto:a@b.pdf", std::nullopt},
        {"/a.pdf", std::nullopt},
        {"1file:///a.pdf", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(app::url_to_path(c.url), c.path);
    }
}

namespace {

// Records the host calls in order, and what the list held when the window
// was told.
struct FakeHost {
    explicit FakeHost(std::optional<std::string> target, std::shared_ptr<PendingFiles> list = nullptr)
        : target(std::move(target)), list(std::move(list)) {}

    std::optional<std::string> target;
    std::shared_ptr<PendingFiles> list;
    std::vector<std::string> calls;
    Paths seen_at_event;

    // The callbacks hold a pointer to this object, so it must outlive the returned host.
    app::OpenHost host() {
        app::OpenHost h;
        h.target_window = [this] {
            calls.push_back("target");
            return target;
        };
        h.emit_open_files = [this](const std::string& label) {
            calls.push_back("event " + label);
            // Would deadlock if the list were still locked.
            if (list) {
                seen_at_event = list->take_all();
                // Puts the files back so that the test's later startup_files call still finds
                // them.
                list->append(seen_at_event);
            }
        };
        h.unminimize = [this](const std::string& label) { calls.push_back("unminimize " + label); };
        h.focus = [this](const std::string& label) { calls.push_back("focus " + label); };
        return h;
    }
};

std::shared_ptr<const app::AppState> state_with(std::shared_ptr<PendingFiles> list) {
    auto state = std::make_shared<app::AppState>();
    state->pending_files = std::move(list);
    return state;
}

// lines is declared before sink, so it exists before the first message can arrive and is still
// there when the sink is destroyed. The sink's callback holds this, so the object must stay where
// it was made.
struct LogLines {
    std::vector<std::string> lines;
    logging::ScopedSink sink{[this](logging::Level, std::string_view target, std::string_view message) {
        lines.push_back(std::string(target) + ": " + std::string(message));
    }};
};

}  // namespace

TEST(PendingFiles, OpenRequestBeforeSetupWaitsInTheList) {
    LogLines log;
    PendingFiles list;
    FakeHost fake{std::nullopt};
    // Only a.pdf gets through: notes.txt has the wrong extension and "other" is not an accepted
    // host, so the log counts 1.
    app::open_files_request({"file:///a.pdf", "file:///notes.txt", "file://other/b.pdf"}, list, false,
                            fake.host());
    EXPECT_EQ(log.lines, std::vector<std::string>{"sorrelwick: Finder open: 1 file(s), app ready: false"});
    EXPECT_EQ(fake.calls, std::vector<std::string>{"target"});  // no window: nobody told
    EXPECT_EQ(app::startup_files(&list), Paths{"/a.pdf"});
}

TEST(PendingFiles, OpenRequestTellsTheTargetAfterAppending) {
    LogLines log;
    auto list = std::make_shared<PendingFiles>();
    FakeHost fake{"doc-2", list};
    app::open_files_request({"file:///a.pdf", "file:///b.pdf"}, *list, true, fake.host());
    // An open request sends the event before it raises the window; second_launch does it the other
    // way round.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"target", "event doc-2", "unminimize doc-2", "focus doc-2"}));
    EXPECT_EQ(fake.seen_at_event, (Paths{"/a.pdf", "/b.pdf"}));
    EXPECT_EQ(log.lines.back(), "sorrelwick: Finder open: 2 file(s), app ready: true");
    EXPECT_EQ(app::startup_files(list.get()), (Paths{"/a.pdf", "/b.pdf"}));
}

TEST(PendingFiles, OpenRequestWithNothingAcceptedDoesNothing) {
    LogLines log;
    PendingFiles list;
    FakeHost fake{"main"};
    app::open_files_request({"file:///a.txt", "mailto:x"}, list, true, fake.host());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(app::startup_files(&list).empty());
}

TEST(PendingFiles, SecondLaunchCases) {
    struct Case {
        const char* name;
        Paths argv;
        bool published;
        std::optional<std::string> target;
        std::vector<std::string> calls;
        Paths drained;
    };
    // The program name and x.txt are left out, and the rest are joined to /home/u without folding
    // "..". The event goes last, and only when files were queued and a window exists.
    const Case cases[] = {
        {"files reach the target window",
         {"/usr/bin/app", "c.pdf", "x.txt"},
         true,
         "main",
         {"target", "unminimize main", "focus main", "event main"},
         {"/home/u/c.pdf"}},
        {"no files: focus, no event",
         {"/usr/bin/app", "x.txt"},
         true,
         "main",
         {"target", "unminimize main", "focus main"},
         {}},
        {"before publication the files are dropped",
         {"/usr/bin/app", "c.pdf"},
         false,
         "main",
         {"target", "unminimize main", "focus main"},
         {}},
        {"no window: the files wait",
         {"/usr/bin/app", "../rel/c.pdf", "c.pdf", "c.pdf"},
         true,
         std::nullopt,
         {"target"},
         {"/home/u/../rel/c.pdf", "/home/u/c.pdf", "/home/u/c.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        auto list = std::make_shared<PendingFiles>();
        FakeHost fake{c.target, list};
        auto state = state_with(list);
        // A null state stands for a launch before publication. The list can't be reached then, so
        // drained is empty even though c.pdf was given.
        app::second_launch(c.argv, c.published ? state.get() : nullptr, fake.host(), "/home/u");
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(app::startup_files(list.get()), c.drained);
        EXPECT_TRUE(app::startup_files(list.get()).empty());
    }
}

// A terminal user's relative names mean the folder the launch came from.
TEST(PendingFiles, RelativePathsResolveInTheLaunchFolder) {
    struct Case {
        const char* name;
        Paths paths;
        std::string folder;
        Paths want;
    };
    const Case cases[] = {
        {"relative names join the folder",
         {"a.pdf", "sub/b.png", "../c.pdf"},
         "/home/u",
         {"/home/u/a.pdf", "/home/u/sub/b.png", "/home/u/../c.pdf"}},
        {"absolute paths stay", {"/x/a.pdf"}, "/home/u", {"/x/a.pdf"}},
        {"the root folder adds no second slash", {"a.pdf"}, "/", {"/a.pdf"}},
        {"no folder: kept as given", {"a.pdf"}, "", {"a.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::resolved_in(c.paths, c.folder), c.want);
    }
}

TEST(PendingFiles, StartupFilesLogsOnlyWhenItHandsFilesOver) {
    LogLines log;
    PendingFiles list({"/a.pdf", "/a.pdf"});
    EXPECT_EQ(app::startup_files(&list), (Paths{"/a.pdf", "/a.pdf"}));
    EXPECT_TRUE(app::startup_files(&list).empty());
    EXPECT_TRUE(app::startup_files(nullptr).empty());
    // Three calls but one line: the empty list and the null list are silent. Entries are counted,
    // not distinct paths, so the repeated path makes 2.
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"sorrelwick::commands: Startup/Finder files handed to a window: 2"});
}

// Eight threads append 200 batches of 5, so 8000 entries pass through while this thread drains.
// Batches may interleave, but the entries of one batch must stay together and in order.
TEST(PendingFiles, ConcurrentBatchesStayWhole) {
    PendingFiles list;
    constexpr int kThreads = 8, kBatches = 200, kBatchSize = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&list, t] {
            for (int b = 0; b < kBatches; ++b) {
                Paths batch;
                for (int i = 0; i < kBatchSize; ++i)
                    batch.push_back(std::to_string(t) + "/" + std::to_string(b) + "/" + std::to_string(i));
                list.append(std::move(batch));
            }
        });
    }
    Paths drained;
    // The loop ends by count alone, so a lost entry would show as a hang, not as a failed check.
    while (drained.size() < static_cast<std::size_t>(kThreads * kBatches * kBatchSize)) {
        auto part = list.take_all();
        drained.insert(drained.end(), part.begin(), part.end());
        if (part.empty()) std::this_thread::yield();
    }
    // Joined before the checks, since ASSERT_EQ returns from the test on failure and destroying a
    // joinable std::thread ends the process.
    for (auto& th : threads) th.join();
    for (std::size_t at = 0; at < drained.size(); at += kBatchSize) {
        // For an entry "3/17/0" the prefix is "3/17/", and the five entries from there must be
        // "3/17/0" to "3/17/4".
        const std::string prefix = drained[at].substr(0, drained[at].rfind('/') + 1);
        for (int i = 0; i < kBatchSize; ++i) ASSERT_EQ(drained[at + i], prefix + std::to_string(i));
    }
}
