// Start-up recovery on a real database with real files: what it finishes,
// what it deletes, and what it must leave alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "files/jobs.h"
#include "files/recovery.h"
#include "log/log.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
using files_testing::Store;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Builds the leftovers of broken-off saves, which are job rows, work folders and temporary files,
// then runs the recovery and checks rows, files and log. The fixture inserts rows by SQL so that
// states can be made which a normal save would not leave at rest. Log lines are captured while the
// recovery runs and compared as whole messages. Rows, files and the log capture must be in place
// before the recovery is called.
struct Logged {
    logging::Level level;
    std::string message;
};

class LogCapture {
  public:
    // The callback stores a copy of the message, since the view it is given may not outlive the
    // call.
    LogCapture()
        : sink_([this](logging::Level level, std::string_view, std::string_view message) {
              std::lock_guard lock(mutex_);
              lines_.push_back({level, std::string(message)});
          }) {}
    // Matches the level and the whole message, not a part of it.
    bool has(logging::Level level, const std::string& message) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.level == level && l.message == message) return true;
        return false;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Logged> lines_;
    // Declared last, so it is built after the mutex and the list its callback uses, and destroyed
    // before them.
    logging::ScopedSink sink_;
};

const files::sql::Value kNull;  // a NULL column (nullptr would pick the text)

// The error text expected in a recovered row. It names the status the row had before the recovery
// set it to failed.
std::string interrupted(const std::string& status) {
    return "中断されたジョブ（" + status + "）を回収しました";
}

class Recovery : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(docs); }

    // Writes the row directly, past the journal's functions. Target, work folder and detail may be
    // NULL; detail is the column for the temporary file's path.
    void insert(const std::string& id, const std::string& status, const files::sql::Value& target,
                const files::sql::Value& work, const files::sql::Value& detail) {
        store.sql(
            "INSERT INTO jobs (id, kind, status, target_path, work_path, detail) VALUES (?1, 'save', ?2, ?3, "
            "?4, ?5)",
            {id, status, target, work, detail});
    }
    std::string status_of(const std::string& id) {
        return store.text("SELECT status FROM jobs WHERE id = ?1", {id});
    }
    // Gives "<null>" when the row has no error.
    std::string error_of(const std::string& id) {
        return store.text("SELECT error FROM jobs WHERE id = ?1", {id});
    }

    Store store;
    fs::path docs = store.root() / "Users" / "MiXed Case" / "Docs";
};

}  // namespace

