/*
 * Covers the three parts of the interface language: reading the preferred languages from the
 * locale variables, capturing them together with whether a profile already exists, and setting the
 * quit item's text for a chosen language. The language and capture tests fix the environment with
 * ScopedEnv where the result depends on it, and capture looks at real files in a TempDir. The menu
 * tests work on a MenuService in memory, where a fault hook can make single operations fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paths.h"
#include "platform/linux/menu.h"
#include "support/temp_dir.h"
#include "ui_locale.h"

namespace fs = std::filesystem;
using platform::menu::MenuEntry;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using ui_locale::clean_languages;
using ui_locale::UiLocaleBootstrap;

namespace {

using Strings = std::vector<std::string>;

// A member without a value means the variable is unset, which is not the same case as an empty
// string.
struct LocaleEnv {
    std::optional<std::string> language, lc_all, lc_messages, lang;
};

// Sets all four variables, so nothing from the developer's own locale gets in. The result is built
// before the ScopedEnv objects put the old values back.
Strings languages_under(const LocaleEnv& env) {
    ScopedEnv a("LANGUAGE", env.language), b("LC_ALL", env.lc_all), c("LC_MESSAGES", env.lc_messages),
        d("LANG", env.lang);
    return clean_languages(ui_locale::system_languages());
}

}  // namespace

TEST(UiLocaleLanguages, ComeFromTheLocaleEnvironment) {
    struct Case {
        LocaleEnv env;
        Strings expected;
    };
    // The first variable that is not empty wins, in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG;
    // the lists are not merged, so en_US is missing from the first result. LANGUAGE is split at
    // colons, and ja_JP.UTF-8 loses its codeset and becomes ja-JP. A modifier such as @latin is
    // cut off too, while empty parts, C and POSIX are dropped.
    const Case cases[] = {
        {{"mn:ja_JP.UTF-8:C", {}, {}, "en_US.UTF-8"}, {"mn", "ja-JP"}},
        {{{}, {}, {}, "de_DE.UTF-8@euro"}, {"de-DE"}},
        {{"", "fr_FR.UTF-8", "it_IT", "es_ES"}, {"fr-FR"}},  // empty LANGUAGE does not count
        {{{}, "", "it_IT.UTF-8", "es_ES"}, {"it-IT"}},       // nor an empty LC_ALL
        {{{}, {}, {}, "C.UTF-8"}, {}},
        {{{}, {}, {}, "POSIX"}, {}},
        {{"::sr@latin:", {}, {}, {}}, {"sr"}},
        {{"zh-Hant-TW:en", {}, {}, {}}, {"zh-Hant-TW", "en"}},
        {{{}, {}, {}, {}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(languages_under(c.env), c.expected) << c.env.language.value_or("-");
}

TEST(UiLocaleLanguages, CleaningKeepsOnlyShortAsciiTagsOfTheFirst32) {
    const std::string max80(80, 'a');
    // en_GB passes unchanged, so turning underscores into hyphens is the work of system_languages
    // and not of the cleaning. A tag of exactly 80 characters still fits; the next check drops one
    // of 81.
    EXPECT_EQ(clean_languages({"ja-JP", "en_GB", "zh-Hant-TW", max80}),
              (Strings{"ja-JP", "en_GB", "zh-Hant-TW", max80}));
    EXPECT_EQ(clean_languages({"en US", "ja.JP", "日本語", "é", std::string(81, 'a'), "", "mn"}),
              (Strings{"mn"}));

    Strings forty;
    for (int i = 0; i < 40; ++i) forty.push_back("l" + std::to_string(i));
    Strings first32(forty.begin(), forty.begin() + 32);
    // Of l0 to l39, l0 to l31 stay.
    EXPECT_EQ(clean_languages(forty), first32);

    // Dropped entries still use up places among the first 32.
    Strings mixed(32, "bad entry");
    // The only good tag is the 33rd entry, so it is out of reach even though all 32 before it are
    // dropped.
    mixed.push_back("en");
    EXPECT_TRUE(clean_languages(mixed).empty());
}

TEST(UiLocaleCapture, TellsAProfileByARegularDatabaseFile) {
    // A fixed list gives every case below the same expected languages.
    ScopedEnv lang("LANGUAGE", std::string("ja_JP.UTF-8:en"));
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> make;
        bool existing;
    };
    // The check follows links: a link to a regular file counts as a profile, and a dangling one
    // counts as a missing file. A missing data root is a normal first start and not an error.
    const Case cases[] = {
        {"regular file", [](const fs::path& r) { testing_support::write_file(r / "sorrelwick.db", "x"); },
         true},
        {"missing", [](const fs::path&) {}, false},
        {"no data root yet", [](const fs::path& r) { fs::remove(r); }, false},
        {"a folder", [](const fs::path& r) { fs::create_directory(r / "sorrelwick.db"); }, false},
        {"link to a file",
         [](const fs::path& r) {
             testing_support::write_file(r / "real.db", "x");
             fs::create_symlink(r / "real.db", r / "sorrelwick.db");
         },
         true},
        {"dangling link", [](const fs::path& r) { fs::create_symlink(r / "gone", r / "sorrelwick.db"); },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = dir / ("root" + std::to_string(n++));
        // The root exists before make runs; the case without a data root removes it again, which
        // works because it is still empty.
        fs::create_directory(root);
        c.make(root);
        auto captured = UiLocaleBootstrap::capture(paths::AppPaths::under(root));
        ASSERT_TRUE(captured.ok()) << c.what << ": " << captured.error().to_string();
        EXPECT_EQ(captured->existing_profile, c.existing) << c.what;
        EXPECT_EQ(captured->preferred_languages, (Strings{"ja-JP", "en"})) << c.what;
    }
}

TEST(UiLocaleCapture, AnyOtherFailureToLookIsAnError) {
    // Only a missing file may be read as no profile. When the lookup fails for another reason,
    // capture must report it instead of answering false.
    TempDir dir;
    testing_support::write_file(dir / "file", "x");
    auto under_file = UiLocaleBootstrap::capture(paths::AppPaths::under(dir / "file" / "root"));
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error().get_if<AppError::Io>()->errnum, ENOTDIR);
    EXPECT_EQ(under_file.error().get_if<AppError::Io>()->description,
              "stat " + (dir / "file" / "root" / "sorrelwick.db").string() + ": Not a directory (errno 20)");

    fs::create_directory(dir / "loop");
    // The relative target is resolved in the link's own folder, so the link points to itself and
    // the lookup ends in ELOOP.
    fs::create_symlink("sorrelwick.db", dir / "loop" / "sorrelwick.db");
    auto loop = UiLocaleBootstrap::capture(paths::AppPaths::under(dir / "loop"));
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().get_if<AppError::Io>()->errnum, ELOOP);
}

TEST(UiLocaleCapture, JsonFormHasItsMembersInOrder) {
    UiLocaleBootstrap data{true, {"mn", "ja-JP"}};
    EXPECT_EQ(data.to_json().dump(), R"({"existingProfile":true,"preferredLanguages":["mn","ja-JP"]})");
    // An empty language list must still be written as an array, not as null.
    EXPECT_EQ(UiLocaleBootstrap{}.to_json().dump(), R"({"existingProfile":false,"preferredLanguages":[]})");
}

namespace {

// [App[a, b, sorrelwick_quit]] installed, as after set-up.
struct LocaleMenu {
    platform::menu::MenuService menus;
    // This is the same entry that goes into the submenu, not a copy, so tests can read a changed
    // text directly through it.
    platform::menu::Entry quit = platform::menu::make_item("sorrelwick_quit", "Quit Sorrelwick");

    LocaleMenu() {
        auto bar = std::make_shared<platform::menu::MenuBar>();
        bar->entries.push_back(platform::menu::make_submenu(
            "Sorrelwick", {platform::menu::make_item("a", "A"), platform::menu::make_item("b", "B"), quit}));
        // EXPECT is used because the ASSERT macros return from the function and do not compile in
        // a constructor.
        EXPECT_TRUE(menus.set_app_menu(bar).ok());
    }
};

}  // namespace

TEST(SetUiLocale, SetsTheQuitItemText) {
    // The item starts with the English text, so en comes after ja to make sure that it really gets
    // set.
    const std::pair<const char*, const char*> cases[] = {
        {"ja", "Sorrelwickを終了"}, {"en", "Quit Sorrelwick"}, {"mn", "Sorrelwick-ээс гарах"}};
    LocaleMenu m;
    for (const auto& [code, text] : cases) {
        ASSERT_TRUE(ui_locale::set_ui_locale(m.menus, code).ok()) << code;
        EXPECT_EQ(m.quit->text, text);
    }
}

TEST(SetUiLocale, RefusesOtherCodesAndLeavesTheMenu) {
    LocaleMenu m;
    // With the Japanese text set first, a refused code that fell back to some default language
    // would show up below.
    ASSERT_TRUE(ui_locale::set_ui_locale(m.menus, "ja").ok());
    // Codes must match exactly: other case, a region, a space, an empty string or an unsupported
    // language are all refused.
    for (const char* code : {"JA", "ja-JP", "", " ja", "de"}) {
        auto result = ui_locale::set_ui_locale(m.menus, code);
        ASSERT_FALSE(result.ok()) << code;
        EXPECT_EQ(result.error().message_key(), "native.locale.invalid");
        EXPECT_EQ(result.error().to_string(), "表示言語が不正です");
        EXPECT_EQ(m.quit->text, "Sorrelwickを終了");
    }
}

TEST(SetUiLocale, WithoutAQuitItemTheMenuIsUnavailable) {
    using Kind = MenuEntry::Kind;
    struct Case {
        const char* what;
        std::function<platform::menu::Bar()> bar;  // nullptr result: no menu installed
    };
    // Only a plain item with the id sorrelwick_quit inside a submenu will do. A different id, a
    // check item, or the right item at the top level of the bar gives the same error as no menu at
    // all.
    const Case cases[] = {
        {"no menu", [] { return platform::menu::Bar(); }},
        {"no item",
         [] {
             auto bar = std::make_shared<platform::menu::MenuBar>();
             bar->entries.push_back(
                 platform::menu::make_submenu("App", {platform::menu::make_item("quit", "Quit")}));
             return bar;
         }},
        {"only a check item",
         [] {
             auto bar = std::make_shared<platform::menu::MenuBar>();
             bar->entries.push_back(platform::menu::make_submenu(
                 "App", {platform::menu::make_item("sorrelwick_quit", "Q", Kind::Check)}));
             return bar;
         }},
        {"not in a submenu",
         [] {
             auto bar = std::make_shared<platform::menu::MenuBar>();
             bar->entries.push_back(platform::menu::make_item("sorrelwick_quit", "Q"));
             return bar;
         }},
    };
    for (const auto& c : cases) {
        platform::menu::MenuService menus;
        // An empty Bar skips the installation, so the service stays without a menu.
        if (auto bar = c.bar()) {
            ASSERT_TRUE(menus.set_app_menu(bar).ok());
        }
        // en is a valid code, so the failure can only come from the menu.
        auto result = ui_locale::set_ui_locale(menus, "en");
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().message_key(), "native.locale.menuUnavailable") << c.what;
        EXPECT_EQ(result.error().to_string(), "アプリメニューを更新できません") << c.what;
    }
}

TEST(SetUiLocale, PassesACheckItemOverForThePlainOne) {
    auto check = platform::menu::make_item("sorrelwick_quit", "checked", MenuEntry::Kind::Check);
    auto plain = platform::menu::make_item("sorrelwick_quit", "plain");
    auto bar = std::make_shared<platform::menu::MenuBar>();
    // The search has to get past a top-level item and a check item with the same id before it
    // reaches the plain item in the second submenu.
    bar->entries.push_back(platform::menu::make_item("top", "Top"));
    bar->entries.push_back(platform::menu::make_submenu("First", {check}));
    bar->entries.push_back(platform::menu::make_submenu("Second", {plain}));
    platform::menu::MenuService menus;
    ASSERT_TRUE(menus.set_app_menu(bar).ok());
    ASSERT_TRUE(ui_locale::set_ui_locale(menus, "mn").ok());
    EXPECT_EQ(check->text, "checked");
    EXPECT_EQ(plain->text, "Sorrelwick-ээс гарах");
}

TEST(SetUiLocale, PlatformFailuresCarryTheirText) {
    {
        LocaleMenu m;
        // A string returned by the hook makes the named operation fail with that text; nullopt
        // lets it go ahead.
        m.menus.set_fault_hook([](std::string_view op) -> std::optional<std::string> {
            if (op == "set_text") return "item is gone";
            return std::nullopt;
        });
        auto result = ui_locale::set_ui_locale(m.menus, "ja");
        ASSERT_FALSE(result.ok());
        // A failure while setting the text gets the menuUnavailable key but keeps the platform's
        // own message.
        EXPECT_EQ(result.error().message_key(), "native.locale.menuUnavailable");
        EXPECT_EQ(result.error().to_string(), "item is gone");
    }
    LocaleMenu m;
    m.menus.set_fault_hook([](std::string_view op) -> std::optional<std::string> {
        // Here the failure comes earlier, while the menu's items are being listed.
        if (op == "items") return "menu is gone";
        return std::nullopt;
    });
    auto result = ui_locale::set_ui_locale(m.menus, "ja");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "general");
    // Unlike the set_text failure, this one is passed on as a plain general error with no key of
    // its own.
    EXPECT_EQ(result.error().message_key(), "native.error.general");
    EXPECT_EQ(result.error().to_string(), "menu is gone");
    // The search failed before the item was found, so its text is untouched.
    EXPECT_EQ(m.quit->text, "Quit Sorrelwick");
}
