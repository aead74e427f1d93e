/*
 * Real files in a temporary folder are measured here by snapshots, which carry the path, name,
 * stamp and flags, and by stamps alone, which hold size and time. The JSON tests write a snapshot
 * out and read a stamp back in, refusing numbers outside their 64-bit ranges. The digest tests
 * compare hashing a file with hashing the same bytes in memory. The key tests build on the
 * digests, since a file's key is the start of a SHA-256 in hex.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json_strict.h"
#include "files/snapshot.h"
#include "support/temp_dir.h"

namespace fs = files::snapshot;
using testing_support::write_file;

namespace {

// Leaves the access time alone through UTIME_OMIT. Nanoseconds count forward from the second, so a
// moment before 1970 is a negative second plus a positive part. The assertion leaves only this
// helper; the calling test goes on.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Snapshot : public ::testing::Test {
  protected:
    testing_support::TempDir dir_;
};

// The flag follows the mode bits, not what this process may do: 0464 denies writing to the owner,
// yet the group's bit makes it not read-only. Mode 0000 counts as read-only and still gives a
// snapshot, though its contents cannot be read.
TEST_F(Snapshot, ReadOnlyMeansNoWriteBitAtAll) {
    const std::pair<std::filesystem::perms, bool> cases[] = {
        {std::filesystem::perms(0444), true},  {std::filesystem::perms(0555), true},
        {std::filesystem::perms(0200), false}, {std::filesystem::perms(0644), false},
        {std::filesystem::perms(0464), false}, {std::filesystem::perms(0000), true},
    };
    auto file = dir_ / "a.pdf";
    write_file(file, "12345");
    for (auto [mode, read_only] : cases) {
        // Replaces the whole mode, so no bit of the previous case remains.
        std::filesystem::permissions(file, mode);
        auto snap = fs::snapshot(file);
        ASSERT_TRUE(snap);
        EXPECT_EQ(snap->readOnly, read_only) << std::oct << static_cast<int>(mode);
        EXPECT_FALSE(snap->cloudOnly);
    }
}

// Times before 1970 come out as 0, not as negative numbers: second -1 plus 999,000,000 ns is one
// millisecond before the epoch and still gives 0.
TEST_F(Snapshot, ModificationTimeInMilliseconds) {
    struct Case {
        std::int64_t seconds;
        long nanoseconds;
        std::int64_t ms;
    } cases[] = {
        {1'700'000'000, 999'999'999, 1'700'000'000'999},  // truncated, never rounded up
        {1'700'000'000, 1'000'000, 1'700'000'000'001},
        {1'700'000'000, 999'999, 1'700'000'000'000},
        {0, 5'000'000, 5},
        {-86'400, 0, 0},       // 1969
        {-1, 999'000'000, 0},  // the last second of 1969
    };
    auto file = dir_ / "a.pdf";
    write_file(file, "12345");
    for (const auto& c : cases) {
        // Must follow the write above, which sets the modification time itself.
        set_mtime(file, c.seconds, c.nanoseconds);
        auto stamp = fs::stamp_of(file);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->modifiedMs, c.ms) << c.seconds << "." << c.nanoseconds;
        EXPECT_EQ(stamp->size, 5u);
    }
}

// The shown path keeps the caller's spelling, trailing slash and dots included; only bytes that
// are not UTF-8 become U+FFFD. The name skips a trailing slash or "." but is empty for the root
// and for a path ending in "..".
TEST_F(Snapshot, NamesAndDisplayForms) {
    // A real folder, so that the forms with "/", "/." and "/.." behind it all lead somewhere and
    // the snapshot succeeds.
    std::filesystem::create_directory(dir_ / "b.pdf");
    write_file(dir_ / "\xff.pdf", "x");
    const std::string base = dir_.path().string();
    struct Case {
        std::string path;
        std::string shown;
        std::string name;
    } cases[] = {
        {"/", "/", ""},
        {base + "/b.pdf/", base + "/b.pdf/", "b.pdf"},
        {base + "/b.pdf/.", base + "/b.pdf/.", "b.pdf"},
        {base + "/b.pdf/..", base + "/b.pdf/..", ""},
        {base + "/\xff.pdf", base + "/\xEF\xBF\xBD.pdf", "\xEF\xBF\xBD.pdf"},
    };
    for (const auto& c : cases) {
        auto snap = fs::snapshot(c.path);
        ASSERT_TRUE(snap) << c.path;
        EXPECT_EQ(snap->path, c.shown);
        EXPECT_EQ(snap->name, c.name) << c.path;
    }
}

TEST_F(Snapshot, AMissingFileIsNotFoundForSnapshotsAndIoForStamps) {
    auto path = (dir_ / "gone.pdf").string();
    auto snap = fs::snapshot(path);
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error().code(), "not_found");
    EXPECT_EQ(snap.error().message_key(), "native.error.notFound");
    EXPECT_EQ(snap.error().to_string(), "見つかりません: " + path);

    // The same missing path gives a different code here, so a caller that handles a vanished file
    // must not expect "not_found" from a stamp.
    auto stamp = fs::stamp_of(path);
    ASSERT_FALSE(stamp);
    EXPECT_EQ(stamp.error().code(), "io");
    EXPECT_TRUE(stamp.error().is<AppError::Io>());

    // Through a file where a folder is expected: still "gone" for a snapshot.
    write_file(dir_ / "file", "x");
    // The system reports this as "not a directory" rather than "no such file"; the snapshot gives
    // both the same code.
    auto under_file = fs::snapshot(dir_ / "file" / "a.pdf");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().code(), "not_found");
}

// The size shows which file was measured: 7 is the target's length, while the link's own size
// would be the length of the path it holds.
TEST_F(Snapshot, StampsFollowLinks) {
    write_file(dir_ / "target.pdf", "1234567");
    std::filesystem::create_symlink(dir_ / "target.pdf", dir_ / "link.pdf");
    auto through_link = fs::stamp_of(dir_ / "link.pdf");
    auto direct = fs::stamp_of(dir_ / "target.pdf");
    ASSERT_TRUE(through_link);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*through_link, *direct);
    EXPECT_EQ(through_link->size, 7u);
}

// Compares the dumped text, so a change in member order fails even though the JSON would mean the
// same. A negative time is written unchanged; the floor at 0 belongs to reading a file's time.
TEST_F(Snapshot, JsonFormKeepsTheMemberOrder) {
    fs::FileSnapshot snap{"/d/a.pdf", "a.pdf", {42, -3}, true, false};
    EXPECT_EQ(fs::to_json(snap).dump(),
              R"({"path":"/d/a.pdf","name":"a.pdf","stamp":{"size":42,"modifiedMs":-3},"readOnly":true,)"
              R"("cloudOnly":false})");
}

// The list form is size first, then milliseconds. Unknown members are ignored, but repeated,
// missing or fractional ones are refused. The extremes are exact: size reaches 2^64-1 and the time
// 2^63-1, and one more than the latter is an error rather than a wrapped negative number.
TEST(SnapshotStampReader, ObjectOrPair) {
    struct Case {
        std::string json;
        std::optional<fs::FileStamp> stamp;
        // Only a part of the message, searched for within the whole text; empty when a stamp is
        // expected.
        std::string error;
    } cases[] = {
        {R"({"size":10,"modifiedMs":1700000000123})", fs::FileStamp{10, 1700000000123}, ""},
        {R"({"modifiedMs":-5,"size":0})", fs::FileStamp{0, -5}, ""},
        {R"([10,1700000000123])", fs::FileStamp{10, 1700000000123}, ""},
        {R"({"size":10,"modifiedMs":1,"name":"x"})", fs::FileStamp{10, 1}, ""},
        {R"({"size":18446744073709551615,"modifiedMs":9223372036854775807})",
         fs::FileStamp{18446744073709551615u, 9223372036854775807}, ""},
        {R"({"size":10})", std::nullopt, "missing member `modifiedMs`"},
        {R"({"modifiedMs":1})", std::nullopt, "missing member `size`"},
        {R"({"size":10,"size":11,"modifiedMs":1})", std::nullopt, "duplicate member `size`"},
        {R"({"size":-1,"modifiedMs":1})", std::nullopt, "member `size`: expected an unsigned 64-bit integer"},
        {R"({"size":1.5,"modifiedMs":1})", std::nullopt,
         "member `size`: expected an unsigned 64-bit integer"},
        {R"({"size":1,"modifiedMs":1.5})", std::nullopt,
         "member `modifiedMs`: expected a signed 64-bit integer"},
        {R"({"size":1,"modifiedMs":9223372036854775808})", std::nullopt,
         "member `modifiedMs`: expected a signed 64-bit integer"},
        {R"([-1,1])", std::nullopt, "member `size`: expected an unsigned 64-bit integer"},
        {R"([1,2,3])", std::nullopt, "expected an object or a list of two integers"},
        {R"("10")", std::nullopt, "expected an object or a list of two integers"},
    };
    for (const auto& c : cases) {
        auto parsed = base::json::parse_strict(c.json);
        // Parser and reader errors end up in one result, so a case passes whichever of the two
        // refuses the text.
        Result<fs::FileStamp> stamp =
            parsed ? fs::stamp_from_json(*parsed) : Result<fs::FileStamp>(parsed.error());
        if (c.stamp) {
            ASSERT_TRUE(stamp) << c.json << ": " << stamp.error().to_string();
            EXPECT_EQ(*stamp, *c.stamp) << c.json;
        } else {
            ASSERT_FALSE(stamp) << c.json;
            EXPECT_NE(stamp.error().to_string().find(c.error), std::string::npos)
                << c.json << ": " << stamp.error().to_string();
        }
    }
}

TEST(SnapshotDigest, Sha256OfBytesAndFiles) {
    EXPECT_EQ(fs::sha256_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fs::sha256_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The explicit length is needed because the text starts with a zero byte, where a plain C
    // string would end.
    EXPECT_EQ(fs::hex(std::string("\x00\x7f\xff", 3)), "007fff");

    testing_support::TempDir dir;
    write_file(dir / "abc", "abc");
    auto small = fs::sha256_file(dir / "abc");
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, fs::sha256_bytes("abc"));

    // Across several chunks, with a partial one at the end.
    std::string big(2 * 1048576 + 12345, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two, so chunks swapped
    // or read twice would change the digest.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    write_file(dir / "big", big);
    auto large = fs::sha256_file(dir / "big");
    ASSERT_TRUE(large);
    EXPECT_EQ(*large, fs::sha256_bytes(big));

    // One path does not exist and the other is a folder, which has no bytes to read; both must be
    // errors, not the digest of an empty file.
    for (const auto& bad : {dir / "missing", dir.path()}) {
        auto failed = fs::sha256_file(bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().code(), "io");
    }
}

TEST(SnapshotFileKey, CanonicalPathWithoutCaseFolding) {
    // Stored histories depend on these: the digits must never change.
    EXPECT_EQ(fs::file_key("/nonexistent/sorrelwick/Report.pdf"), "2f06a6f1e23a6447");
    EXPECT_EQ(fs::file_key("/nonexistent/sorrelwick/report.pdf"), "bd6c311cece9acd1");
    EXPECT_EQ(fs::file_key("/nonexistent/\xff.pdf"), "dd94c021f1b7e805");

    testing_support::TempDir dir;
    write_file(dir / "a.pdf", "x");
    write_file(dir / "A.pdf", "x");
    // The folder has to exist for "x/.." to be resolved on disk further down.
    std::filesystem::create_directory(dir / "x");
    std::filesystem::create_symlink(dir / "a.pdf", dir / "link.pdf");
    auto key = fs::file_key(dir / "a.pdf");
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fs::file_key(dir / "link.pdf"), key);
    EXPECT_EQ(fs::file_key(dir / "x" / ".." / "a.pdf"), key);
    EXPECT_EQ(fs::file_key(dir / "." / "a.pdf"), key);
    // Two files that differ only in case need two keys, which presumes a temporary folder on a
    // case-sensitive file system.
    EXPECT_NE(fs::file_key(dir / "A.pdf"), key);

    // A missing file is keyed from the text as given, dot-dots and all.
    auto missing = dir / "x" / ".." / "gone.pdf";
    // The key is the first 16 hex digits, or 8 bytes, of the path's SHA-256. Without resolving,
    // another spelling of the same missing file gets another key.
    EXPECT_EQ(fs::file_key(missing), fs::sha256_bytes(missing.string()).substr(0, 16));
}

}  // namespace
