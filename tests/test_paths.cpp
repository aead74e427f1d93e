/*
 * Checks how the application's folders are found and created. data_root picks the base folder from
 * the environment, AppPaths::under derives the fixed paths below a root without touching the disk,
 * and ensure then creates the folders. Tests that write do so in a TempDir, and the environment is
 * changed only through ScopedEnv.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(SetupPaths, DataRootFollowsXdgThenHome) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<fs::path> expected;
    };
    // XDG_DATA_HOME counts only when it is an absolute path; relative, empty or unset, it gives
    // way to HOME plus .local/share. With HOME unset or empty as well, the result is an error.
    const Case cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data/com.sorrelwick.desktop")},
        {"relative/data", "/home/u", fs::path("/home/u/.local/share/com.sorrelwick.desktop")},
        {"", "/home/u", fs::path("/home/u/.local/share/com.sorrelwick.desktop")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share/com.sorrelwick.desktop")},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both variables are put back at the end of each round, so no case sees the values of the
        // one before.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        auto root = paths::data_root();
        ASSERT_EQ(root.ok(), c.expected.has_value()) << c.xdg.value_or("-") << " " << c.home.value_or("-");
        if (c.expected) {
            EXPECT_EQ(*root, *c.expected);
        }
    }
}

TEST(SetupPaths, UnderJoinsTheFixedNames) {
    auto p = paths::AppPaths::under("/d/com.sorrelwick.desktop");
    EXPECT_EQ(p.root, fs::path("/d/com.sorrelwick.desktop"));
    EXPECT_EQ(p.db, fs::path("/d/com.sorrelwick.desktop/sorrelwick.db"));
    EXPECT_EQ(p.history, fs::path("/d/com.sorrelwick.desktop/history"));
    EXPECT_EQ(p.jobs, fs::path("/d/com.sorrelwick.desktop/jobs"));
    // Joining names must not create anything.
    EXPECT_FALSE(fs::exists("/d"));
}

TEST(SetupPaths, EnsureMakesBothFoldersWithTheirParents) {
    TempDir dir;
    auto p = paths::AppPaths::under(dir / "a" / "b" / "root");
    ASSERT_TRUE(p.ensure().ok());
    EXPECT_TRUE(fs::is_directory(p.history));
    EXPECT_TRUE(fs::is_directory(p.jobs));
    EXPECT_TRUE(p.ensure().ok());  // again: existing folders are fine

    // A link to a folder counts as the folder.
    fs::create_directory(dir / "real-jobs");
    auto q = paths::AppPaths::under(dir / "linked");
    fs::create_directory(q.root);
    // jobs is now a link, so ensure has to follow it instead of failing because the name is taken.
    fs::create_directory_symlink(dir / "real-jobs", q.jobs);
    EXPECT_TRUE(q.ensure().ok());
}

TEST(SetupPaths, EnsureStopsAtTheFirstFailure) {
    TempDir dir;
    auto p = paths::AppPaths::under(dir / "root");
    fs::create_directory(p.root);
    // A regular file takes the place of the history folder. ensure makes history before jobs, so
    // it fails with EEXIST and jobs is never created.
    testing_support::write_file(p.history, "not a folder");
    auto made = p.ensure();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().get_if<AppError::Io>()->errnum, EEXIST);
    EXPECT_FALSE(fs::exists(p.jobs));

    testing_support::write_file(dir / "file", "x");
    auto under_file = paths::AppPaths::under(dir / "file" / "root").ensure();
    ASSERT_FALSE(under_file.ok());
    // The text names the history folder, the first one ensure tries, and not the parent that is
    // really a file.
    EXPECT_EQ(under_file.error().get_if<AppError::Io>()->description,
              "mkdir " + (dir / "file" / "root" / "history").string() + ": Not a directory (errno 20)");
}
