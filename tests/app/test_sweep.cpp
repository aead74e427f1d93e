/*
 * Checks the sweep that clears out-of-date entries from one folder, along with its single-entry
 * remover, the temporary-folder lookup and the history clean-up. A typical test fills a TempDir,
 * sets each entry's time with age(), then sweeps with the options from at_now() so both sides
 * share the fixed kNow. It compares the returned count as well as what is left on disk, since
 * either could be wrong alone. Ageing has to come after the last write into a folder, because
 * adding a child renews the folder's own modification time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/sweep.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using app::sweep::owns_temp_name;
using app::sweep::sweep_stale;
using app::sweep::SweepOptions;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Nanoseconds in an hour, 3.6e12, which does not fit in 32 bits; hence the LL factors.
constexpr std::int64_t kHour = 3'600LL * 1'000'000'000LL;
constexpr std::int64_t kDay = 24 * kHour;

// A fixed clock, so ages hold to the nanosecond.
const std::timespec kNow{1'900'000'000, 500'000'000};

// Turns an age into a timestamp by folding kNow into a single nanosecond count, subtracting, and
// splitting again, so a borrow from the seconds needs no extra step. For kDay + 1 the result is
// 1'899'913'600 s and 499'999'999 ns. A negative age lands after kNow. The total is about 1.9e18,
// well inside the signed 64-bit range.
std::timespec ago(std::int64_t ns) {
    std::int64_t total = static_cast<std::int64_t>(kNow.tv_sec) * 1'000'000'000LL + kNow.tv_nsec - ns;
    return {static_cast<time_t>(total / 1'000'000'000LL), static_cast<long>(total % 1'000'000'000LL)};
}

// Sets the entry's own time (a link's, not its target's).
void age(const fs::path& path, std::int64_t ns) {
    // Access and modification time get the same value, in that order.
    std::timespec times[2] = {ago(ns), ago(ns)};
    // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sets nothing but the clock, so the owner check and the remover keep their defaults unless a test
// changes them afterwards. An entry that was never aged carries the real time, which has no fixed
// relation to kNow, so a test using these options must age the entries whose fate it checks.
SweepOptions at_now() {
    SweepOptions options;
    options.now = kNow;
    return options;
}

// Name filter that accepts everything, leaving age, owner or the remover to decide.
bool all_names(std::string_view) {
    return true;
}

enum class Kind { File, Folder };

struct Case {
    const char* name;
    Kind kind;
    std::int64_t age_ns;  // negative: in the future
    bool removed;
};

}  // namespace

// Pins the limit to the nanosecond: an entry aged exactly kDay stays and one aged kDay + 1 goes. A
// time in the future gives a negative age and must count as young, not wrap round to something
// huge.
TEST(StaleSweep, RemovesWhatIsStrictlyOlderThanOneDay) {
    const Case cases[] = {
        {"old-25h", Kind::File, 25 * kHour, true},
        {"young-23h", Kind::File, 23 * kHour, false},
        {"exactly-one-day", Kind::File, kDay, false},
        {"one-day-and-1ns", Kind::File, kDay + 1, true},
        {"future", Kind::File, -kHour, false},
        {"old-folder", Kind::Folder, 25 * kHour, true},
        {"young-folder", Kind::Folder, 23 * kHour, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        if (c.kind == Kind::Folder) {
            fs::create_directories(path / "sub");
            write_file(path / "sub" / "inner.bin", "x");
            write_file(path / "new-file", "x");  // new inside; only the folder's own time counts
        } else {
            write_file(path, "x");
        }
        // Done last, because creating "sub" and "new-file" has just renewed the folder's
        // modification time.
        age(path, c.age_ns);
    }
    // Comes to 3 for this table. A removed folder counts once, however much was inside it.
    std::uint64_t expected = 0;
    for (const auto& c : cases) expected += c.removed ? 1 : 0;

    EXPECT_EQ(sweep_stale(dir.path(), all_names, at_now()), expected);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / c.name)), c.removed) << c.name;
}

// Every entry is 25 hours old, so the name alone decides. The match is on raw bytes: it is
// case-sensitive, and a name that is not valid UTF-8 still counts as ours when its prefix fits.
TEST(StaleSweep, TemporaryDirectoryOnlyLosesOurOwnNames) {
    TempDir dir;
    const std::vector<std::pair<std::string, bool>> names = {
        {"com.sorrelwick.desktop-qpdf-0f8e2c6a-3b7d-4c1e-9a55-2d6f1b7e8c90.args", true},
        {"com.sorrelwick.desktop-xdw-d", true},
        {"com.sorrelwick.desktop-qpdf-\xff\xfe-bad-utf8", true},
        {"com.sorrelwick.desktop-pdf-x", false},
        {"Com.sorrelwick.desktop-qpdf-y", false},
        {"com.sorrelwick.desktop-qpdf", false},  // the prefix needs its hyphen
        {"other-program.tmp", false},
    };
    for (const auto& [name, _] : names) {
        write_file(dir / name, "x");
        age(dir / name, 25 * kHour);
    }
    EXPECT_EQ(sweep_stale(dir.path(), owns_temp_name, at_now()), 3u);
    for (const auto& [name, removed] : names) EXPECT_EQ(!fs::exists(dir / name), removed) << name;
}

// A link is an entry like any other: its own age decides, and removing it must not touch the
// target. The target sits in a second TempDir, outside the swept folder, so damage there can only
// come from following a link.
TEST(StaleSweep, UnlinksALinkAndLeavesWhatItPointsTo) {
    TempDir dir;
    TempDir elsewhere;
    write_file(elsewhere / "keep.txt", "precious");
    fs::create_directory_symlink(elsewhere.path(), dir / "com.sorrelwick.desktop-qpdf-link");
    age(dir / "com.sorrelwick.desktop-qpdf-link", 25 * kHour);

    // A stale folder whose insides link out: the walk must not follow them.
    fs::create_directories(dir / "job" / "nested");
    fs::create_directory_symlink(elsewhere.path(), dir / "job" / "nested" / "out");
    fs::create_symlink(elsewhere / "keep.txt", dir / "job" / "file-link");
    // Has to follow the creation of "nested" and "file-link", which renewed the time of "job".
    age(dir / "job", 25 * kHour);

    // One for the top-level link and one for "job"; the links inside "job" are not counted
    // separately.
    EXPECT_EQ(sweep_stale(dir.path(), all_names, at_now()), 2u);
    // symlink_status looks at the link itself. A plain exists() follows it, and would also report
    // false for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "com.sorrelwick.desktop-qpdf-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "job")));
    EXPECT_EQ(testing_support::read_file(elsewhere / "keep.txt"), "precious");
}

// The remover itself, given a link where it was told of a folder or a file
// (an entry swapped between the sweep's look and the removal): the link may
// go, never what it leads to.
TEST(StaleSweep, TheRemoverNeverFollowsALink) {
    struct LinkCase {
        const char* what;
        bool to_folder;
        bool is_dir;  // what the sweep saw before the swap
        bool link_gone;
    };
    // The outcome depends on is_dir alone. Told of a folder, the remover must fail on a link and
    // leave it in place; told of a file, it unlinks the link whichever kind of target it has.
    const LinkCase cases[] = {
        {"a link to a folder, seen as a folder", true, true, false},
        {"a link to a folder, seen as a file", true, false, true},
        {"a link to a file, seen as a folder", false, true, false},
        {"a link to a file, seen as a file", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir elsewhere;
        fs::create_directories(elsewhere / "inner");
        write_file(elsewhere / "keep.txt", "precious");
        write_file(elsewhere / "inner" / "deep.txt", "precious");
        if (c.to_folder)
            fs::create_directory_symlink(elsewhere.path(), dir / "swapped");
        else
            fs::create_symlink(elsewhere / "keep.txt", dir / "swapped");
        // The remover takes an open folder plus a bare name, so the entry is looked up inside this
        // very folder even if its path is changed meanwhile. O_DIRECTORY makes the open fail on
        // anything but a folder.
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The return value has to agree with the disk, which is looked at separately below.
        EXPECT_EQ(app::sweep::remove_entry(fd, "swapped", c.is_dir), c.link_gone);
        ::close(fd);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / "swapped")), !c.link_gone);
        EXPECT_EQ(testing_support::read_file(elsewhere / "keep.txt"), "precious");
        EXPECT_EQ(testing_support::read_file(elsewhere / "inner" / "deep.txt"), "precious");
    }
}

// Neither a missing path nor a plain file in the folder's place is an error to the caller; the
// sweep just reports 0. The file itself is not treated as an entry to remove.
TEST(StaleSweep, AFolderThatCannotBeListedCountsNothing) {
    TempDir dir;
    write_file(dir / "a-file", "x");
    EXPECT_EQ(sweep_stale(dir / "missing", all_names), 0u);
    EXPECT_EQ(sweep_stale(dir / "a-file", all_names), 0u);
}

TEST(StaleSweep, AnEntryThatCannotBeRemovedIsNotCountedAndTheSweepGoesOn) {
    TempDir dir;
    for (const char* name : {"a", "stuck", "c"}) {
        write_file(dir / name, "x");
        age(dir / name, 25 * kHour);
    }
    SweepOptions options = at_now();
    // Replaces the remover for this sweep: it refuses one name and hands the others to the real
    // one. The order of a folder listing is not fixed, so both "a" and "c" are checked for having
    // gone.
    options.remove = [](int fd, const std::string& name, bool is_dir) {
        if (name == "stuck") return false;
        return app::sweep::remove_entry(fd, name, is_dir);
    };
    EXPECT_EQ(sweep_stale(dir.path(), all_names, options), 2u);
    EXPECT_TRUE(fs::exists(dir / "stuck"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "c"));
}

// Without root no file can be given away, but the system's own folder holds
// another user's old entries: a remover that only records stands in, so
// nothing there is touched.
TEST(StaleSweep, AnotherUsersEntriesAreNotEvenOffered) {
    if (::geteuid() == 0) GTEST_SKIP() << "root owns the system's folder; the next test gives a file away";
    std::vector<std::string> offered;
    // The clock is left unset here, since the entries in the system's folder carry real times.
    SweepOptions options;
    // Returning false tells the sweep that nothing was removed, so its count stays 0 while the
    // names are recorded.
    options.remove = [&offered](int, const std::string& name, bool) {
        offered.push_back(name);
        return false;
    };
    // Stale entries of root's that the sweep would take, but for their owner.
    const fs::path shared = "/usr";
    ASSERT_EQ(sweep_stale(shared, all_names, options), 0u);
    // Guards the second half: if the first pass had offered nothing, an empty list with owned_only
    // set would prove nothing about owners.
    ASSERT_FALSE(offered.empty()) << "nothing stale in " << shared;
    offered.clear();
    options.owned_only = true;
    EXPECT_EQ(sweep_stale(shared, all_names, options), 0u);
    EXPECT_EQ(offered, std::vector<std::string>{});
}

// The two files match in name pattern and age, so only the owner can make the difference. One is
// handed to id 65534 while the test runs as 0.
TEST(StaleSweep, AnotherUsersEntryInASharedFolderStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    write_file(dir / "com.sorrelwick.desktop-qpdf-theirs", "x");
    write_file(dir / "com.sorrelwick.desktop-qpdf-mine", "x");
    ASSERT_EQ(::lchown((dir / "com.sorrelwick.desktop-qpdf-theirs").c_str(), 65534, 65534), 0);
    age(dir / "com.sorrelwick.desktop-qpdf-theirs", 25 * kHour);
    age(dir / "com.sorrelwick.desktop-qpdf-mine", 25 * kHour);

    SweepOptions options = at_now();
    options.owned_only = true;
    EXPECT_EQ(sweep_stale(dir.path(), owns_temp_name, options), 1u);
    EXPECT_TRUE(fs::exists(dir / "com.sorrelwick.desktop-qpdf-theirs"));
    EXPECT_FALSE(fs::exists(dir / "com.sorrelwick.desktop-qpdf-mine"));
}

// An empty TMPDIR is treated like an absent one: both give /tmp. A set value is returned as it
// stands; the test never creates /var/tmp/x. The inner blocks end one override before the next
// begins.
TEST(StaleSweep, TemporaryDirectoryComesFromTmpdir) {
    {
        testing_support::ScopedEnv tmp("TMPDIR", std::string("/var/tmp/x"));
        EXPECT_EQ(app::sweep::temp_dir(), fs::path("/var/tmp/x"));
    }
    {
        testing_support::ScopedEnv tmp("TMPDIR", std::string(""));
        EXPECT_EQ(app::sweep::temp_dir(), fs::path("/tmp"));
    }
    testing_support::ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(app::sweep::temp_dir(), fs::path("/tmp"));
}

// Passes no options at all, so this covers the default clock that the fixed-time tests bypass.
TEST(StaleSweep, RealClockKeepsFreshEntries) {
    TempDir dir;
    write_file(dir / "fresh", "x");
    write_file(dir / "stale", "x");
    std::timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // 25 hours is 90'000 seconds, an hour past the limit, so the time the test takes to run cannot
    // matter.
    times[0].tv_sec -= 25 * 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "stale").c_str(), times, 0), 0);
    EXPECT_EQ(sweep_stale(dir.path(), all_names), 1u);
    EXPECT_TRUE(fs::exists(dir / "fresh"));
}

// A link in the place of the swept folder leads elsewhere: the sweep skips
// it, whatever is old in the folder it points to.
TEST(StaleSweep, ALinkInTheFoldersPlaceIsNotWalked) {
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    write_file(dir / "elsewhere" / "old.txt", "keep");
    age(dir / "elsewhere" / "old.txt", 3 * kDay);
    fs::create_directory_symlink(dir / "elsewhere", dir / "jobs");
    EXPECT_EQ(sweep_stale(dir / "jobs", all_names, at_now()), 0u);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "old.txt"));
    // The history clean-up has its own entry point, so it is given the same link as well.
    EXPECT_EQ(app::sweep::sweep_history_parts(dir / "jobs", at_now()), 0u);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "old.txt"));
}

// Unfinished backup copies in the history are ours and go once stale; the
// versions beside them, fresh copies and linked key folders stay.
TEST(StaleSweep, HistoryLosesOnlyStaleUnfinishedCopies) {
    // The clean-up looks one level down, in the folders under the history. A name needs something
    // between "tmp-" and ".part": "tmp-0b5e7c1a.part" goes while "tmp-.part" stays, though both
    // are two days old.
    TempDir dir;
    const fs::path history = dir / "history";
    fs::create_directories(history / "k1");
    fs::create_directories(dir / "other");
    const std::pair<fs::path, bool> files[] = {
        {history / "k1" / "tmp-0b5e7c1a.part", true},
        {history / "k1" / "20250101T000000000Z_ab.pdf", false},
        {history / "k1" / "tmp-.part", false},
        {dir / "other" / "tmp-1.part", false},
    };
    for (const auto& [path, gone] : files) {
        write_file(path, "x");
        age(path, 2 * kDay);
    }
    write_file(history / "k1" / "tmp-fresh.part", "x");
    age(history / "k1" / "tmp-fresh.part", kHour);
    // "other/tmp-1.part" is stale and has a matching name, so it would be lost if the sweep went
    // through this link. The expected count of 1 would then be 2.
    fs::create_directory_symlink(dir / "other", history / "k2");
    EXPECT_EQ(app::sweep::sweep_history_parts(history, at_now()), 1u);
    for (const auto& [path, gone] : files) EXPECT_EQ(fs::exists(path), !gone) << path;
    EXPECT_TRUE(fs::exists(history / "k1" / "tmp-fresh.part"));
}
