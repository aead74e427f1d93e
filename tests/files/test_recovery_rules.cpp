// What the start-up recovery counts as its own, decided from the row's texts
// alone before anything on disk is touched.
#include <gtest/gtest.h>

#include "files/jobs.h"
#include "files/recovery.h"

namespace {
// Runs the checks that decide whether a path in a job row belongs to a save, and the check on job
// ids. The path checks get texts for folders that need not exist, so the answers rest on spelling
// alone. A work path must name "pending" or a job id directly under the jobs folder, and a
// temporary file must carry its prefix beside the target. This id serves as the well-formed
// example.
const std::string kId = "0b5e7c1a-3f7d-4c2a-9e1b-2d4f6a8c0e12";
}

TEST(RecoveryGuards, WorkPathOnlyInsideJobs) {
    const std::filesystem::path jobs = "/data/com.sorrelwick.desktop/jobs";
    struct Case {
        std::string work;
        bool ours;
    };
    // A doubled slash is accepted because it adds no path component. Dot parts, a trailing slash
    // and deeper paths are refused, even where they would resolve to a folder of a save.
    const Case cases[] = {
        {jobs / "pending", true},
        {jobs / kId, true},
        {"/data/com.sorrelwick.desktop/jobs//" + kId, true},
        {jobs / "0B5E7C1A-3F7D-4C2A-9E1B-2D4F6A8C0E12", false},  // upper case is not an id of ours
        {jobs / (kId + "x"), false},
        {jobs / "pending" / "x", false},
        {jobs / "pending/", false},
        {jobs.string(), false},
        {jobs / ".." / "pending", false},
        {jobs / kId / "..", false},
        {"/data/com.sorrelwick.desktop/jobs/./pending", false},
        {"/home/user", false},
        {"/", false},
        {"", false},
        {"jobs/pending", false},
        {"/elsewhere/jobs/" + kId, false},
    };
    for (const auto& c : cases) EXPECT_EQ(files::recovery::is_own_work_path(c.work, jobs), c.ours) << c.work;
    // A data root spelled with a dot component still owns its own folders.
    const std::filesystem::path dotted = "/home/u/./data/com.sorrelwick.desktop/jobs";
    // The root's own dot part is matched as it is spelled; only what follows the root must be
    // plain.
    EXPECT_TRUE(files::recovery::is_own_work_path(dotted / kId, dotted));
    EXPECT_FALSE(files::recovery::is_own_work_path(dotted / ".." / kId, dotted));
}

TEST(RecoveryGuards, TemporaryFileOnlyBesideTheTarget) {
    struct Case {
        std::string temp;
        std::string target;
        bool ours;
    };
    // The prefix alone is enough, without id or name after it. Both paths must be absolute and
    // their folders spelled alike, including case.
    const Case cases[] = {
        {"/d/Docs/~$sw-0b5e7c1a-a.pdf", "/d/Docs/a.pdf", true},
        {"/d/Docs/~$sw-", "/d/Docs/a.pdf", true},
        {"/d/Other/~$sw-0b5e7c1a-a.pdf", "/d/Docs/a.pdf", false},
        {"/d/Docs/sub/~$sw-0b5e7c1a-a.pdf", "/d/Docs/a.pdf", false},
        {"/d/Docs/notes.txt", "/d/Docs/a.pdf", false},
        {"/d/Docs/~sw-x.pdf", "/d/Docs/a.pdf", false},
        {"/d/Docs/~$sw-a.pdf", "/d/Docs/~$sw-a.pdf", false},  // never the target itself
        {"~$sw-x.pdf", "a.pdf", false},
        {"/d/Docs/~$sw-x/", "/d/Docs/a.pdf", false},
        {"/d/docs/~$sw-x-a.pdf", "/d/Docs/a.pdf", false},  // another folder on this system
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::recovery::is_own_temp_file(c.temp, c.target), c.ours) << c.temp << " / " << c.target;
}

TEST(JobsIds, NewIdsAreLowerCaseVersionFourUuids) {
    auto a = files::jobs::new_id();
    auto b = files::jobs::new_id();
    EXPECT_TRUE(files::jobs::is_job_id(a)) << a;
    EXPECT_NE(a, b);
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the
    // UUID version.
    EXPECT_EQ(a[14], '4');
    // The third text has the right length, 36, but no dashes; the last one ends in g, which is no
    // hex digit.
    for (std::string bad :
         {"", "pending", "0b5e7c1a3f7d4c2a9e1b2d4f6a8c0e12xxxx", "0b5e7c1a-3f7d-4c2a-9e1b-2d4f6a8c0e1g"})
        EXPECT_FALSE(files::jobs::is_job_id(bad)) << bad;
}
