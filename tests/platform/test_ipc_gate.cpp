// The channel's gate as a rule: what it decides from the method, address,
// key, calling page, Origin and access rules, with no WebKit in the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/access_rules.h"
#include "platform/linux/ipc_scheme.h"

// The table names only the members a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using platform::ipc::GateDecision;
using platform::ipc::GateRequest;
using platform::ipc::Route;
using Kind = GateDecision::Kind;

// 64 characters, so the table can try a key one shorter, one longer, and one of the same length
// with other content.
const std::string kKey(64, 'a');
constexpr const char* kApp = "sorrelwick://localhost/index.html";

// One row of the table: what the request looks like, then what the gate must decide. The defaults
// describe a call that passes, namely a POST of fonts_present with the right key from the app's
// page in window "main". A row therefore sets just what it is about, and a refusal can be traced
// to that one change.
struct Case {
    const char* what;
    std::string method = "POST";
    // Setting it replaces the whole address, while the separate path still comes from the member
    // below.
    std::string uri;  // "ipc://localhost/" + path when empty
    std::string path = "fonts_present";
    std::optional<std::string> key = kKey;
    std::optional<std::string> page = std::string(kApp);
    // Absent by default, so the plain rows also show that a request without an Origin is accepted
    // from an app page.
    std::optional<std::string> origin;
    std::optional<std::string> label = std::string("main");
    bool automation = false;
    // What the gate must decide.
    Kind kind = Kind::Pass;
    Route route = Route::Command;
    int status = 0;          // of a refusal
    std::string text;        // of a refusal
    std::string note;        // a part of the logged note; empty: none logged
    std::size_t scopes = 0;  // for a pass
};

// Builds the request the way the channel would see it and asks the real gate. It shares its name
// with platform::ipc::decide, hence the qualified call at the end.
GateDecision decide(const Case& c, const config::AccessRules& rules) {
    std::vector<app::Header> headers;
    headers.emplace_back("Content-Type", "application/json");
    // An absent key leaves the header out altogether, which is a different case from sending an
    // empty or wrong one.
    if (c.key) headers.emplace_back("sw-ipc-key", *c.key);
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const std::string uri = c.uri.empty() ? "ipc://localhost/" + c.path : c.uri;
    const std::string path = "/" + c.path;
    // The page goes in as a view into the case's own string, so the case has to outlive the
    // request. It does, as the decision is made before this function returns.
    GateRequest request{
        c.method, uri, path, headers, c.page ? std::optional<std::string_view>(*c.page) : std::nullopt,
        c.label};
    return platform::ipc::decide(request, kKey, rules, c.automation);
}

// Turns a row into an expected refusal. An empty text means the text is not compared, as for the
// bad escape; an empty note is stricter and means that nothing may be logged.
Case refused(Case c, int status, std::string text, std::string note = "") {
    c.kind = Kind::Refuse;
    c.status = status;
    c.text = std::move(text);
    c.note = std::move(note);
    return c;
}

// Turns a row into an expected pass. Kind::Pass is already the default, but setting it here keeps
// the result right whatever the row was built with.
Case passes(Case c, Route route, std::size_t scopes = 0) {
    c.kind = Kind::Pass;
    c.route = route;
    c.scopes = scopes;
    return c;
}

}  // namespace

