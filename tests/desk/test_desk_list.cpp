// Folder listings: kinds, order, skipped entries and failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "desk/list.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Flattens each entry to "name:kind", so one vector comparison checks order, kinds and skipped
// names together and a mismatch prints in full.
std::vector<std::string> names_and_kinds(const std::vector<desk::DeskEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + ":" + std::string(desk::kind_text(e.kind)));
    return out;
}

TEST(DeskList, KindsAndOrder) {
    TempDir dir;
    // Names beginning with "~$" are written here but missing from the wanted list: the listing has
    // to drop them. Upper-case extensions such as ".JPG" and ".XDW" still classify, while ".pdf"
    // with nothing before the dot counts as other.
    for (const char* name : {"b.pdf", "A.pdf", "Zeta", "あ.pdf", "z.pdf", ".hidden.pdf", "IMG_0001.JPG",
                             "scan.tif", ".pdf", "~$sw-1a2b-x.pdf", "~$memo.docx", "ab.pdf", "abc.pdf",
                             "archive.pdf.bak", "photo.jfif", "d.XDW", "e.xbd", "..pdf"})
        write_file(dir / name, "12345");
    fs::create_directory(dir / "sub");
    // A folder whose name ends in ".pdf" must be listed as a folder and sort with the folders, so
    // the extension may only be consulted for files.
    fs::create_directory(dir / "archive.pdf");
    fs::create_symlink(dir / "sub", dir / "link");
    auto listed = desk::list_folder(dir.path().string());
    ASSERT_TRUE(listed.ok()) << listed.error().to_string();
    // Folders come first, then the rest by lower-cased name: "IMG_0001.JPG" falls between "e.xbd"
    // and "link", and "z.pdf" precedes "Zeta" because '.' sorts before 'e'.
    const std::vector<std::string> want = {"archive.pdf:folder", "sub:folder",  "..pdf:pdf",
                                           ".hidden.pdf:pdf",    ".pdf:other",  "A.pdf:pdf",
                                           "ab.pdf:pdf",         "abc.pdf:pdf", "archive.pdf.bak:other",
                                           "b.pdf:pdf",          "d.XDW:xdw",   "e.xbd:xbd",
                                           "IMG_0001.JPG:image", "link:other",  "photo.jfif:image",
                                           "scan.tif:other",     "z.pdf:pdf",   "Zeta:other",
                                           "あ.pdf:pdf"};
    EXPECT_EQ(names_and_kinds(*listed), want);
    for (const auto& e : *listed) {
        EXPECT_EQ(e.path, (dir / e.name).string());
        if (e.kind == desk::EntryKind::Folder) {
            EXPECT_EQ(e.size, 0u);
        }
        if (e.name == "b.pdf") {
            EXPECT_EQ(e.size, 5u);
        }
        if (e.name == "link") {
            // The size of a symbolic link is the length of its target text, so this shows that the
            // entry describes the link and not the folder behind it.
            EXPECT_EQ(e.size, (dir / "sub").string().size());
        }
        EXPECT_FALSE(e.cloudOnly);
        // This holds for ".hidden.pdf" too: a leading dot does not make an entry hidden.
        EXPECT_FALSE(e.hidden);
    }
    auto json = desk::to_json(listed->front());
    EXPECT_EQ(json.dump(), "{\"name\":\"archive.pdf\",\"path\":\"" + (dir / "archive.pdf").string() +
                               "\",\"kind\":\"folder\",\"size\":0,\"modifiedMs\":" +
                               std::to_string(listed->front().modifiedMs) +
                               ",\"cloudOnly\":false,\"hidden\":false}");
}

TEST(DeskList, EqualLowerCaseNamesKeepDirectoryOrder) {
    // All three names tie once lower-cased, so the sort has to be stable. A tie-break on the raw
    // bytes would put "REPORT.pdf" first.
    std::vector<desk::DeskEntry> entries(3);
    entries[0].name = "Report.pdf";
    entries[1].name = "report.pdf";
    entries[2].name = "REPORT.pdf";
    desk::sort_entries(entries);
    EXPECT_EQ(entries[0].name, "Report.pdf");
    EXPECT_EQ(entries[1].name, "report.pdf");
    EXPECT_EQ(entries[2].name, "REPORT.pdf");
}

TEST(DeskList, OddEntries) {
    TempDir dir;
    // Not UTF-8: each bad byte run becomes one U+FFFD, in name and path alike.
    const std::string bad = std::string("a\xff\xfe") + "b.pdf";
    write_file(dir / bad, "x");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    write_file(dir / "old.pdf", "x");
    // 400 days before the epoch. A negative time is reported as 0 below.
    const timespec old[2] = {{-86400 * 400, 0}, {-86400 * 400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.pdf").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    write_file(dir / "new.pdf", "x");
    // The fraction is cut to whole milliseconds: 123987654 ns gives 123, where rounding would give
    // 124.
    const timespec fixed[2] = {{1700000000, 123987654}, {1700000000, 123987654}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new.pdf").c_str(), fixed, 0), 0);
    // The trailing separator must not be doubled in the entry paths, which the last check of this
    // test compares in full.
    auto listed = desk::list_folder(dir.path().string() + "/");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 4u);
    for (const auto& e : *listed) {
        if (e.name == "dangling") {
            EXPECT_EQ(e.kind, desk::EntryKind::Other);
        }
        if (e.name == "old.pdf") {
            EXPECT_EQ(e.modifiedMs, 0);
        }
        if (e.name == "new.pdf") {
            EXPECT_EQ(e.modifiedMs, 1700000000123);
        }
    }
    // The two bad bytes give two replacement characters. The literal is split because a "b"
    // straight after \xBD would be read as part of the hex escape.
    const std::string shown =
        "a\xEF\xBF\xBD\xEF\xBF\xBD"
        "b.pdf";
    // Index 0 is dependable because "a" sorts before "dangling", "new.pdf" and "old.pdf".
    EXPECT_EQ((*listed)[0].name, shown);
    EXPECT_EQ((*listed)[0].path, dir.path().string() + "/" + shown);
}

TEST(DeskList, Failures) {
    TempDir dir;
    write_file(dir / "a.pdf", "x");
    // Joining an empty name only adds a separator, so this lists the folder that holds "a.pdf".
    auto empty = desk::list_folder((dir / "").string());
    ASSERT_TRUE(empty.ok());
    fs::create_directory(dir / "empty");
    auto none = desk::list_folder((dir / "empty").string());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // A regular file and a missing path fail alike, with the path repeated in the message.
    for (const std::string& path : {(dir / "a.pdf").string(), (dir / "missing").string()}) {
        auto listed = desk::list_folder(path);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error().code(), "not_found");
        EXPECT_EQ(listed.error().to_string(), "見つかりません: " + path);
    }
}

}  // namespace
