// Creating, renaming, moving and importing, never over an existing entry.
// CI runs as root, so the failures of other volumes, permissions and races
// come from the operations' seam over the system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/commands.h"
#include "desk/ops.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Puts the real calls back whatever a test replaced.
struct SeamGuard {
    // Restoring in a destructor also covers a failed ASSERT, which returns from the test early.
    // Otherwise the replaced calls would stay in force for later tests in the same process.
    ~SeamGuard() { desk::file_ops() = desk::default_file_ops(); }
};

// EXDEV is what a rename across file systems reports. Returning it forces the copy-and-delete path
// although both folders lie on one volume.
int exdev(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
// EINVAL is how renameat2 answers when the file system does not support the no-replace flag, which
// drives the fallback.
int einval(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

// Reads the entry itself, not a link's target. A failed lstat gives 0, which cannot pass for the
// 0640 expected below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
// Kept in whole nanoseconds, so a copy that rounds the time to seconds or milliseconds is noticed.
std::int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

TEST(DeskOps, CreateFolderNumbersTakenNames) {
    TempDir dir;
    auto first = desk::create_folder(dir.path().string(), "Scans");
    // The second call spells the parent with a trailing separator: the name is found taken all the
    // same, and the returned path has no doubled slash.
    auto second = desk::create_folder(dir.path().string() + "/", "Scans");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, (dir / "Scans").string());
    EXPECT_EQ(*second, (dir / "Scans (2)").string());
    EXPECT_TRUE(fs::is_directory(*second));
    // A missing parent is not created on the way; the call fails with "io".
    auto missing = desk::create_folder((dir / "none").string(), "Scans");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "io");
    // The new name is checked before use, so a slash cannot place the folder somewhere below the
    // parent.
    auto bad = desk::create_folder(dir.path().string(), "a/b");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message_key(), "native.desk.invalidCharacters");
}

TEST(DeskOps, RenameNeverReplaces) {
    TempDir dir;
    write_file(dir / "memo.pdf", "memo");
    // The test relies on a case-sensitive file system, where this is a second file next to
    // "memo.pdf".
    write_file(dir / "Memo.pdf", "other");
    // A case-only rename onto an existing entry is refused; both stay.
    auto clash = desk::rename((dir / "memo.pdf").string(), "Memo.pdf");
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().message_key(), "native.desk.nameExists");
    EXPECT_EQ(clash.error().serialize()["messageParams"]["name"], "Memo.pdf");
    EXPECT_EQ(read_file(dir / "memo.pdf"), "memo");
    EXPECT_EQ(read_file(dir / "Memo.pdf"), "other");
    // The identical name changes nothing.
    auto same = desk::rename((dir / "memo.pdf").string(), "memo.pdf");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, (dir / "memo.pdf").string());
    // A case-only rename with nothing in the way.
    auto cased = desk::rename((dir / "Memo.pdf").string(), "MEMO.pdf");
    ASSERT_TRUE(cased.ok());
    EXPECT_EQ(read_file(dir / "MEMO.pdf"), "other");
    // A folder, spelt with a trailing separator.
    fs::create_directory(dir / "box");
    auto folder = desk::rename((dir / "box").string() + "/", "crate");
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, (dir / "crate").string());
    // The last component is ".", which has no name to replace, so the call stops with the name
    // error instead of reaching the file system.
    auto dot = desk::rename((dir / ".").string(), "x");
    ASSERT_FALSE(dot.ok());
    EXPECT_EQ(dot.error().message_key(), "native.desk.invalidName");
    // The new name is free here, so the failure comes from the missing source.
    auto gone = desk::rename((dir / "gone.pdf").string(), "x.pdf");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), "io");
}

TEST(DeskOps, RenameWithoutNoReplaceSupport) {
    SeamGuard guard;
    // From here on each no-replace rename fails, and the code must find out by other means whether
    // the target exists. The results have to match those with the flag.
    desk::file_ops().rename_noreplace = einval;
    TempDir dir;
    write_file(dir / "a.pdf", "a");
    write_file(dir / "b.pdf", "b");
    fs::create_directory(dir / "f");
    fs::create_directory(dir / "g");
    auto taken = desk::rename((dir / "a.pdf").string(), "b.pdf");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message_key(), "native.desk.nameExists");
    // A plain rename would silently overwrite "b.pdf", so its content is checked as well as the
    // error.
    EXPECT_EQ(read_file(dir / "b.pdf"), "b");
    ASSERT_TRUE(desk::rename((dir / "a.pdf").string(), "c.pdf").ok());
    EXPECT_EQ(read_file(dir / "c.pdf"), "a");
    EXPECT_FALSE(fs::exists(dir / "a.pdf"));
    // Both folders are empty, the case where a plain rename succeeds by replacing the target. Only
    // a check beforehand can refuse it.
    auto folder_taken = desk::rename((dir / "f").string(), "g");
    ASSERT_FALSE(folder_taken.ok());
    EXPECT_EQ(folder_taken.error().message_key(), "native.desk.nameExists");
    ASSERT_TRUE(desk::rename((dir / "f").string(), "h").ok());
    EXPECT_TRUE(fs::is_directory(dir / "h"));
}

