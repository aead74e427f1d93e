// Known folders from the environment and user-dirs.dirs, and opening a
// folder through the default handler.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "desk/desk_net.h"
#include "desk/known_folders.h"
#include "platform/linux/plugins/opener.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Stands in for the process environment, so results don't depend on the machine running the tests.
// The closure holds its own copy of the map, so a temporary can be passed. An unset name gives
// nullopt, which differs from a variable set to an empty string.
desk::Environment env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Paths are made relative to the temporary directory to keep the expectations fixed:
// base/home/Documents becomes "home/Documents native.folder.macDocuments". lexically_relative
// works on the text alone, so links aren't resolved and the spelling stays as returned.
std::vector<std::string> rows(const std::vector<desk::KnownFolder>& folders, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& f : folders)
        out.push_back(fs::path(f.path).lexically_relative(base).string() + " " + f.labelKey);
    return out;
}

TEST(DeskKnownFolders, EnvironmentMatrix) {
    TempDir dir;
    const fs::path home = dir / "home";
    for (const char* sub : {"Documents", "Desktop", "Downloads"}) fs::create_directories(home / sub);
    for (const char* sub :
         {"work/ドキュメント", "work/Documents", "work/Desktop", "own/Documents", "personal"})
        fs::create_directories(dir / sub);
    const std::string h = home.string();
    // This directory is never created, so there is no user-dirs.dirs to read and the places fall
    // back to Documents, Desktop and Downloads under home.
    const std::string config = (dir / "config").string();
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> want;
    };
    // Order counts as well as content. In the third case both OneDrive roots come before the
    // folders found inside the cloud root. That root is work, from OneDriveCommercial, so
    // own/Documents gets no row although it exists; in the fourth case, with OneDrive alone, it
    // does.
    const std::vector<Case> cases = {
        {{{"HOME", h}, {"XDG_CONFIG_HOME", config}},
         {"home/Documents native.folder.macDocuments", "home/Desktop native.folder.macDesktop",
          "home/Downloads native.folder.downloads"}},
        {{}, {}},
        {{{"OneDriveCommercial", (dir / "work").string()},
          {"OneDrive", (dir / "own").string()},
          {"OneDriveConsumer", (dir / "personal").string()}},
         {"work native.folder.companyOneDrive", "personal native.folder.oneDrive",
          "work/ドキュメント native.folder.oneDriveDocuments",
          "work/Documents native.folder.oneDriveDocuments", "work/Desktop native.folder.oneDriveDesktop"}},
        // Only OneDrive: no row 2, but it is the cloud root.
        {{{"OneDrive", (dir / "own").string()}}, {"own/Documents native.folder.oneDriveDocuments"}},
        // The same folder twice is listed once, exactly as spelt.
        {{{"OneDriveCommercial", (dir / "own/Documents").string()},
          {"OneDriveConsumer", (dir / "own/Documents").string()}},
         {"own/Documents native.folder.companyOneDrive"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(desk::known_folders(env_of(c.env)), dir.path()), c.want);

    // A missing Downloads is left out, a Desktop that is a file too.
    fs::remove(home / "Downloads");
    // The directory has to go before a file can take its name. The file then shows that existing
    // isn't enough: a place must be a directory to be listed.
    fs::remove(home / "Desktop");
    write_file(home / "Desktop", "x");
    EXPECT_EQ(rows(desk::known_folders(env_of({{"HOME", h}, {"XDG_CONFIG_HOME", config}})), dir.path()),
              std::vector<std::string>{"home/Documents native.folder.macDocuments"});
}

// Tests the parser on text alone; none of these paths has to exist.
TEST(DeskKnownFolders, UserDirsFile) {
    const std::string home = "/home/u";
    struct Case {
        std::string text;
        // The middle part of the variable name: DOCUMENTS selects XDG_DOCUMENTS_DIR.
        const char* key;
        const char* want;  // null: fall back
    };
    // Blanks before the name and around the equals sign are accepted, a trailing slash is dropped,
    // and \" inside the quotes becomes a plain quote. A value that comes to the home directory
    // itself counts as not set, with or without the slash. Relative and unquoted values are
    // refused, and $HOME is replaced only as a whole name, so $HOMEWORK doesn't turn into
    // /home/uWORK.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/書類\"\n", "DOCUMENTS", "/home/u/書類"},
        {"# comment\n  XDG_DESKTOP_DIR = \"/data/My Desk/\"\n", "DESKTOP", "/data/My Desk"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "DOWNLOAD", nullptr},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "DOWNLOAD", nullptr},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "DOCUMENTS", nullptr},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", "DOCUMENTS", nullptr},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", "DOCUMENTS", nullptr},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\"\"\n", "DOCUMENTS", "/home/u/a \"b\""},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "DOCUMENTS", nullptr},
        {"", "DOCUMENTS", nullptr},
    };
    for (const auto& c : cases) {
        auto dir = desk::user_dir(c.text, c.key, home);
        if (c.want) {
            ASSERT_TRUE(dir) << c.text;
            EXPECT_EQ(*dir, c.want);
        } else {
            EXPECT_FALSE(dir) << c.text << " gave " << dir.value_or("");
        }
    }
}

