/*
 * Runs the application's setup step against a private home directory and checks what it leaves on
 * disk, in the menu, in the log and in the published state. SetupRun supplies the directories and
 * the catching sink, and its host() hands setup_step callbacks that tests replace to make one step
 * fail. Some failures end setup before the state is published, others cost one log line. The
 * published state also holds the profile lock, so a SetupRun that shares another's root meets that
 * lock for as long as the first state lives.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/profile_lock.h"
#include "app/setup.h"
#include "app/state.h"
#include "log/log.h"
#include "platform/linux/menu.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::menu::MenuEntry;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct Line {
    logging::Level level;
    std::string target;
    std::string message;
};

// One start of the setup step in a private home: its own data root,
// temporary directory and resource directory, with the log caught.
class SetupRun {
  public:
    // Relies on member order: home_ is built before the environment and sink members, so TMPDIR
    // can name a folder in it, and lines exists before the sink can write to it. The tmp and res
    // folders are made here; the data root is not, so that setup has to create it.
    SetupRun()
        : tmp_env_("TMPDIR", (home_ / "tmp").string()),
          lang_env_("LANGUAGE", std::string("mn:ja_JP.UTF-8")),
          sink_([this](logging::Level level, std::string_view target, std::string_view message) {
              lines.push_back({level, std::string(target), std::string(message)});
          }) {
        fs::create_directories(home_ / "tmp");
        fs::create_directories(home_ / "res");
        root = home_ / "data" / "com.sorrelwick.desktop";
        resources = home_ / "res";
        pending = std::make_shared<app::PendingFiles>(std::vector<std::string>{"/docs/a.pdf"});
    }

    // The callbacks hold this, so the run must outlive the host. root and resources are read when
    // setup asks for them, not when the host is made, which lets a test change them after this
    // call, as the case with data-file does.
    app::SetupHost host() {
        app::SetupHost h;
        h.menus = &menus;
        h.pending_files = pending;
        h.data_dir = [this]() -> Result<fs::path> { return root; };
        h.resource_dir = [this]() -> Result<fs::path> { return resources; };
        h.manage = [this](std::shared_ptr<const app::AppState> s) { state = std::move(s); };
        return h;
    }

    Result<void> run() { return app::setup_step(host()); }

    // Takes only lines logged under the target "sorrelwick", so messages from other targets don't
    // disturb an exact comparison.
    std::vector<std::string> messages(logging::Level level) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.level == level && l.target == "sorrelwick") out.push_back(l.message);
        return out;
    }
    bool logged(std::string_view prefix) const {
        for (const auto& l : lines)
            if (l.message.starts_with(prefix)) return true;
        return false;
    }

    const fs::path& home() const { return home_.path(); }

    fs::path root;
    fs::path resources;
    platform::menu::MenuService menus;
    std::shared_ptr<app::PendingFiles> pending;
    std::shared_ptr<const app::AppState> state;
    std::vector<Line> lines;

  private:
    TempDir home_;
    ScopedEnv tmp_env_;
    ScopedEnv lang_env_;
    logging::ScopedSink sink_;
};

// Moves both access and modification time back from now. Links are not followed, so ageing a link
// leaves its target's times alone. A failed ASSERT_EQ leaves only this helper, and the calling
// test goes on.
void age_hours(const fs::path& path, int hours) {
    std::timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= static_cast<time_t>(hours) * 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> ids(const MenuEntry& submenu) {
    std::vector<std::string> out;
    for (const auto& item : submenu.items) out.push_back(item->id);
    return out;
}

}  // namespace

TEST(SetupStep, FirstStartLaysOutTheDataRootAndPublishesTheState) {
    SetupRun run;
    auto result = run.run();
    ASSERT_TRUE(result.ok()) << result.error().to_string();

    EXPECT_TRUE(fs::is_directory(run.root / "history"));
    EXPECT_TRUE(fs::is_directory(run.root / "jobs"));
    EXPECT_TRUE(fs::is_regular_file(run.root / "sorrelwick.db"));

    ASSERT_TRUE(run.state);
    EXPECT_FALSE(run.state->locale.existing_profile);  // captured before the database was made
    // From LANGUAGE "mn:ja_JP.UTF-8": split at the colon, the encoding cut off and the underscore
    // turned into a hyphen.
    EXPECT_EQ(run.state->locale.preferred_languages, (std::vector<std::string>{"mn", "ja-JP"}));
    EXPECT_EQ(run.state->paths->db, run.root / "sorrelwick.db");
    // The same list object, not a copy, so files queued before setup stay reachable through the
    // state.
    EXPECT_EQ(run.state->pending_files, run.pending);
    EXPECT_TRUE(run.state->pool);
    ASSERT_TRUE(run.state->validator);

    auto bar = run.menus.app_menu();
    ASSERT_TRUE(bar);
    auto quit = platform::menu::find_item(*bar, "sorrelwick_quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->text, "Quit Sorrelwick");
    EXPECT_EQ(quit->accelerator, "CmdOrCtrl+Q");
    EXPECT_TRUE(quit->enabled);
    EXPECT_FALSE(platform::menu::find_item(*bar, "quit"));

    SetupRun again;
    again.root = run.root;
    ASSERT_TRUE(again.run().ok());
    EXPECT_TRUE(again.state->locale.existing_profile);
}

TEST(SetupStep, QuitItemTakesThePlaceOfTheApplicationMenusLastItem) {
    using platform::menu::make_item;
    using platform::menu::make_submenu;
    struct Case {
        const char* what;
        std::function<platform::menu::Bar()> bar;
        std::vector<std::string> first_ids;  // the first entry's items afterwards, when a submenu
    };
    auto bar_of = [](std::vector<platform::menu::Entry> entries) {
        auto bar = std::make_shared<platform::menu::MenuBar>();
        bar->entries = std::move(entries);
        return bar;
    };
    // The last item of the first submenu is removed and the new one appended, so [a, b, quit]
    // becomes [a, b, sorrelwick_quit]. With no item to remove, the new one is still added. A bar
    // that is empty or starts with something other than a submenu is left as it was, yet
    // installing still succeeds.
    const Case cases[] = {
        {"[App[a, b, quit]]",
         [&] {
             return bar_of(
                 {make_submenu("App", {make_item("a", "A"), make_item("b", "B"), make_item("quit", "Q")})});
         },
         {"a", "b", "sorrelwick_quit"}},
        {"an empty application submenu",
         [&] { return bar_of({make_submenu("App", {})}); },
         {"sorrelwick_quit"}},
        {"no entries", [&] { return bar_of({}); }, {}},
        {"first entry not a submenu",
         [&] {
             return bar_of({make_item("x", "X"), make_submenu("App", {make_item("quit", "Q")})});
         },
         {}},
    };
    for (const auto& c : cases) {
        platform::menu::MenuService menus;
        platform::menu::Bar given = c.bar();
        const auto entries_before = given->entries;
        menus.set_default_menu_factory([&] { return given; });
        ASSERT_TRUE(app::install_quit_item(menus).ok()) << c.what;
        // The bar is changed in place: the menu that ends up installed is the object the factory
        // gave.
        ASSERT_EQ(menus.app_menu(), given) << c.what;
        if (!c.first_ids.empty()) {
            EXPECT_EQ(ids(*given->entries[0]), c.first_ids) << c.what;
        } else {
            EXPECT_EQ(given->entries, entries_before) << c.what;
            // The App submenu in second place must keep its own quit item, because only the first
            // entry is considered.
            if (given->entries.size() > 1) {
                EXPECT_EQ(ids(*given->entries[1]), std::vector<std::string>{"quit"});
            }
        }
    }
}

TEST(SetupStep, AFatalStepEndsItWithItsTextAndPublishesNothing) {
    struct Case {
        const char* what;
        std::function<void(SetupRun&, app::SetupHost&)> arrange;
        std::string text;   // what the failure carries; empty: any
        bool folders_made;  // whether history/jobs exist afterwards
    };
    std::vector<Case> cases;
    // Each of these menu operations is made to fail by name through the fault hook. folders_made
    // is false for them, since the quit item goes in before history and jobs are created.
    for (const char* op :
         {"default_menu", "items", "submenu_items", "remove_at", "new_item", "append", "set_app_menu"}) {
        cases.push_back({op,
                         [op = std::string(op)](SetupRun& r, app::SetupHost&) {
                             r.menus.set_fault_hook(
                                 [op](std::string_view asked) -> std::optional<std::string> {
                                     if (asked == op) return "menu failed at " + op;
                                     return std::nullopt;
                                 });
                         },
                         "menu failed at " + std::string(op), false});
    }
    cases.push_back({"no data root",
                     [](SetupRun&, app::SetupHost& h) {
                         h.data_dir = []() -> Result<fs::path> {
                             return AppError::general("no data directory");
                         };
                     },
                     "no data directory", false});
    // A link to itself makes the status call fail with ELOOP, which is 40 on Linux. The answer is
    // then neither present nor missing, and setup stops before making folders.
    cases.push_back({"database status unreadable",
                     [](SetupRun& r, app::SetupHost&) {
                         fs::create_directories(r.root);
                         fs::create_symlink("sorrelwick.db", r.root / "sorrelwick.db");  // a loop
                     },
                     "Too many levels of symbolic links (errno 40)", false});
    cases.push_back({"data root under a file",
                     [](SetupRun& r, app::SetupHost&) {
                         write_file(r.home() / "data-file", "x");
                         r.root = r.home() / "data-file" / "com.sorrelwick.desktop";
                     },
                     "Not a directory (errno 20)", false});
    cases.push_back({"history is a file",
                     [](SetupRun& r, app::SetupHost&) {
                         fs::create_directories(r.root);
                         write_file(r.root / "history", "x");
                     },
                     "File exists (errno 17)", false});
    cases.push_back({"database is a folder",
                     [](SetupRun& r, app::SetupHost&) { fs::create_directories(r.root / "sorrelwick.db"); },
                     "", true});
    cases.push_back({"no resource directory for the library",
                     [](SetupRun&, app::SetupHost& h) {
                         h.resource_dir = []() -> Result<fs::path> { return AppError::io(ENOENT); };
                     },
                     "No such file or directory (errno 2)", true});
    // The resource directory is asked for twice, first for the library and then for qpdf, so
    // failing the second call reaches the qpdf step. The counter sits behind a shared_ptr so that
    // copies of the std::function count together.
    cases.push_back({"no resource directory for qpdf",
                     [](SetupRun& r, app::SetupHost& h) {
                         auto calls = std::make_shared<int>(0);
                         h.resource_dir = [calls, dir = r.resources]() -> Result<fs::path> {
                             if (++*calls == 2) return AppError::general("resource directory is gone");
                             return dir;
                         };
                     },
                     "resource directory is gone", true});

    for (const auto& c : cases) {
        SetupRun run;
        app::SetupHost host = run.host();
        c.arrange(run, host);
        auto result = app::setup_step(host);
        ASSERT_FALSE(result.ok()) << c.what;
        if (!c.text.empty()) {
            // File errors name the file first: "mkdir /…/history: File exists (errno 17)".
            const std::string text = app::fatal_text(result.error());
            EXPECT_TRUE(text.ends_with(c.text)) << c.what << ": " << text;
            // A system error met on a file must name the call and the path in front, such as
            // "mkdir /". The missing resource directory is left out because the test builds that
            // error itself from a bare ENOENT, with no file to name. Wrapping the name in
            // std::string makes the comparison one of text, not of pointers.
            if (result.error().innermost().is<AppError::Io>() && c.text.find("errno") != std::string::npos &&
                c.what != std::string("no resource directory for the library")) {
                EXPECT_TRUE(text.starts_with("mkdir /") || text.starts_with("stat /"))
                    << c.what << ": " << text;
            }
        }
        EXPECT_FALSE(run.state) << c.what;
        // Both folders must be there to count as made, so the case where history is a plain file
        // reads as false.
        EXPECT_EQ(fs::is_directory(run.root / "history") && fs::is_directory(run.root / "jobs"),
                  c.folders_made)
            << c.what;
    }
}

TEST(SetupStep, LoggedStepsWriteOneLineAndGoOn) {
    struct Case {
        const char* what;
        std::function<void(app::SetupHost&)> arrange;
        logging::Level level;
        std::string line;
    };
    // Recovery and pruning are replaced with ones that fail or report work. Each gives one line,
    // at Error for a failure and at Warn for recovered jobs, and setup still succeeds.
    const Case cases[] = {
        {"recovery failed",
         [](app::SetupHost& h) {
             h.recover = [](db::Pool&, const fs::path&) -> Result<std::uint64_t> {
                 return AppError::database(1, "no such table: jobs");
             };
         },
         logging::Level::Error, "Job recovery failed: データベースエラー: no such table: jobs"},
        {"jobs recovered",
         [](app::SetupHost& h) {
             h.recover = [](db::Pool&, const fs::path&) -> Result<std::uint64_t> { return std::uint64_t{2}; };
         },
         logging::Level::Warn, "Recovered 2 unfinished job(s)"},
        {"prune failed",
         [](app::SetupHost& h) {
             h.prune = [](db::Pool&, const std::filesystem::path&) -> Result<void> {
                 return AppError::io(ENOSPC);
             };
         },
         logging::Level::Error,
         "History prune failed: ファイル操作エラー: No space left on device (errno 28)"},
    };
    for (const auto& c : cases) {
        SetupRun run;
        // qpdf present, so the only other ERROR line is the PDFium loader's.
        fs::create_directories(run.resources / "resources" / "linux" / "qpdf" / "bin");
        fs::create_symlink("/usr/bin/qpdf", run.resources / "resources" / "linux" / "qpdf" / "bin" / "qpdf");
        app::SetupHost host = run.host();
        c.arrange(host);
        ASSERT_TRUE(app::setup_step(host).ok()) << c.what;
        EXPECT_TRUE(run.state) << c.what;
        std::vector<std::string> found;
        for (const auto& m : run.messages(c.level))
            if (!m.starts_with("Failed to load PDFium")) found.push_back(m);
        EXPECT_EQ(found, std::vector<std::string>{c.line}) << c.what;
    }
}

TEST(SetupStep, SweepCountIsLoggedOnlyWhenSomethingWent) {
    SetupRun run;
    fs::create_directories(run.root / "jobs");
    for (const char* name : {"a.pdf", "b.pdf", "c"}) {
        write_file(run.root / "jobs" / name, "x");
        age_hours(run.root / "jobs" / name, 25);
    }
    ASSERT_TRUE(run.run().ok());
    EXPECT_EQ(run.messages(logging::Level::Info), std::vector<std::string>{"Removed 3 stale work item(s)"});

    SetupRun quiet;
    quiet.root = run.root;
    ASSERT_TRUE(quiet.run().ok());
    EXPECT_FALSE(quiet.logged("Removed"));
}

TEST(SetupStep, StaleWorkInJobsAndTheTemporaryDirectoryGoesTogether) {
    SetupRun run;
    const fs::path jobs = run.root / "jobs";
    const fs::path tmp = run.home() / "tmp";
    fs::create_directories(jobs / "job-folder");
    write_file(jobs / "one.pdf", "x");
    write_file(jobs / "two.pdf", "x");
    // A new file inside doesn't save the folder: the age of the top-level entry is what counts.
    write_file(jobs / "job-folder" / "new.bin", "x");
    write_file(jobs / "young.pdf", "x");
    write_file(tmp / "com.sorrelwick.desktop-qpdf-2b1c9e0a-6f4d-4a8e-b3c2-7d5e1f0a9b86.args", "x");
    fs::create_directories(tmp / "com.sorrelwick.desktop-xdw-d" / "inner");
    fs::create_directories(run.home() / "linked");
    write_file(run.home() / "linked" / "keep.txt", "keep");
    fs::create_directory_symlink(run.home() / "linked", tmp / "com.sorrelwick.desktop-qpdf-link");
    write_file(tmp / "com.sorrelwick.desktop-pdf-x", "x");
    write_file(tmp / "Com.sorrelwick.desktop-qpdf-y", "x");
    // Ageing comes after the files are in place, because creating an entry in a folder sets that
    // folder's modification time to now.
    for (const fs::path& p : {jobs / "one.pdf", jobs / "two.pdf", jobs / "job-folder",
                              tmp / "com.sorrelwick.desktop-qpdf-2b1c9e0a-6f4d-4a8e-b3c2-7d5e1f0a9b86.args",
                              tmp / "com.sorrelwick.desktop-xdw-d", tmp / "com.sorrelwick.desktop-qpdf-link",
                              tmp / "com.sorrelwick.desktop-pdf-x", tmp / "Com.sorrelwick.desktop-qpdf-y"})
        age_hours(p, 25);
    age_hours(jobs / "young.pdf", 23);

    ASSERT_TRUE(run.run().ok());
    // The six are one.pdf, two.pdf, job-folder, the qpdf .args file, the xdw-d folder and
    // qpdf-link. young.pdf is only 23 hours old. The pdf-x file has a prefix the sweep doesn't
    // look for, and the name with a capital C differs in case, so both stay despite their age.
    EXPECT_EQ(run.messages(logging::Level::Info), std::vector<std::string>{"Removed 6 stale work item(s)"});
    EXPECT_TRUE(fs::exists(jobs / "young.pdf"));
    EXPECT_TRUE(fs::exists(tmp / "com.sorrelwick.desktop-pdf-x"));
    EXPECT_TRUE(fs::exists(tmp / "Com.sorrelwick.desktop-qpdf-y"));
    EXPECT_EQ(testing_support::read_file(run.home() / "linked" / "keep.txt"), "keep");
    // symlink_status looks at the link itself, so a link left dangling would be found too, where
    // plain exists would follow it and say no.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "com.sorrelwick.desktop-qpdf-link")));
}

TEST(SetupStep, MissingEnginesAreLoggedAndTheApplicationRuns) {
    SetupRun without;
    ASSERT_TRUE(without.run().ok());
    auto errors = without.messages(logging::Level::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Failed to load PDFium: ")) << errors[0];
    EXPECT_EQ(errors[1], "Bundled qpdf was not found");
    ASSERT_TRUE(without.state);
    EXPECT_FALSE(without.state->validator->pdfium_ready());
    EXPECT_FALSE(without.state->validator->qpdf_ready());

    // A link to the system's qpdf at the bundled location is enough for the validator to count it
    // as ready, so this part needs /usr/bin/qpdf on the machine.
    SetupRun with_qpdf;
    fs::create_directories(with_qpdf.resources / "resources" / "linux" / "qpdf" / "bin");
    fs::create_symlink("/usr/bin/qpdf",
                       with_qpdf.resources / "resources" / "linux" / "qpdf" / "bin" / "qpdf");
    ASSERT_TRUE(with_qpdf.run().ok());
    EXPECT_FALSE(with_qpdf.logged("Bundled qpdf"));
    EXPECT_TRUE(with_qpdf.state->validator->qpdf_ready());
}

TEST(SetupStep, TheBuiltResourcesGiveBothEngines) {
    const fs::path built = SW_BUILD_DIR;
    // Skipped instead of failed when the library is not in the build folder, so the suite can run
    // without unpacked resources.
    if (!fs::exists(built / "resources" / "linux" / "libpdfium.so")) GTEST_SKIP() << "resources not unpacked";
    SetupRun run;
    run.resources = built;
    ASSERT_TRUE(run.run().ok());
    EXPECT_TRUE(run.messages(logging::Level::Error).empty());
    EXPECT_TRUE(run.state->validator->pdfium_ready());
    EXPECT_TRUE(run.state->validator->qpdf_ready());
}

TEST(SetupStep, AFailureIsLoggedAndPrintedWithItsText) {
    SetupRun run;
    testing::internal::CaptureStderr();
    app::report_setup_failure(AppError::io(ENOTDIR));
    const std::string printed = testing::internal::GetCapturedStderr();
    // The prune case above logs an error of the same kind with its category in front; here only
    // the system text is shown.
    EXPECT_EQ(printed, "Setup failed: Not a directory (errno 20)\n");
    EXPECT_EQ(run.messages(logging::Level::Error),
              std::vector<std::string>{"Setup failed: Not a directory (errno 20)"});
}

TEST(SetupState, CopiesOnTwoThreadsShareOnePendingList) {
    app::AppState state;
    state.pending_files = std::make_shared<app::PendingFiles>();
    state.paths = std::make_shared<const paths::AppPaths>(paths::AppPaths::under("/d"));
    state.locale = {true, {"ja"}};

    app::AppState first = state.clone();
    app::AppState second = state.clone();
    // The copy is moved into the thread's lambda, which is mutable because a captured object is
    // otherwise const and its locale couldn't be changed.
    std::thread writer([copy = std::move(first)]() mutable {
        copy.pending_files->append({"/a.pdf", "/b.pdf"});
        copy.locale.preferred_languages.push_back("changed");  // a deep copy: the others keep theirs
    });
    writer.join();
    std::vector<std::string> taken;
    std::thread reader(
        [copy = std::move(second), &taken]() mutable { taken = copy.pending_files->take_all(); });
    reader.join();

    EXPECT_EQ(taken, (std::vector<std::string>{"/a.pdf", "/b.pdf"}));
    EXPECT_TRUE(state.pending_files->take_all().empty());
    EXPECT_EQ(state.locale.preferred_languages, std::vector<std::string>{"ja"});
    // Both clones were moved into threads that have ended, so state is the one owner left.
    EXPECT_EQ(state.paths.use_count(), 1);
}

// Only the process holding the profile lock runs recovery and the sweep: a
// second one on the same profile logs one line and removes nothing. A holder
// that died leaves the lock free.
TEST(SetupStep, OnlyTheProfilesKeeperRecoversAndSweeps) {
    SetupRun first;
    int recoveries = 0;
    // Takes a host by value and gives it back with recovery replaced by a counter. It reports 0
    // jobs, so no recovery warning mixes with the lock warning below.
    auto counting = [&recoveries](app::SetupHost h) {
        h.recover = [&recoveries](db::Pool&, const fs::path&) -> Result<std::uint64_t> {
            ++recoveries;
            return std::uint64_t{0};
        };
        return h;
    };
    ASSERT_TRUE(app::setup_step(counting(first.host())).ok());
    EXPECT_EQ(recoveries, 1);

    // Written after the first sweep and old enough to be removed, so its survival shows that the
    // second start swept nothing.
    write_file(first.root / "jobs" / "live-work.pdf", "x");
    age_hours(first.root / "jobs" / "live-work.pdf", 25);
    SetupRun second;
    second.root = first.root;
    // Both runs are in one process, yet the second is refused, because flock ties a lock to the
    // open file description and not to the process. first.state still holds it.
    ASSERT_TRUE(app::setup_step(counting(second.host())).ok());
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(fs::exists(first.root / "jobs" / "live-work.pdf"));
    const auto warnings = second.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Start-up recovery and the stale sweep skipped: another process holds " +
                               (first.root / "profile.lock").string());
    ASSERT_TRUE(second.state);
    EXPECT_FALSE(second.state->profile_lock);

    // The keeper goes; a holder killed while holding it leaves it free too.
    first.state.reset();
    second.state.reset();
    // Built before the fork, because making a string may allocate memory, which could hang in the
    // child of a process with several threads.
    const std::string lock_path = (first.root / app::ProfileLock::kFileName).string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the test process has other threads.
        int fd = ::open(lock_path.c_str(), O_RDWR);
        // LOCK_NB makes a held lock fail at once instead of waiting. The child then reports
        // through the signal that ends it, SIGKILL when it had the lock and SIGTERM when not, and
        // doesn't give the lock back itself.
        bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::kill(::getpid(), held ? SIGKILL : SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    // Once waitpid returns, the child is gone and the kernel has closed its files, which drops the
    // lock. Without this wait the third start could meet it still held.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child could not take the lock";
    SetupRun third;
    third.root = first.root;
    ASSERT_TRUE(app::setup_step(counting(third.host())).ok());
    EXPECT_EQ(recoveries, 2);
    EXPECT_FALSE(fs::exists(first.root / "jobs" / "live-work.pdf"));
}
