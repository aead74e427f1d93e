// The journal's statements on a real database.
#include <gtest/gtest.h>

#include "files/jobs.h"
#include "store_fixture.h"

namespace jobs = files::jobs;
using files_testing::Store;

// Drives the journal's functions against a real store and reads the rows back with plain SQL, so
// the checks do not rest on the code they test. One job goes from creation through its work files
// to committed and then failed, and the list of unfinished jobs is read on the way. Errors are
// forced with a repeated id and a trigger.
TEST(JobsJournal, RowFollowsTheSaveThroughItsStates) {
    Store store;
    std::string id = jobs::new_id();
    ASSERT_TRUE(jobs::create(store.pool(), id, "/d/a.pdf", (store.jobs() / "pending").string()).ok());
    // The column name is pasted into the SQL, so pass literals only. Each call queries afresh and
    // shows NULL as "<null>".
    auto row = [&](const std::string& column) {
        return store.text("SELECT " + column + " FROM jobs WHERE id = ?1", {id});
    };
    EXPECT_EQ(row("kind"), "save");
    EXPECT_EQ(row("status"), "running");
    EXPECT_EQ(row("work_path"), (store.jobs() / "pending").string());
    EXPECT_EQ(row("detail"), "<null>");

    ASSERT_TRUE(
        jobs::record_work_files(store.pool(), id, (store.jobs() / id).string(), "/d/~$sw-x-a.pdf").ok());
    EXPECT_EQ(row("work_path"), (store.jobs() / id).string());
    EXPECT_EQ(row("detail"), "/d/~$sw-x-a.pdf");

    auto pending = jobs::unfinished(store.pool());
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ((*pending)[0].id, id);
    EXPECT_EQ((*pending)[0].target_path, "/d/a.pdf");

    // The time is set far back because two updates within one millisecond could otherwise carry
    // the same stamp and hide a missing refresh.
    store.sql("UPDATE jobs SET updated_at = '2000-01-01T00:00:00.000Z' WHERE id = ?1", {id});
    ASSERT_TRUE(jobs::set_status(store.pool(), id, jobs::kCommitted).ok());
    EXPECT_EQ(row("status"), "committed");
    EXPECT_NE(row("updated_at"), "2000-01-01T00:00:00.000Z");
    EXPECT_TRUE(jobs::unfinished(store.pool())->empty());

    // fail() is accepted even after a commit, and sets the status and the error text together.
    ASSERT_TRUE(jobs::fail(store.pool(), id, "ファイル操作エラー: x").ok());
    EXPECT_EQ(row("status"), "failed");
    EXPECT_EQ(row("error"), "ファイル操作エラー: x");
    // An update that matches no row is no error.
    EXPECT_TRUE(jobs::set_status(store.pool(), "missing", jobs::kFailed).ok());
}

TEST(JobsJournal, FailingStatementIsADatabaseError) {
    Store store;
    std::string id = jobs::new_id();
    ASSERT_TRUE(jobs::create(store.pool(), id, "/d/a.pdf", "/j/pending").ok());
    // The id is already taken, so the second insert must fail.
    auto again = jobs::create(store.pool(), id, "/d/a.pdf", "/j/pending");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), "database");
    // The trigger aborts updates of jobs, so fail() meets a real statement error.
    store.sql("CREATE TRIGGER t BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT,'x'); END");
    auto failed = jobs::fail(store.pool(), id, "e");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), "database");
}
