/*
 * Checks how settings and report files are read and written: which paths are accepted, which
 * contents are refused, and what is left on disk when a write fails. Errors are compared by
 * message key where the reason matters and by code where it is enough that the system call failed.
 * Two tests fork, because a file-size limit or a private mount would otherwise affect the whole
 * test process; the child reports its findings through its exit status.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "app/user_files.h"
#include "support/temp_dir.h"

namespace uf = app::user_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Returns a string of its own, so nothing points into the error, which in several calls belongs to
// a temporary result.
std::string key_of(const AppError& e) {
    return std::string(e.message_key());
}

// Growing the empty file fills it with zero bytes without writing them one by one, which keeps
// files at the size limit cheap to make.
void make_sized(const std::filesystem::path& path, std::uint64_t size) {
    write_file(path, "");
    std::filesystem::resize_file(path, size);
}

}  // namespace

// A null key means the path is accepted. Only the last extension counts, in either case, so
// "s.tar.json" passes and "s.json.txt" does not. "/a/.json" is refused because a name that is just
// a leading dot and text has no extension. The relative "rel/s.json" ends correctly and still
// fails, with a different key.
TEST(UserFiles, SettingsPathTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/s.json", nullptr},
        {"/a/s.JSON", nullptr},
        {"/a/s.tar.json", nullptr},
        {"/a/s.json.txt", "native.settings.jsonRequired"},
        {"/a/s.jsonx", "native.settings.jsonRequired"},
        {"/a/settings", "native.settings.jsonRequired"},
        {"/a/.json", "native.settings.jsonRequired"},
        {"rel/s.json", "native.command.invalidPath"},
        {"", "native.command.invalidPath"},
    };
    for (auto [path, key] : cases) {
        SCOPED_TRACE(path);
        auto checked = uf::require_settings_path(path);
        if (!key) {
            ASSERT_TRUE(checked.ok());
            // An accepted path comes back unchanged, with its upper-case extension intact.
            EXPECT_EQ(*checked, path);
            continue;
        }
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(key_of(checked.error()), key);
        EXPECT_EQ(checked.error().code(), "general");
    }
}

// "r.md" is wrong in two ways, relative and without .txt. Getting invalidPath shows that the
// absolute-path check runs before the one on the extension.
TEST(UserFiles, RelativePathsAreRefusedByAllThree) {
    EXPECT_EQ(key_of(uf::read_settings_file("s.json").error()), "native.command.invalidPath");
    EXPECT_EQ(key_of(uf::write_settings_file("s.json", "{}").error()), "native.command.invalidPath");
    EXPECT_EQ(key_of(uf::write_report_file("r.md", "x").error()), "native.command.invalidPath");
}

TEST(UserFiles, SettingsRoundTripKeepsTheBytes) {
    TempDir dir;
    // Carries a byte-order mark, multi-byte characters and a CRLF ending, which are the parts a
    // text-mode or tidying writer would alter.
    const std::string text = "\xEF\xBB\xBF{\"a\":\"日本\"}\r\n";
    auto path = (dir / "s.tar.json").string();
    ASSERT_TRUE(uf::write_settings_file(path, text).ok());
    EXPECT_EQ(read_file(path), text);
    auto back = uf::read_settings_file(path);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, text);  // the byte-order mark stays
    // Replacing a longer file leaves nothing of it behind.
    ASSERT_TRUE(uf::write_settings_file(path, "{}").ok());
    EXPECT_EQ(read_file(path), "{}");
}

TEST(UserFiles, SettingsReadRefusals) {
    TempDir dir;
    // In UTF-8 the byte E9 opens a three-byte sequence, but a plain quote follows it, so the text
    // is malformed.
    write_file(dir / "latin1.json", "{\"name\":\"caf\xE9\"}");
    EXPECT_EQ(key_of(uf::read_settings_file((dir / "latin1.json").string()).error()),
              "native.settings.invalidFormat");

    auto missing = uf::read_settings_file((dir / "missing.json").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "io");

    // A link to a device that never ends is not read at all.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    // A size check would not catch this target, as a device reports no useful length; the kind of
    // file has to be looked at before reading.
    auto zero = uf::read_settings_file((dir / "zero.json").string());
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().code(), "io");
    EXPECT_NE(zero.error().to_string().find("zero.json: not a regular file"), std::string::npos);
}

// A disk that fills up mid-write (here a file-size limit, which fails the
// write the same way) costs the new text, never the old file, and leaves no
// temporary file beside it.
TEST(UserFiles, AFailedRewriteKeepsTheOldFileWhole) {
    TempDir dir;
    // The sizes lie on either side of the 8192-byte limit set below: the old 4096 bytes fit under
    // it, the new 65'536 cannot.
    const std::string old_text(4096, 'o');
    const std::string new_text(64 * 1024, 'n');
    struct Case {
        const char* name;
        std::function<Result<void>(const std::string&)> write;
        // What the writer puts before the text: nothing for settings, a byte-order mark for
        // reports.
        std::string_view head;
    };
    const Case cases[] = {
        {"s.json", [&](const std::string& p) { return uf::write_settings_file(p, new_text); }, ""},
        {"r.txt", [&](const std::string& p) { return uf::write_report_file(p, new_text); }, "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        write_file(path, old_text);
        // The lowered hard limit cannot be raised again without privilege, so it is set in a child
        // and disappears with it. The parent then inspects the disk and repeats the write without
        // a limit.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
            // child. Some of the new text may already have been written by then, which is the case
            // that would ruin a file rewritten in place.
            rlimit limit{8192, 8192};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto written = c.write(path.string());
            // The error also has to mention the folder, so that a user can tell which file failed.
            bool named =
                !written.ok() && written.error().to_string().find(dir.path().string()) != std::string::npos;
            ::_exit(!written.ok() && written.error().code() == "io" && named ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as an io error";
        EXPECT_EQ(read_file(path), old_text);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // The target is the only entry expected; a leftover temporary file would make it two.
        EXPECT_EQ(names.size(), 1u) << names.size();
        // Without the limit the same write goes through whole.
        ASSERT_TRUE(c.write(path.string()).ok());
        EXPECT_EQ(read_file(path), std::string(c.head) + new_text);
        // The next case counts the entries in the same folder and expects one, so this file must
        // go first.
        std::filesystem::remove(path);
    }
}

// The same on a real full volume: a small tmpfs in a mount namespace of a
// child's own. Needs the right to mount; skipped without it.
TEST(UserFiles, AFullVolumeCostsTheNewTextOnly) {
    TempDir dir;
    const std::filesystem::path mnt = dir / "vol";
    std::filesystem::create_directory(mnt);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child gets its own mount namespace and marks it private, so the tmpfs never shows up
        // in the parent. Exit status 77 stands for "could not mount" and lies outside the range of
        // the fault bits below, which add up to 15 at most.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        // Both old files are written before the filler. They take 16 KiB of the 64, and without
        // the filler the 32 KiB of new text could still fit.
        const std::string old_text(8 * 1024, 'o');
        write_file(mnt / "s.json", old_text);
        write_file(mnt / "r.txt", old_text);
        // Fill what is left.
        {
            std::ofstream filler(mnt / "filler", std::ios::binary);
            std::string block(4096, 'f');
            // Runs until the stream reports a failed write, which here means the volume is full.
            while (filler.write(block.data(), block.size())) {
            }
        }
        const std::string new_text(32 * 1024, 'n');
        auto settings = uf::write_settings_file((mnt / "s.json").string(), new_text);
        auto report = uf::write_report_file((mnt / "r.txt").string(), new_text);
        // One bit for each kind of fault, so several can be told from one status: 5 would mean a
        // wrong error code and a changed old file.
        int bad = 0;
        for (const auto* written : {&settings, &report}) {
            if (written->ok() || written->error().code() != "io")
                bad |= 1;
            else if (written->error().to_string().find("No space left on device") == std::string::npos)
                bad |= 2;
        }
        if (read_file(mnt / "s.json") != old_text || read_file(mnt / "r.txt") != old_text) bad |= 4;
        // The three entries are the two old files and the filler; a fourth would be a temporary
        // file left behind.
        if (std::distance(std::filesystem::directory_iterator(mnt), std::filesystem::directory_iterator()) !=
            3)
            bad |= 8;
        ::_exit(bad);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Must be tested before the comparison with 0, or a missing privilege would show up as a
    // failure.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount a tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: not an io error, 2: not a full disk, 4: old file changed, 8: files left";
}

// The limit is inclusive: exactly kMaxSettingsBytes is read and one byte more is refused. The
// files hold only zero bytes, which are valid UTF-8 but not JSON, so reading checks encoding and
// size and leaves the syntax alone.
TEST(UserFiles, SettingsSizeLimit) {
    TempDir dir;
    make_sized(dir / "max.json", uf::kMaxSettingsBytes);
    auto max = uf::read_settings_file((dir / "max.json").string());
    ASSERT_TRUE(max.ok()) << max.error().to_string();
    EXPECT_EQ(max->size(), uf::kMaxSettingsBytes);

    make_sized(dir / "over.json", uf::kMaxSettingsBytes + 1);
    auto over = uf::read_settings_file((dir / "over.json").string());
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(key_of(over.error()), "native.settings.tooLarge");
    EXPECT_EQ(over.error().to_string().find("設定ファイルが大きすぎます") != std::string::npos, true);
}

TEST(UserFiles, ReportFile) {
    TempDir dir;
    auto path = (dir / "r.TXT").string();
    ASSERT_TRUE(uf::write_report_file(path, "abc").ok());
    // The literal is split on purpose: a, b and c are hex digits, so written in one piece they
    // would be taken into the \xBF escape.
    EXPECT_EQ(read_file(path),
              "\xEF\xBB\xBF"
              "abc");
    auto md = uf::write_report_file((dir / "r.md").string(), "abc");
    ASSERT_FALSE(md.ok());
    EXPECT_EQ(key_of(md.error()), "native.report.textRequired");
    // The refusal comes before the file is opened, so no empty file is left.
    EXPECT_FALSE(std::filesystem::exists(dir / "r.md"));
}

TEST(UserFiles, NewFilesAreCreated0666UnderTheUmask) {
    TempDir dir;
    // The mask is inherited from whoever starts the tests, so a known one is set: 0666 without the
    // bits of 022 gives 0644. A file from mkstemp that was merely renamed would show 0600 instead.
    mode_t old = ::umask(022);
    ASSERT_TRUE(uf::write_settings_file((dir / "s.json").string(), "{}").ok());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "s.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(UserFiles, WriteFailuresAreIoErrors) {
    TempDir dir;
    // Writes to /dev/full fail with "no space left". For that to happen the writer has to go
    // through the link to the device; putting a new file in the link's place would succeed and
    // fail this test.
    std::filesystem::create_symlink("/dev/full", dir / "full.json");
    std::filesystem::create_symlink("/dev/full", dir / "full.txt");
    write_file(dir / "file", "x");
    struct Case {
        const char* name;
        Result<void> result;
    };
    // The calls run while the table is being built. The empty report still fails on the full
    // device because its byte-order mark has to be written. The last row also shows that a missing
    // parent folder is not created.
    Case cases[] = {
        {"settings on a full disk", uf::write_settings_file((dir / "full.json").string(), "{}")},
        {"report on a full disk", uf::write_report_file((dir / "full.txt").string(), "")},
        {"a file where a folder should be", uf::write_settings_file((dir / "file/s.json").string(), "{}")},
        {"no such folder", uf::write_report_file((dir / "none/r.txt").string(), "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.ok());
        EXPECT_TRUE(c.result.error().is<AppError::Io>()) << c.result.error().to_string();
        EXPECT_EQ(c.result.error().code(), "io");
    }
}
