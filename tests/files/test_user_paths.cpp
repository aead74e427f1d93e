// Every command that opens a path the user named, against every kind of thing
// that path may be: only a regular file (or a link to one) is read or
// written; folders, FIFOs and devices are refused at once, naming the path,
// and a FIFO never holds the calling thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/user_files.h"
#include "files/documents.h"
#include "pdf/fixtures.h"
#include "save_fixture.h"

namespace fs = std::filesystem;
namespace documents = files::documents;
namespace uf = app::user_files;
using save_testing::bytes_of;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Opens and closes the FIFO's other end should a call block on it, so a
// regression fails the test instead of hanging it.
class FifoWatchdog {
  public:
    explicit FifoWatchdog(fs::path fifo) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this] {
            for (int i = 0; i < 300 && !done_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done_) return;
            int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoWatchdog() {
        done_ = true;
        thread_.join();
    }

  private:
    fs::path fifo_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

enum class Kind { Regular, Folder, Fifo, DevZero, Dangling, LinkToRegular };

struct KindCase {
    Kind kind;
    const char* name;
    bool usable;  // a regular file at the end of the path
};

constexpr KindCase kKinds[] = {
    {Kind::Regular, "regular", true},    {Kind::Folder, "folder", false},
    {Kind::Fifo, "fifo", false},         {Kind::DevZero, "dev-zero", false},
    {Kind::Dangling, "dangling", false}, {Kind::LinkToRegular, "link", true},
};

// Makes `<dir>/<name>.<ext>` of the kind; `contents` goes into a regular file.
fs::path make(const fs::path& dir, const KindCase& k, const std::string& ext, const std::string& contents) {
    const fs::path path = dir / (std::string(k.name) + "." + ext);
    switch (k.kind) {
        case Kind::Regular:
            write_file(path, contents);
            break;
        case Kind::Folder:
            fs::create_directory(path);
            break;
        case Kind::Fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case Kind::DevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::Dangling:
            fs::create_symlink(dir / "nowhere", path);
            break;
        case Kind::LinkToRegular: {
            const fs::path real = dir / (std::string("real-") + k.name + "." + ext);
            write_file(real, contents);
            fs::create_symlink(real, path);
            break;
        }
    }
    return path;
}

class UserPaths : public ::testing::Test, public save_testing::SaveFixture {
  protected:
    UserPaths() : pdfs(fixtures_dir.path()) {}
    testing_support::TempDir fixtures_dir;
    pdf_fixtures::Pdfs pdfs;
};

}  // namespace

TEST_F(UserPaths, OnlyRegularFilesAreOpened) {
    const std::string pdf_text = read_file(pdfs.one);
    struct Command {
        const char* name;
        const char* ext;
        // Runs the command on the path: ok, or the error's display text.
        std::function<Result<void>(const fs::path&)> run;
        // Whether a link that leads nowhere works (a new file, a list entry).
        bool dangling_works;
    };
    auto as_void = [](auto result) -> Result<void> {
        if (!result) return std::move(result).error();
        return {};
    };
    const Command commands[] = {
        {"read_settings_file", "json",
         [&](const fs::path& p) { return as_void(uf::read_settings_file(p.string())); }, false},
        {"write_settings_file", "json",
         [&](const fs::path& p) { return uf::write_settings_file(p.string(), "{}"); }, false},
        {"write_report_file", "txt",
         [&](const fs::path& p) { return uf::write_report_file(p.string(), "r"); }, false},
        {"read_pdf_file", "pdf",
         [&](const fs::path& p) { return as_void(documents::read_pdf_file(p.string())); }, false},
        {"file_snapshot", "pdf",
         [&](const fs::path& p) { return as_void(documents::file_snapshot(p.string())); }, false},
        {"mark_opened", "pdf",
         [&](const fs::path& p) { return documents::mark_opened(store.pool(), p.string(), std::nullopt); },
         true},
        {"save_pdf", "pdf", [&](const fs::path& p) { return as_void(save(p, bytes_of(pdfs.one))); }, true},
    };
    for (const auto& command : commands) {
        for (const auto& k : kKinds) {
            SCOPED_TRACE(std::string(command.name) + " on " + k.name);
            testing_support::TempDir dir;
            const fs::path path =
                make(dir.path(), k, command.ext, command.ext == std::string("pdf") ? pdf_text : "{}");
            std::optional<FifoWatchdog> watchdog;
            if (k.kind == Kind::Fifo) watchdog.emplace(path);
            const auto start = std::chrono::steady_clock::now();
            Result<void> result = command.run(path);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, std::chrono::seconds(2));
            const bool should_work = k.usable || (k.kind == Kind::Dangling && command.dangling_works);
            if (should_work) {
                EXPECT_TRUE(result.ok()) << result.error().to_string();
                continue;
            }
            ASSERT_FALSE(result.ok());
            const std::string code(result.error().code());
            EXPECT_TRUE(code == "io" || code == "not_found") << code;
            EXPECT_NE(result.error().to_string().find(path.string()), std::string::npos)
                << result.error().to_string();
            // Nothing in the path's place was changed.
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            if (k.kind == Kind::Folder) {
                EXPECT_TRUE(S_ISDIR(st.st_mode));
            }
            if (k.kind == Kind::Fifo) {
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            }
            if (k.kind == Kind::DevZero || k.kind == Kind::Dangling) {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
        }
    }
}

// A link is followed on a rewrite and the file it leads to replaced; the
// link itself stays a link.
TEST(UserFileRewrite, ALinkIsFollowedAndItsTargetReplaced) {
    testing_support::TempDir dir;
    write_file(dir / "real.json", "old");
    ::chmod((dir / "real.json").c_str(), 0640);
    fs::create_symlink(dir / "real.json", dir / "link.json");
    ASSERT_TRUE(uf::write_settings_file((dir / "link.json").string(), "new").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_file(dir / "real.json"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}