// A file that appears at the free name just before the move.
fs::path race_target;
// Plays the other process: on the first attempt at the chosen path it creates a file there, then
// makes the real call, which fails because the name is now taken. Clearing the target limits this
// to one intrusion, so the next attempt can succeed.
int racing_rename(const char* from, const char* to) {
    if (race_target == to) {
        write_file(to, "intruder");
        race_target.clear();
    }
    // Calls the system directly, since going through the seam would land in this function again.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

TEST(DeskOps, MoveTakesTheNextNameWhenOneAppears) {
    SeamGuard guard;
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    write_file(dir / "in/x.pdf", "mine");
    write_file(dir / "out/x.pdf", "theirs");
    // "x.pdf" is already taken in "out", so the move first picks "x (2).pdf". The intruder takes
    // that name just before the rename, and the move must go on to "x (3).pdf" instead of failing
    // or overwriting.
    race_target = dir / "out/x (2).pdf";
    desk::file_ops().rename_noreplace = racing_rename;
    auto moved = desk::move_into((dir / "in/x.pdf").string(), (dir / "out").string());
    ASSERT_TRUE(moved.ok()) << moved.error().to_string();
    EXPECT_EQ(*moved, (dir / "out/x (3).pdf").string());
    EXPECT_EQ(read_file(dir / "out/x.pdf"), "theirs");
    EXPECT_EQ(read_file(dir / "out/x (2).pdf"), "intruder");
    EXPECT_EQ(read_file(dir / "out/x (3).pdf"), "mine");
}

TEST(DeskOps, OneFolderAnySpelling) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    write_file(dir / "a/b/x.pdf", "x");
    const std::string b = (dir / "a/b").string();
    // Four spellings of the folder that already holds the file. Comparing path text would miss
    // some of them, and the file would then find its own name taken and become "x (2).pdf".
    for (const std::string& folder : {b, b + "/", (dir / "a/./b").string(), (dir / "a/b/.").string()}) {
        auto moved = desk::move_into(b + "/x.pdf", folder);
        ASSERT_TRUE(moved.ok()) << folder;
        EXPECT_EQ(*moved, b + "/x.pdf");
        auto imported = desk::import_into(b + "/x.pdf", folder);
        ASSERT_TRUE(imported.ok()) << folder;
        EXPECT_EQ(imported->path, b + "/x.pdf");
        // Nothing was deleted here. The flag is true because no second copy is left for the caller
        // to deal with.
        EXPECT_TRUE(imported->removed);
    }
    // An iterator equal to the end iterator would mean an empty folder, so this checks that
    // something is still there.
    EXPECT_EQ(fs::directory_iterator(dir / "a/b") == fs::directory_iterator(), false);
    EXPECT_FALSE(fs::exists(dir / "a/b/x (2).pdf"));
    // Another folder with the same name gets a number.
    fs::create_directory(dir / "c");
    write_file(dir / "c/x.pdf", "other");
    auto moved = desk::move_into(b + "/x.pdf", (dir / "c").string());
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, (dir / "c/x (2).pdf").string());
    // A missing destination folder gives "not_found", unlike the "io" that create_folder reports
    // for a missing parent.
    auto missing = desk::move_into((dir / "c/x.pdf").string(), (dir / "none").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "not_found");
    // The source ends in "..", so there is no file name to carry over to the target folder.
    auto nameless = desk::move_into((dir / "c/..").string(), b);
    ASSERT_FALSE(nameless.ok());
    EXPECT_EQ(nameless.error().message_key(), "native.desk.invalidName");
}

// The order of flushes and deletions during a move.
std::vector<std::string> events;
// Logs the call and still performs it, so the move runs to its normal end. The signature leaves no
// room for a context argument, which is why the log is a namespace variable.
int recording_fsync(int fd) {
    events.push_back("sync");
    return ::fsync(fd);
}
// Records the path as well, because the order alone would not show which file was deleted.
int recording_unlink(const char* path) {
    events.push_back(std::string("unlink ") + path);
    return ::unlink(path);
}

