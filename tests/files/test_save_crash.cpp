// A save killed at each of its moments, then the start-up recovery: the
// target is always whole (old or new), nothing of the save is left beside
// it or in the jobs folder, and no version of the history is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "big_pdf.h"
#include "files/jobs.h"
#include "files/recovery.h"
#include "save_fixture.h"

extern char** environ;

namespace fs = std::filesystem;
using save_testing::Bytes;
using save_testing::digest;
using save_testing::file_digest;
using testing_support::ScopedEnv;

namespace {

enum class Target { Old, New, Absent };

struct KillPoint {
    const char* point;
    const char* status_after;  // the row after the recovery
    const char* interrupted;   // the status named in its error; nullptr for a committed row
    Target existing;           // what an existing target holds after the recovery
    bool backup;               // a version of the existing target was made
    Target fresh;              // what a new target holds after the recovery
};

const KillPoint kPoints[] = {
    {"job_created", "failed", "running", Target::Old, false, Target::Absent},
    {"out_partial", "failed", "running", Target::Old, false, Target::Absent},
    {"validating", "failed", "validating", Target::Old, false, Target::Absent},
    {"pdfium", "failed", "validating", Target::Old, false, Target::Absent},
    {"backed_up", "failed", "validating", Target::Old, true, Target::Absent},
    {"temp_partial", "failed", "validating", Target::Old, true, Target::Absent},
    {"replacing", "failed", "replacing", Target::Old, true, Target::New},
    {"renamed", "failed", "replacing", Target::New, true, Target::New},
    {"committed", "committed", nullptr, Target::New, true, Target::New},
};

void PrintTo(const KillPoint& p, std::ostream* os) {
    *os << p.point;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the child and answers how it ended.
int run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class SaveCrash : public ::testing::TestWithParam<KillPoint>, public save_testing::SaveFixture {
  protected:
    // The new document: the "mid-" points fire after its first MiB.
    const Bytes body = save_fixtures::big_pdf(3 << 20, 7);
    const fs::path body_file = store.root() / "body.pdf";

    // Kills a save of `body` over `target` at the point, then recovers.
    void crash_and_recover(const fs::path& target) {
        int status = run_child(
            {SW_CRASH_CHILD, store.root().string(), target.string(), body_file.string(), GetParam().point});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
        auto recovered = files::recover_unfinished(store.pool(), store.jobs());
        ASSERT_TRUE(recovered.ok()) << recovered.error().to_string();
        EXPECT_EQ(*recovered, GetParam().interrupted ? 1u : 0u);
    }

    void expect_target(const fs::path& target, Target want, const std::string& old_digest) {
        switch (want) {
            case Target::Absent:
                EXPECT_FALSE(fs::exists(target));
                break;
            case Target::Old:
                EXPECT_EQ(file_digest(target), old_digest);
                break;
            case Target::New:
                EXPECT_EQ(file_digest(target), digest(body));
                break;
        }
    }

    void expect_row() {
        const KillPoint& p = GetParam();
        std::string want = std::string(p.status_after) + " ";
        if (p.interrupted) want += std::string("中断されたジョブ（") + p.interrupted + "）を回収しました";
        EXPECT_EQ(last_job(), want);
    }

    // Nothing beside the target; in the jobs folder at most the folder of
    // a committed job, which the 24-hour sweep removes.
    void expect_no_leftovers() {
        EXPECT_EQ(save_testing::temp_files(docs), std::vector<std::string>{});
        auto left = save_testing::entries(store.jobs());
        if (GetParam().interrupted) {
            EXPECT_EQ(left, std::vector<std::string>{});
        } else {
            EXPECT_FALSE(left.empty());
            for (const auto& name : left)
                EXPECT_EQ(store.text("SELECT status FROM jobs WHERE id = ?1", {name}), "committed");
        }
    }
};

}  // namespace

TEST_P(SaveCrash, LeavesTheFileWholeAndTheHistoryComplete) {
    ScopedEnv keep("SORRELWICK_HISTORY_KEEP", std::string("2"));
    write_bytes(body_file, body);
    const KillPoint& p = GetParam();

    {
        SCOPED_TRACE("existing target with a full history");
        const fs::path target = docs / "existing.pdf";
        for (std::uint64_t seed : {1, 2, 3}) saved(target, save_fixtures::big_pdf(4096, seed));
        const auto earlier = versions(target);
        ASSERT_EQ(earlier.size(), 2u);
        const std::string old_digest = file_digest(target);

        crash_and_recover(target);

        expect_target(target, p.existing, old_digest);
        expect_row();
        expect_no_leftovers();
        const auto listed = versions(target);
        ASSERT_EQ(listed.size(), earlier.size() + (p.backup ? 1 : 0));
        for (const auto& v : listed) EXPECT_EQ(file_digest(v.version_path), v.sha256) << v.version_path;
        // The earlier versions are the oldest ones listed.
        for (std::size_t i = 1; i <= earlier.size(); ++i)
            EXPECT_EQ(listed[listed.size() - i].id, earlier[earlier.size() - i].id);
        if (p.backup) {
            EXPECT_EQ(listed[0].sha256, old_digest);
        }
    }
    {
        SCOPED_TRACE("new target");
        const fs::path target = docs / "new.pdf";
        crash_and_recover(target);
        expect_target(target, p.fresh, "");
        expect_row();
        expect_no_leftovers();
        EXPECT_TRUE(versions(target).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, SaveCrash, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             return std::string(info.param.point);
                         });