TEST(DeskKnownFolders, UserDirsChooseThePlacesAndLabelsMatchTheTables) {
    TempDir dir;
    const fs::path home = dir / "home";
    for (const char* sub : {"書類", "Desktop", "Downloads", "Documents", "Work Files"})
        fs::create_directories(home / sub);
    fs::create_directories(dir / "config");
    // One entry of each kind: a path under $HOME, a value equal to $HOME that must fall back to
    // home/Desktop, and an absolute path containing a space. The plain Documents and Downloads
    // directories exist too, so ignoring the file would give different paths.
    write_file(dir / "config/user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"$HOME/書類\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOWNLOAD_DIR=\"" +
                   (home / "Work Files").string() + "\"\n");
    auto folders = desk::known_folders(
        env_of({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}}));
    // Fatal, because the indexing below needs all three entries.
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].path, (home / "書類").string());
    EXPECT_EQ(folders[1].path, (home / "Desktop").string());
    EXPECT_EQ(folders[2].path, (home / "Work Files").string());
    // Without XDG_CONFIG_HOME the file is read from ~/.config.
    fs::create_directories(home / ".config");
    fs::copy_file(dir / "config/user-dirs.dirs", home / ".config/user-dirs.dirs");
    auto from_home = desk::known_folders(env_of({{"HOME", home.string()}}));
    ASSERT_EQ(from_home.size(), 3u);
    // Checking the first entry is enough: this name can only come from the copied file, as the
    // fallback would be Documents.
    EXPECT_EQ(from_home[0].path, (home / "書類").string());

    // Read from the source tree, so the labels built in C++ can't drift from the Japanese texts
    // the frontend shows for the same keys.
    auto tables =
        nlohmann::json::parse(read_file(fs::path(SW_SOURCE_DIR) / "frontend/src/i18n/tables/native.json"));
    for (const auto& folder : folders)
        EXPECT_EQ(folder.label, tables[folder.labelKey]["ja"]) << folder.labelKey;
    // Compares the exact text, including key order and Japanese characters left unescaped.
    EXPECT_EQ(desk::to_json(folders)[0].dump(),
              "{\"label\":\"ドキュメント（このコンピューター）\",\"labelKey\":\"native.folder.macDocuments\","
              "\"path\":\"" +
                  (home / "書類").string() + "\"}");
}

// Records the URIs handed to the launcher and answers as told.
struct Recorder {
    // Held by the launcher while it records a URI and copies the prepared answer.
    std::mutex mutex;
    std::vector<std::string> uris;
    // Empty means that the launch succeeds.
    std::optional<std::string> failure;
};
// Global because the launcher lambda captures nothing. Its contents outlast a test, so each test
// has to clear what it relies on.
Recorder recorder;

// Swaps the launcher for the recording one while in scope. The destructor sets an empty function,
// so later tests don't reach the recorder.
struct LauncherGuard {
    LauncherGuard() {
        platform::plugins::set_launcher([](std::string uri, platform::plugins::LaunchDone done) {
            std::optional<std::string> failure;
            {
                std::lock_guard lock(recorder.mutex);
                recorder.uris.push_back(uri);
                failure = recorder.failure;
            }
            // Called after the lock is released: the callback is foreign code, and if it led to
            // another launch it would block on the non-recursive mutex.
            done(failure);
        });
    }
    ~LauncherGuard() { platform::plugins::set_launcher({}); }
};

// Turns the callback into a return value. This relies on the answer arriving before
// open_in_explorer returns, as the lambda refers to the local got; the recording launcher answers
// within the call. If no answer has come, the result is an error, so a test fails instead of
// hanging.
Result<void> open_now(const std::string& path) {
    std::optional<Result<void>> got;
    desk::open_in_explorer(path, [&](Result<void> r) { got.emplace(std::move(r)); });
    return got ? std::move(*got) : Result<void>(AppError::general("no answer"));
}

TEST(DeskOpenFolder, HandsTheFileUriToTheDefaultHandler) {
    LauncherGuard guard;
    TempDir dir;
    fs::create_directories(dir / "書類 A");
    recorder.uris.clear();
    recorder.failure.reset();
    ASSERT_TRUE(open_now((dir / "書類 A").string()).ok());
    ASSERT_EQ(recorder.uris.size(), 1u);
    // Each UTF-8 byte outside ASCII is percent-encoded, so 書 becomes %E6%9B%B8, and the space
    // becomes %20, while the slashes stay.
    EXPECT_EQ(recorder.uris[0], "file://" + dir.path().string() + "/%E6%9B%B8%E9%A1%9E%20A");

    recorder.failure = "no handler";
    auto failed = open_now((dir / "書類 A").string());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message_key(), "deskNav.error.openFolder");
    // The message names the folder, not the launcher's own "no handler" text.
    EXPECT_EQ(failed.error().to_string(),
              "ファイルマネージャーで開けませんでした：" + (dir / "書類 A").string());
    EXPECT_EQ(failed.error().serialize()["messageParams"]["path"], (dir / "書類 A").string());

    // A server root has no file URI: nothing is launched.
    recorder.uris.clear();
    // Unescaped, this is \\filesrv, a server name with no share after it.
    auto server = open_now("\\\\filesrv");
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error().message_key(), "deskNav.error.openFolder");
    // Both kinds of failure carry the same message key, so only the empty list tells a refusal
    // from a launch that failed.
    EXPECT_TRUE(recorder.uris.empty());
}

}  // namespace