TEST(DeskOps, AcrossVolumesFlushesTheCopyBeforeDeletingTheSource) {
    SeamGuard guard;
    desk::file_ops().rename_noreplace = exdev;
    desk::file_ops().fsync = recording_fsync;
    desk::file_ops().unlink = recording_unlink;
    TempDir dir;
    fs::create_directory(dir / "dst");
    write_file(dir / "x.pdf", "x");
    // Starts the log empty, so only the calls made by this move are compared.
    events.clear();
    ASSERT_TRUE(desk::move_into((dir / "x.pdf").string(), (dir / "dst").string()).ok());
    // The file, then its folder, then the deletion, then the source's folder.
    const std::vector<std::string> want = {"sync", "sync", "unlink " + (dir / "x.pdf").string(), "sync"};
    EXPECT_EQ(events, want);
}

TEST(DeskOps, AcrossVolumesKeepsBytesModeAndTime) {
    SeamGuard guard;
    desk::file_ops().rename_noreplace = exdev;
    TempDir dir;
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "dst");
    // Three mebibytes plus 17 bytes is no multiple of a power-of-two buffer, so the copy has to
    // handle a short last piece.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values, NUL included, so treating the
    // content as text would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    write_file(dir / "src/x.pdf", big);
    ::chmod((dir / "src/x.pdf").c_str(), 0640);
    // Access and modification times differ only in their nanoseconds, so swapping the two or
    // dropping the fraction is caught.
    const timespec times[2] = {{1600000000, 5}, {1600000000, 987654321}};
    ::utimensat(AT_FDCWD, (dir / "src/x.pdf").c_str(), times, 0);
    // Read back instead of computed, as a file system may store times more coarsely than they were
    // given.
    const auto mtime = mtime_of(dir / "src/x.pdf");
    auto moved = desk::move_into((dir / "src/x.pdf").string(), (dir / "dst").string());
    ASSERT_TRUE(moved.ok()) << moved.error().to_string();
    EXPECT_EQ(read_file(dir / "dst/x.pdf"), big);
    EXPECT_EQ(mode_of(dir / "dst/x.pdf"), 0640u);
    EXPECT_EQ(mtime_of(dir / "dst/x.pdf"), mtime);
    EXPECT_FALSE(fs::exists(dir / "src/x.pdf"));

    // A link stays a link; a folder comes with what it holds.
    fs::create_symlink("x.pdf", dir / "src/l");
    fs::create_directories(dir / "src/f/g");
    write_file(dir / "src/f/g/y.pdf", "y");
    // The same rule inside a folder: the relative target must be copied as written and not adapted
    // to the new place.
    fs::create_symlink("../../x.pdf", dir / "src/f/g/l");
    ASSERT_TRUE(desk::move_into((dir / "src/l").string(), (dir / "dst").string()).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "dst/l"));
    EXPECT_EQ(fs::read_symlink(dir / "dst/l"), "x.pdf");
    auto folder = desk::move_into((dir / "src/f").string(), (dir / "dst").string());
    ASSERT_TRUE(folder.ok()) << folder.error().to_string();
    EXPECT_EQ(read_file(dir / "dst/f/g/y.pdf"), "y");
    EXPECT_EQ(fs::read_symlink(dir / "dst/f/g/l"), "../../x.pdf");
    EXPECT_FALSE(fs::exists(dir / "src/f"));
}

// Stands for a source folder without write permission, which root would not be stopped by.
int eacces_unlink(const char*) {
    errno = EACCES;
    return -1;
}

TEST(DeskOps, UndeletableSource) {
    SeamGuard guard;
    desk::file_ops().rename_noreplace = exdev;
    desk::file_ops().unlink = eacces_unlink;
    TempDir dir;
    fs::create_directory(dir / "dst");
    write_file(dir / "x.pdf", "x");
    // The source cannot be deleted, so the move withdraws its copy and reports the failure,
    // leaving only the original. The stub refuses each path it is given, so removing the copy
    // cannot depend on this same entry of the seam.
    auto moved = desk::move_into((dir / "x.pdf").string(), (dir / "dst").string());
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().code(), "permission");
    EXPECT_FALSE(fs::exists(dir / "dst/x.pdf"));
    EXPECT_EQ(read_file(dir / "x.pdf"), "x");
    // An import treats the same refusal as a success: the copy stays, and removed is false to tell
    // the caller that the source is still there.
    auto imported = desk::import_into((dir / "x.pdf").string(), (dir / "dst").string());
    ASSERT_TRUE(imported.ok()) << imported.error().to_string();
    EXPECT_EQ(imported->path, (dir / "dst/x.pdf").string());
    EXPECT_FALSE(imported->removed);
    EXPECT_EQ(read_file(dir / "dst/x.pdf"), "x");
    EXPECT_EQ(read_file(dir / "x.pdf"), "x");
}