TEST(IpcGate, DecidesFromWhatWebKitTellsOfTheRequest) {
    // The host given here feeds the scope of the opener command: the open_url row expects one
    // scope entry, while the window commands expect none.
    const auto rules = config::make_access_rules("sorrelwick.example");
    // The same answer text is expected for each refused page or Origin of this command. The reason
    // appears in the logged note alone, so the caller is not told which check failed.
    const std::string acl = "Command fonts_present not allowed by ACL";
    std::vector<Case> cases = {
        passes({"an app page without Origin"}, Route::Command),
        passes({.what = "an app page with its own Origin", .origin = "sorrelwick://localhost"},
               Route::Command),
        passes({.what = "a page address with a query", .page = "sorrelwick://localhost?x=1"}, Route::Command),
        {.what = "the preflight", .method = "OPTIONS", .key = std::nullopt, .kind = Kind::Preflight},
        refused({.what = "GET", .method = "GET"}, 400, "IPC calls are POST requests"),
        refused({.what = "another host", .uri = "ipc://other/fonts_present"}, 400, "unknown IPC address"),
        refused({.what = "a bad escape", .path = "fonts%zz"}, 400, "", ""),
        refused({.what = "an unknown command", .path = "no_such_command"}, 404,
                "Command no_such_command not found"),

        // The key: absent, wrong, a prefix, longer. Dropped, logged, never answered.
        {.what = "no key", .key = std::nullopt, .kind = Kind::Drop, .note = "without the invoke key dropped"},
        {.what = "a wrong key", .key = std::string(64, 'b'), .kind = Kind::Drop, .note = "invoke key"},
        {.what = "a prefix of the key",
         .key = std::string(63, 'a'),
         .kind = Kind::Drop,
         .note = "invoke key"},
        {.what = "the key and more", .key = kKey + "a", .kind = Kind::Drop, .note = "invoke key"},
        {.what = "a foreign page without the key",
         .key = std::nullopt,
         .page = "https://other.example/",
         .kind = Kind::Drop,
         .note = "invoke key"},

        // The page and Origin: only the app's origin calls, whichever says otherwise.
        refused({.what = "no page", .page = std::nullopt}, 403, acl, "refused fonts_present from no page"),
        refused({.what = "a foreign page", .page = "https://other.example/"}, 403, acl,
                "refused fonts_present from https://other.example/"),
        refused({.what = "a host that only starts like ours", .page = "sorrelwick://localhost.evil/"}, 403,
                acl, "from sorrelwick://localhost.evil/"),
        refused({.what = "another scheme", .page = "http://localhost/"}, 403, acl, "from http://localhost/"),
        refused(
            {.what = "an app page sending a foreign Origin", .origin = "https://other.example"}, 403, acl,
            "refused fonts_present from sorrelwick://localhost/index.html (Origin https://other.example)"),
        refused({.what = "an app page sending Origin null", .origin = "null"}, 403, acl, "(Origin null)"),
        refused({.what = "an Origin with a path", .origin = "sorrelwick://localhost/"}, 403, acl,
                "(Origin sorrelwick://localhost/)"),
        refused({.what = "a foreign page sending our Origin",
                 .page = "https://other.example/",
                 .origin = "sorrelwick://localhost"},
                403, acl, "from https://other.example/"),

        // The access rules of plug-in commands, by the calling window.
        passes({.what = "a granted plug-in command", .path = "plugin:window|set_title"}, Route::Plugin),
        passes({.what = "a granted plug-in command in a w- window",
                .path = "plugin:window|set_title",
                .label = "w-0123456789ab"},
               Route::Plugin),
        passes({.what = "a scoped plug-in command", .path = "plugin:opener|open_url"}, Route::Plugin, 1),
        refused({.what = "a window outside the rules", .path = "plugin:window|set_title", .label = "editor"},
                403, "Command plugin:window|set_title not allowed by ACL"),
        refused({.what = "a view of no window", .path = "plugin:window|set_title", .label = std::nullopt},
                403, "Command plugin:window|set_title not allowed by ACL"),
        refused({.what = "an unknown plug-in command", .path = "plugin:window|no_such"}, 403,
                "Command plugin:window|no_such not allowed by ACL"),
        passes({.what = "the program's own command in a window outside the rules", .label = "editor"},
               Route::Command),

        // The automation commands exist only with automation on.
        passes({.what = "echo with automation", .path = "sw_automation_echo", .automation = true},
               Route::Echo),
        passes({.what = "windows with automation", .path = "sw_automation_windows", .automation = true},
               Route::Windows),
        refused({.what = "echo without automation", .path = "sw_automation_echo"}, 404,
                "Command sw_automation_echo not found"),
        refused({.what = "echo from a foreign page",
                 .path = "sw_automation_echo",
                 .page = "https://other.example/",
                 .automation = true},
                403, "Command sw_automation_echo not allowed by ACL", "from https://other.example/"),
    };
    for (const Case& c : cases) {
        // Adds the row's description to a failure message, since the line number is the same for
        // each row.
        SCOPED_TRACE(c.what);
        const GateDecision d = decide(c, rules);
        EXPECT_EQ(d.kind, c.kind);
        // Answer fields are compared for refusals alone. A drop or a preflight is judged by its
        // kind and by the note below.
        if (c.kind == Kind::Refuse) {
            EXPECT_EQ(d.answer.form, app::Answer::Form::Failure);
            EXPECT_EQ(d.answer.status, c.status);
            if (!c.text.empty()) {
                EXPECT_EQ(d.answer.text, c.text);
            }
        }
        // Route and scopes have a meaning once the call is let through, so other kinds skip them.
        if (c.kind == Kind::Pass) {
            EXPECT_EQ(d.route, c.route);
            EXPECT_EQ(d.scopes.size(), c.scopes);
        }
        if (c.note.empty()) {
            // The note is dereferenced in the failure message, which gtest evaluates just when the
            // expectation fails, and then a note exists.
            EXPECT_FALSE(d.note) << *d.note;
        } else {
            // An assertion rather than an expectation, because the next line dereferences the
            // note. If it fails, the remaining rows are not run.
            ASSERT_TRUE(d.note);
            // A part of the note is enough, so a row can name the page or the Origin without
            // repeating the whole sentence.
            EXPECT_NE(d.note->find(c.note), std::string::npos) << *d.note;
        }
    }
}

// The page sends names through encodeURIComponent, so ':' arrives as %3A and '|' as %7C. The
// access rules have to be asked about the decoded name; matching the raw path would find no such
// plug-in command.
TEST(IpcGate, TheCommandNameIsDecoded) {
    const auto rules = config::make_access_rules("sorrelwick.example");
    Case c{.what = "escaped", .path = "plugin%3Awindow%7Cset_title"};
    const GateDecision d = decide(c, rules);
    EXPECT_EQ(d.kind, Kind::Pass);
    // The decision carries the decoded name, so whoever runs the command does not have to decode
    // it a second time.
    EXPECT_EQ(d.name, "plugin:window|set_title");
    EXPECT_EQ(d.route, Route::Plugin);
}