TEST_F(Recovery, EachUnfinishedStatusWithTargetAndTemporaryFilePresentOrNot) {
    struct Case {
        std::string status;
        bool target;
        bool temp;
        std::string id, target_path, temp_path;
    };
    // Three statuses, with and without the target, with and without the temporary file, make
    // twelve rows that are recovered in one run.
    std::vector<Case> cases;
    int n = 0;
    for (std::string status : {"running", "validating", "replacing"})
        for (bool target : {true, false})
            for (bool temp : {true, false}) {
                Case c{status, target, temp, files::jobs::new_id(), "", ""};
                // The running number keeps the cases apart in their shared folder.
                std::string name = "Doc " + std::to_string(n++) + ".pdf";
                c.target_path = (docs / name).string();
                // The temporary name is "~$sw-", the first eight characters of the id, a dash and
                // the target's name. The recovery knows its own files by such a name beside the
                // target.
                c.temp_path = (docs / ("~$sw-" + c.id.substr(0, 8) + "-" + name)).string();
                if (target) write_file(c.target_path, "old " + name);
                if (temp) write_file(c.temp_path, "new " + name);
                // A file and a nested folder show that the work folder is removed with its
                // contents.
                fs::create_directories(store.jobs() / c.id / "inner");
                write_file(store.jobs() / c.id / "out.pdf", "work");
                insert(c.id, status, c.target_path, (store.jobs() / c.id).string(), c.temp_path);
                cases.push_back(c);
            }
    // Final rows are never read: their files stay as they are.
    std::string done_id = files::jobs::new_id(), failed_id = files::jobs::new_id();
    for (const auto& [id, status] : {std::pair{done_id, "committed"}, std::pair{failed_id, "failed"}}) {
        fs::create_directories(store.jobs() / id);
        write_file(docs / ("~$sw-" + id.substr(0, 8) + "-final.pdf"), "kept");
        insert(id, status, (docs / "final.pdf").string(), (store.jobs() / id).string(),
               (docs / ("~$sw-" + id.substr(0, 8) + "-final.pdf")).string());
    }

    LogCapture log;
    auto found = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_TRUE(found.ok()) << found.error().to_string();
    // Twelve: the committed and the failed row are not counted.
    EXPECT_EQ(*found, cases.size());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + (c.target ? " target" : " no target") + (c.temp ? " temp" : " no temp"));
        EXPECT_EQ(status_of(c.id), "failed");
        EXPECT_EQ(error_of(c.id), interrupted(c.status));
        EXPECT_FALSE(fs::exists(store.jobs() / c.id));
        EXPECT_FALSE(fs::exists(c.temp_path));
        // Only a save that had reached the replace, lost its target and still has its temporary
        // file is finished from that file. With this loop order that is Doc 10.pdf, which ends up
        // holding "new Doc 10.pdf". In the other cases an existing target keeps its old bytes and
        // a missing one stays missing.
        bool finished = c.status == "replacing" && !c.target && c.temp;
        std::string name = fs::path(c.target_path).filename().string();
        if (c.target)
            EXPECT_EQ(read_file(c.target_path), "old " + name);
        else if (finished)
            EXPECT_EQ(read_file(c.target_path), "new " + name);
        else
            EXPECT_FALSE(fs::exists(c.target_path));
        // Compared with the flag, so the warning must also be absent for saves that were not
        // finished.
        EXPECT_EQ(log.has(logging::Level::Warn, "Recovered interrupted save: " + c.target_path), finished);
    }
    for (const auto& [id, status] : {std::pair{done_id, "committed"}, std::pair{failed_id, "failed"}}) {
        EXPECT_EQ(status_of(id), status);
        EXPECT_EQ(error_of(id), "<null>");
        EXPECT_TRUE(fs::exists(store.jobs() / id));
        EXPECT_TRUE(fs::exists(docs / ("~$sw-" + id.substr(0, 8) + "-final.pdf")));
    }
}

TEST_F(Recovery, RunningWithTheProvisionalFolderAndNothingElse) {
    std::string id = files::jobs::new_id();
    fs::create_directories(store.jobs() / "pending");
    // The state just after a job is created: the work path is still the shared "pending" folder
    // and no temporary file is recorded.
    insert(id, "running", (docs / "a.pdf").string(), (store.jobs() / "pending").string(), kNull);
    auto found = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, 1u);
    EXPECT_FALSE(fs::exists(store.jobs() / "pending"));
    // Only "pending" goes; the jobs folder that holds it must survive.
    EXPECT_TRUE(fs::is_directory(store.jobs()));
    EXPECT_EQ(error_of(id), interrupted("running"));
}

TEST_F(Recovery, LeavesEverythingThatIsNotOurs) {
    fs::path outside = store.root() / "Outside Folder";
    fs::create_directories(outside);
    write_file(outside / "keep.txt", "mine");
    fs::path elsewhere = store.root() / "Elsewhere";
    fs::create_directories(elsewhere);

    std::string link_id = files::jobs::new_id();
    // The name is a valid job id inside jobs, so the path passes as a work folder although it
    // leads outside.
    fs::create_directory_symlink(outside, store.jobs() / link_id);

    struct Row {
        std::string id;
        std::string status;
        std::string work;
        std::string target;
        std::string detail;
    };
    std::vector<Row> rows = {
        // A work folder outside `jobs`, and a temporary-file column naming a user's file.
        {files::jobs::new_id(), "replacing", outside.string(), (docs / "a.pdf").string(),
         (docs / "notes.pdf").string()},
        // A link named like a job id: the link goes, what it points to stays.
        {link_id, "validating", (store.jobs() / link_id).string(), (docs / "b.pdf").string(), ""},
        // "~$sw-" in another folder than the target's.
        {files::jobs::new_id(), "running", (store.jobs() / ".." / "Outside Folder").string(),
         (docs / "c.pdf").string(), (elsewhere / "~$sw-12345678-c.pdf").string()},
    };
    write_file(docs / "notes.pdf", "user's notes");
    write_file(elsewhere / "~$sw-12345678-c.pdf", "not beside its target");
    // An empty detail is stored as NULL, as for a job without a temporary file.
    for (const auto& r : rows)
        insert(r.id, r.status, r.target, r.work,
               r.detail.empty() ? files::sql::Value() : files::sql::Value(r.detail));

    LogCapture log;
    auto found = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, rows.size());
    // Three rows lead here: by the plain path, through the link and through "..". None of them may
    // delete the contents.
    EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
    // symlink_status looks at the link itself. A plain exists() would follow it and could not show
    // that the link is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store.jobs() / link_id)));
    EXPECT_EQ(read_file(docs / "notes.pdf"), "user's notes");
    EXPECT_FALSE(fs::exists(docs / "a.pdf"));  // not "finished" from a file that is not ours
    EXPECT_EQ(read_file(elsewhere / "~$sw-12345678-c.pdf"), "not beside its target");
    // Refusing to touch the files does not hold the rows back: they are closed as failed all the
    // same.
    for (const auto& r : rows) EXPECT_EQ(status_of(r.id), "failed");
    EXPECT_TRUE(
        log.has(logging::Level::Warn, "Left in place, not a work folder of a save: " + outside.string()));
    EXPECT_TRUE(log.has(logging::Level::Warn,
                        "Left in place, not a temporary file of a save: " + (docs / "notes.pdf").string()));
}