// The source ends early: a read that stops after the first buffer.
ssize_t short_read(int fd, void* buffer, std::size_t size) {
    // The file position tells the first read from later ones. At 0 it hands out up to 4 bytes;
    // after that it reports the end of the file. A 10-byte source therefore yields 4 bytes without
    // any read error.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at > 0) return 0;
    return ::read(fd, buffer, size < 4 ? size : 4);
}

TEST(DeskOps, ShortCopyLeavesNoTarget) {
    SeamGuard guard;
    desk::file_ops().rename_noreplace = exdev;
    desk::file_ops().read = short_read;
    TempDir dir;
    fs::create_directory(dir / "dst");
    write_file(dir / "x.pdf", "0123456789");
    // No system call fails here, so the code must notice by itself that 4 bytes arrived where 10
    // were expected, and remove the partial target.
    auto imported = desk::import_into((dir / "x.pdf").string(), (dir / "dst").string());
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().to_string(), "コピーが途中で終わりました：" + (dir / "x.pdf").string());
    EXPECT_FALSE(fs::exists(dir / "dst/x.pdf"));
    // A move has more to lose, since it deletes its source afterwards. The short copy must be
    // noticed before that step.
    auto moved = desk::move_into((dir / "x.pdf").string(), (dir / "dst").string());
    ASSERT_FALSE(moved.ok());
    EXPECT_FALSE(fs::exists(dir / "dst/x.pdf"));
    EXPECT_EQ(read_file(dir / "x.pdf"), "0123456789");
}

TEST(DeskOps, ImportChecks) {
    TempDir dir;
    fs::create_directory(dir / "dst");
    fs::create_directory(dir / "folder");
    // An import takes files only: a folder is refused with the same code as a missing source,
    // although move_into accepts folders.
    for (const std::string& source : {(dir / "none.pdf").string(), (dir / "folder").string()}) {
        auto imported = desk::import_into(source, (dir / "dst").string());
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error().code(), "not_found");
    }
    write_file(dir / "x.pdf", "x");
    auto imported = desk::import_into((dir / "x.pdf").string(), (dir / "dst").string());
    ASSERT_TRUE(imported.ok());
    EXPECT_TRUE(imported->removed);
    // The exact text is compared, so renaming or reordering a field fails here.
    EXPECT_EQ(desk::to_json(*imported).dump(),
              "{\"path\":\"" + (dir / "dst/x.pdf").string() + "\",\"removed\":true}");
}

TEST(DeskOps, RealOtherVolume) {
    struct stat here {};
    struct stat shm {};
    TempDir dir;
    // Two paths lie on different volumes when their device numbers differ. If they match, or
    // either path cannot be read, there is nothing to test.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not another volume here";
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char shm_dir[] = "/dev/shm/sw-desk-XXXXXX";
    ASSERT_NE(::mkdtemp(shm_dir), nullptr);
    write_file(dir / "x.pdf", "across");
    auto moved = desk::move_into((dir / "x.pdf").string(), shm_dir);
    ASSERT_TRUE(moved.ok()) << moved.error().to_string();
    EXPECT_EQ(read_file(*moved), "across");
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
    // This folder lies outside the TempDir and has to be removed by hand.
    fs::remove_all(shm_dir);
}

TEST(DeskOps, DeskMoveStopsAtTheFirstFailure) {
    TempDir dir;
    fs::create_directory(dir / "dst");
    write_file(dir / "1.pdf", "1");
    write_file(dir / "3.pdf", "3");
    // The second path does not exist. The first file stays moved, with no rollback, and the third
    // is never tried even though it could be moved.
    auto moved =
        commands::desk_move({(dir / "1.pdf").string(), (dir / "2.pdf").string(), (dir / "3.pdf").string()},
                            (dir / "dst").string());
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().code(), "io");
    EXPECT_TRUE(fs::exists(dir / "dst/1.pdf"));
    EXPECT_TRUE(fs::exists(dir / "3.pdf"));
    // The command refuses a relative path with its own key, since its meaning would depend on the
    // working directory.
    auto relative = commands::desk_move({"1.pdf"}, (dir / "dst").string());
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error().message_key(), "native.command.invalidPath");
}

}  // namespace
