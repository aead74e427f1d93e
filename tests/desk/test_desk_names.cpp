// Name rules, free names and server roots.
#include <gtest/gtest.h>

#include "desk/desk_net.h"
#include "desk/names.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(DeskNames, CheckNameTable) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Two rules meet here. Some characters are refused anywhere, and whitespace is refused at
    // either end, the ideographic space U+3000 included. A tab or \x01 inside a name passes, yet a
    // leading tab does not. "..." is an ordinary name, while "." and ".." are refused because they
    // stand for folders.
    const Case cases[] = {
        {"Invoice 2024.pdf", true},
        {"", false},
        {" a.pdf", false},
        {"a.pdf ", false},
        {"\u3000a.pdf", false},
        {"a.pdf\u3000", false},
        {"a\tb", true},
        {"a\x01"
         "b",
         true},
        {"...", true},
        {".", false},
        {"..", false},
        {"a\"b", false},
        {"a*b", false},
        {"a/b", false},
        {"a:b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a\\b", false},
        {"a|b", false},
        {"\tlead", false},
        {"新しいフォルダ", true},
    };
    for (const auto& c : cases) {
        auto checked = desk::check_name(c.name);
        EXPECT_EQ(checked.ok(), c.ok) << "'" << c.name << "'";
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().message_key(), "native.desk.invalidCharacters");
            EXPECT_EQ(checked.error().code(), "general");
            // The refused name comes back unaltered, edge spaces included, so the message can
            // quote what was typed.
            EXPECT_EQ(checked.error().serialize()["messageParams"]["name"], c.name);
        }
    }
}

TEST(DeskNames, NumberedNames) {
    struct Case {
        const char* name;
        unsigned n;
        const char* want;
    };
    // The number goes before the last dot, hence "archive.tar (2).gz". A leading dot starts no
    // extension, so ".profile" is numbered at its end, and "a." keeps its bare dot after the
    // number.
    const Case cases[] = {
        {"report.pdf", 2, "report (2).pdf"},
        {"New folder", 2, "New folder (2)"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {".profile", 2, ".profile (2)"},
        {"a.", 3, "a (3)."},
    };
    for (const auto& c : cases) EXPECT_EQ(desk::numbered_name(c.name, c.n), c.want);
}

TEST(DeskNames, UniquePathSkipsTakenNamesAndDanglingLinks) {
    TempDir dir;
    EXPECT_EQ(desk::unique_path(dir / "free.pdf"), dir / "free.pdf");
    write_file(dir / "report.pdf", "x");
    // Numbering starts at 2, the unnumbered name counting as the first.
    EXPECT_EQ(desk::unique_path(dir / "report.pdf"), dir / "report (2).pdf");
    write_file(dir / "report (2).pdf", "x");
    EXPECT_EQ(desk::unique_path(dir / "report.pdf"), dir / "report (3).pdf");
    // A link to nothing still holds its name.
    std::filesystem::create_symlink(dir / "gone", dir / "report (3).pdf");
    // A lookup that follows links would see nothing at "report (3).pdf" and hand it out, so the
    // name itself has to be tested.
    EXPECT_EQ(desk::unique_path(dir / "report.pdf"), dir / "report (4).pdf");
}

TEST(DeskNames, EntryNameNeedsARealLastComponent) {
    struct Case {
        const char* path;
        const char* want;  // null: refused
    };
    // Trailing separators are dropped before the last component is taken, so "/a/b//" gives "b".
    // "/a/./" loses its slash and is then refused like "/a/.", since "." and ".." are no names of
    // their own.
    const Case cases[] = {
        {"/a/b.pdf", "b.pdf"}, {"/a/b/", "b"}, {"/a/b//", "b"},    {"/a/.", nullptr},
        {"/a/..", nullptr},    {"/", nullptr}, {"/a/./", nullptr},
    };
    for (const auto& c : cases) {
        auto name = desk::entry_name(c.path);
        if (c.want) {
            ASSERT_TRUE(name.ok()) << c.path;
            EXPECT_EQ(*name, c.want);
        } else {
            ASSERT_FALSE(name.ok()) << c.path;
            EXPECT_EQ(name.error().message_key(), "native.desk.invalidName");
        }
    }
}

TEST(DeskNet, ServerRootTable) {
    struct Case {
        std::string text;
        const char* want;  // null: not a server root
    };
    // Exactly a server name may follow the two leading backslashes, apart from a trailing run of
    // either kind of slash. A separator further in means a path below the server, and "." and "?"
    // are Windows device prefixes, not servers. The explicit length 5 keeps the NUL and the "b"
    // after it; without it the text would end at "a" and be accepted.
    const Case cases[] = {
        {"\\\\filesrv", "filesrv"},
        {"\\\\filesrv\\", "filesrv"},
        {"\\\\filesrv\\/\\", "filesrv"},
        {"\\\\filesrv\\scans", nullptr},
        {"\\\\.\\", nullptr},
        {"\\\\?\\", nullptr},
        {"\\\\", nullptr},
        {"\\\\a/b", nullptr},
        {std::string("\\\\a\0b", 5), nullptr},
        {"/home/x", nullptr},
        {"\\single", nullptr},
    };
    for (const auto& c : cases) {
        auto root = desk::server_root(c.text);
        if (c.want) {
            ASSERT_TRUE(root) << c.text;
            EXPECT_EQ(*root, c.want);
        } else {
            EXPECT_FALSE(root) << c.text;
        }
    }
    // Outside Windows the call fails with its own message key and still names the server that was
    // asked for.
    auto shares = desk::list_shares("filesrv");
    ASSERT_FALSE(shares.ok());
    EXPECT_EQ(shares.error().message_key(), "deskNav.error.sharesWindowsOnly");
    EXPECT_EQ(shares.error().serialize()["messageParams"]["server"], "filesrv");
}

}  // namespace