TEST_F(Recovery, MissingTargetThatIsADanglingLinkIsNotOverwritten) {
    std::string id = files::jobs::new_id();
    fs::path target = docs / "a.pdf", temp = docs / ("~$sw-" + id.substr(0, 8) + "-a.pdf");
    // exists() follows the link and reports the target as missing, which looks like the case that
    // gets finished. The link is still the user's, so a rename over it would destroy it.
    fs::create_symlink(docs / "gone.pdf", target);
    write_file(temp, "new");
    insert(id, "replacing", target.string(), (store.jobs() / id).string(), temp.string());
    LogCapture log;
    ASSERT_TRUE(files::recover_unfinished(store.pool(), store.jobs()).ok());
    EXPECT_TRUE(fs::is_symlink(target));
    // The new bytes stay on disk as well, since they were not put in place.
    EXPECT_EQ(read_file(temp), "new");
    EXPECT_EQ(status_of(id), "failed");
}

TEST_F(Recovery, UnreadableRowStopsBeforeAnyFile) {
    std::string id = files::jobs::new_id();
    fs::path temp = docs / ("~$sw-" + id.substr(0, 8) + "-a.pdf");
    write_file(temp, "new");
    fs::create_directories(store.jobs() / id);
    insert(id, "running", (docs / "a.pdf").string(), (store.jobs() / id).string(), temp.string());
    // The id is a plain string in insert(), so the row goes in as "x" and its id is set to NULL
    // afterwards. That makes a row the recovery cannot read.
    insert("x", "running", kNull, kNull, kNull);
    store.sql("UPDATE jobs SET id = NULL WHERE id = 'x'");

    auto found = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().code(), "database");
    // The sound row was inserted first, yet its files and status are untouched: the rows are read
    // completely before work on any of them begins.
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(store.jobs() / id));
    EXPECT_EQ(status_of(id), "running");
}

TEST_F(Recovery, FailingUpdateStopsAndTheRestWaitsForTheNextStart) {
    std::vector<std::string> ids = {files::jobs::new_id(), files::jobs::new_id()};
    // Without paths there is nothing to do on disk, which leaves the status update as the step
    // that fails.
    for (const auto& id : ids) insert(id, "validating", kNull, kNull, kNull);
    store.sql("CREATE TRIGGER t BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT,'x'); END");

    auto found = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().code(), "database");
    for (const auto& id : ids) EXPECT_EQ(status_of(id), "validating");

    store.sql("DROP TRIGGER t");
    auto again = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_TRUE(again.ok());
    // The failed run left both rows as validating, so a later run finds them again and closes
    // both.
    EXPECT_EQ(*again, 2u);
    for (const auto& id : ids) EXPECT_EQ(status_of(id), "failed");
}

TEST_F(Recovery, NothingUnfinishedGivesZeroAndNoLog) {
    // A final row is present, so the zero comes from its status and not from an empty table.
    insert(files::jobs::new_id(), "committed", kNull, kNull, kNull);
    LogCapture log;
    auto found = files::recover_unfinished(store.pool(), store.jobs());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, 0u);
    EXPECT_EQ(log.size(), 0u);
}
