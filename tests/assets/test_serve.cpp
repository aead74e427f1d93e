/*
 * Checks the serving of built-in assets, from request URL to response. A URL is reduced to a path,
 * the path is expanded to candidate keys, and the first key that can be unpacked from the table
 * supplies the body, with the index page as the last resort. Pages additionally get a content
 * security policy extended with hashes and nonces. The Fixture packs real Brotli streams into one
 * blob for the table, so lookup, unpacking and the fallback run together.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/serve.h"
#include "config/app_config.h"

using namespace std::string_literals;

namespace {

// The size variable works both ways: it goes in as the capacity of the buffer and comes back as
// the length written, to which the string is then cut.
std::string compress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const std::string kPage =
    "<!doctype html><html lang=\"en\"><head><script type=\"module\" crossorigin "
    "src=\"/assets/index-x.js\"></script></head><body><div id=\"root\"></div></body></html>";
// The s suffix is needed because the data begins with a zero byte; as a plain C string it would be
// empty.
const std::string kWasm = "\0asm\x01\0\0\0"s + std::string(100, '\0');
const std::string kPng = "\x89PNG\r\n\x1a\n"s + std::string(40, 'p');
const std::string kOtf = "OTTO"s + std::string(60, '\x01');
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// A re-export chunk: tiny, stored longer than it is.
const std::string kTiny = "export { i as invoke } from \"./core-DNaw6KYU.js\";\n/*59 b*/\n";

// A table of real Brotli data, as the build would make it.
class Fixture {
  public:
    // Stores each distinct content once and lets the keys that share it point to the same place.
    // With damage_js set, the streams of .js keys are spoiled before storing, while other keys
    // stay readable.
    explicit Fixture(std::vector<std::pair<std::string, std::string>> files, bool damage_js = false) {
        std::map<std::string, std::pair<std::size_t, std::size_t>> stored_once;
        for (auto& [key, bytes] : files) {
            keys_.push_back(key);
            auto it = stored_once.find(bytes);
            if (it == stored_once.end()) {
                std::string c = compress(bytes);
                // The comma joins both steps under the one condition: a byte in the middle is
                // flipped and the last byte is cut off.
                if (damage_js && key.ends_with(".js")) c[c.size() / 2] ^= 0x55, c.resize(c.size() - 1);
                // The offset is the blob's length before the append, so it must be taken ahead of
                // the next line. If the first stream is 90 bytes long, it is stored as (0, 90) and
                // the second one starts at 90.
                it = stored_once.emplace(bytes, std::pair(blob_.size(), c.size())).first;
                blob_ += c;
            }
            offsets_.push_back(it->second);
        }
        // A second pass, made once keys_ and blob_ have stopped growing, so nothing an entry may
        // refer to is moved by a later push_back.
        for (std::size_t i = 0; i < keys_.size(); ++i)
            entries_.push_back({keys_[i], offsets_[i].first, offsets_[i].second});
        hashes_ = {{assets::HashKind::Script, "'sha256-AAAA'"}, {assets::HashKind::Script, "'sha256-BBBB'"}};
        pages_ = {{"/index.html", 0, 0}};
    }
    // Hands over a bare pointer into blob_ without a length, so the tests keep the fixture alive
    // for as long as they use the table.
    assets::AssetTable table() const {
        return assets::AssetTable(reinterpret_cast<const unsigned char*>(blob_.data()), entries_, hashes_,
                                  pages_, {});
    }
    const std::vector<assets::Entry>& entries() const { return entries_; }

  private:
    std::vector<std::string> keys_;
    // Offset and compressed size, at the same index as the key in keys_.
    std::vector<std::pair<std::size_t, std::size_t>> offsets_;
    // The compressed streams end to end, with nothing between them; only the entries know where
    // one stops.
    std::string blob_;
    std::vector<assets::Entry> entries_;
    std::vector<assets::CspHash> hashes_;
    std::vector<assets::PageHashes> pages_;
};

// Returned as a fresh temporary, so it is built directly in the caller's variable and never moved.
// kWasm is listed under two keys to exercise shared storage.
Fixture standard() {
    return Fixture({
        {"/index.html", kPage},
        {"/assets/index-x.js", "console.log('app');\n"},
        {"/a b.js", "export const spaced = 1;\n"},
        {"/assets/core-DnnZJw23.js", kTiny},
        {"/assets/pdfium-x.wasm", kWasm},
        {"/pdf-engine/pdfium.wasm", kWasm},
        {"/pdf-engine/fonts/Noto.otf", kOtf},
        {"/sorrelwick-icon.png", kPng},
        {"/logo.svg", kSvg},
        {"/ocr/models/LICENSE", "licence text"},
        {"/help.html", "<p>help</p>"},
        {"/guide/index.html", "<p>guide</p>"},
    });
}

}  // namespace

TEST(AssetPath, RequestPaths) {
    struct Case {
        const char* url;
        const char* path;
    };
    // Covers the reduction of a URL to a path: query and fragment are dropped, as is a trailing
    // slash, and an empty path becomes index.html. "%20" is decoded, "%ff" is not valid UTF-8 and
    // turns into the replacement character, and "%zz" is no escape at all and stays as written. A
    // URL with a foreign scheme is answered as the index.
    for (Case c : {
             Case{"sorrelwick://localhost", "index.html"},
             Case{"sorrelwick://localhost/", "index.html"},
             Case{"sorrelwick://localhost/index.html", "index.html"},
             Case{"sorrelwick://localhost/?x#y", "index.html"},
             Case{"sorrelwick://localhost/a%20b.js", "a b.js"},
             Case{"sorrelwick://localhost/assets/x.js?v=1", "assets/x.js"},
             Case{"sorrelwick://localhost/guide/", "guide"},
             Case{"sorrelwick://localhost/%ff.js", "\xef\xbf\xbd.js"},
             Case{"sorrelwick://localhost/%zz", "%zz"},
             Case{"other://host/x.js", "index.html"},
         }) {
        EXPECT_EQ(assets::request_path(c.url), c.path) << c.url;
    }
    // Every candidate is an exact key with its leading "/".
    EXPECT_EQ(assets::candidates("p"),
              (std::vector<std::string>{"/p", "/p.html", "/p/index.html", "/index.html"}));
}

TEST(AssetServe, AnswersKeysAndFallsBackToThePage) {
    auto fx = standard();
    auto table = fx.table();
    const auto policy = config::make_config().csp;
    struct Case {
        const char* url;
        std::string body;
        const char* type;
    };
    // "help" is found by adding .html and "guide" by adding /index.html, following the order of
    // the candidates. The type is worked out from the served bytes and the requested path
    // together: a missing .js gives the page as text/javascript, while a missing .wasm gives
    // text/html, because wasm is recognised by its leading bytes.
    for (const Case& c : {
             Case{"sorrelwick://localhost", kPage, "text/html"},
             Case{"sorrelwick://localhost/", kPage, "text/html"},
             Case{"sorrelwick://localhost/index.html?x=1#y", kPage, "text/html"},
             Case{"sorrelwick://localhost/a%20b.js", "export const spaced = 1;\n", "text/javascript"},
             Case{"sorrelwick://localhost/help", "<p>help</p>", "text/html"},
             Case{"sorrelwick://localhost/guide", "<p>guide</p>", "text/html"},
             // Not in the table: the page, under the type of what was asked.
             Case{"sorrelwick://localhost/no/such/file.js", kPage, "text/javascript"},
             Case{"sorrelwick://localhost/missing.wasm", kPage, "text/html"},
             Case{"sorrelwick://localhost/pdf-engine/pdfium.wasm", kWasm, "application/wasm"},
             Case{"sorrelwick://localhost/assets/pdfium-x.wasm", kWasm, "application/wasm"},
             Case{"sorrelwick://localhost/pdf-engine/fonts/Noto.otf", kOtf, "application/font-sfnt"},
             Case{"sorrelwick://localhost/sorrelwick-icon.png", kPng, "image/png"},
             Case{"sorrelwick://localhost/logo.svg", kSvg, "image/svg+xml"},
             Case{"sorrelwick://localhost/ocr/models/LICENSE", "licence text", "text/html"},
             Case{"sorrelwick://localhost/assets/core-DnnZJw23.js", kTiny, "text/javascript"},
         }) {
        auto r = assets::serve(table, policy, c.url, "sorrelwick://localhost");
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_EQ(r.body, c.body) << c.url;
        EXPECT_EQ(r.content_type, c.type) << c.url;
        // Asked for in lower case here and in mixed case on the next line: header lookup must
        // ignore case.
        ASSERT_NE(r.header("content-type"), nullptr);
        EXPECT_EQ(*r.header("Content-Type"), c.type);
        ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
        // The last argument of serve comes back as the allowed origin.
        EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "sorrelwick://localhost");
    }
    EXPECT_EQ(kTiny.size(), 59u);
    for (const auto& e : fx.entries())
        if (e.key == "/assets/core-DnnZJw23.js") {
            // The stored size may exceed the unpacked one for very short files, so it cannot serve
            // as an upper bound for the output.
            EXPECT_GT(e.size, kTiny.size());
        }
}

TEST(AssetServe, PolicyOnPagesOnly) {
    auto fx = standard();
    auto table = fx.table();
    const auto policy = config::make_config().csp;

    auto page = assets::serve(table, policy, "sorrelwick://localhost/", "sorrelwick://localhost");
    ASSERT_NE(page.header("Content-Security-Policy"), nullptr);
    auto csp = config::parse_csp(*page.header("Content-Security-Policy"));
    // The hashes are appended after the configured sources, and the order is part of the check.
    EXPECT_EQ(csp["script-src"],
              (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'", "'sha256-AAAA'", "'sha256-BBBB'"}));
    // Both hashes are of the Script kind, so the style directive has to come through untouched.
    EXPECT_EQ(csp["style-src"], policy.at("style-src"));
    EXPECT_EQ(csp["object-src"], std::vector<std::string>{"'none'"});
    // Equal sizes show that the hashes were added to an existing directive and that no directive
    // was gained or lost.
    EXPECT_EQ(csp.size(), policy.size());

    auto script =
        assets::serve(table, policy, "sorrelwick://localhost/assets/index-x.js", "sorrelwick://localhost");
    EXPECT_EQ(script.header("Content-Security-Policy"), nullptr);
    // The fallback page is a page: it carries the policy too.
    auto fallback = assets::serve(table, policy, "sorrelwick://localhost/nope.js", "sorrelwick://localhost");
    // What decides is the content served, not the name asked for: the URL ends in .js, but the
    // body is the page.
    EXPECT_NE(fallback.header("Content-Security-Policy"), nullptr);
}

// With no index page there is nothing left to fall back to, so the answer is a plain-text error.
// It names the reduced path, without its leading slash, rather than one of the candidate keys.
TEST(AssetServe, MissingIndexIs500) {
    Fixture fx(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
    auto r = assets::serve(fx.table(), {}, "sorrelwick://localhost/nothing", "sorrelwick://localhost");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: nothing");
}

TEST(AssetServe, DamagedEntryFallsBackToThePage) {
    Fixture fx({{"/index.html", kPage}, {"/app.js", "console.log(1);\n" + std::string(500, 'x')}}, true);
    auto table = fx.table();
    // An entry that cannot be unpacked looks just like one that is absent, so serve moves on to
    // the next candidate and ends at the index page, whose stream was left whole.
    EXPECT_FALSE(table.get("/app.js").has_value());
    auto r = assets::serve(table, {}, "sorrelwick://localhost/app.js", "sorrelwick://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kPage);
}

TEST(AssetTable, DuplicatesShareStorageAndLookupsAreExact) {
    auto fx = standard();
    auto table = fx.table();
    const assets::Entry* a = nullptr;
    const assets::Entry* b = nullptr;
    // Iterates by reference, so the addresses taken point into the fixture's own entries and stay
    // valid after the loop.
    for (const auto& e : fx.entries()) {
        if (e.key == "/assets/pdfium-x.wasm") a = &e;
        if (e.key == "/pdf-engine/pdfium.wasm") b = &e;
    }
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->offset, b->offset);
    EXPECT_EQ(table.get("/pdf-engine/pdfium.wasm"), table.get("/assets/pdfium-x.wasm"));
    // The table does no tidying of slashes or case; that belongs to the steps that turn a URL into
    // candidates.
    for (const char* near_miss : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html"})
        EXPECT_FALSE(table.get(near_miss).has_value()) << near_miss;
}

TEST(AssetServe, NoncesReplacePlaceholders) {
    std::string page =
        "<script nonce=\"__SW_SCRIPT_NONCE__\"></script><style nonce=\"__SW_STYLE_NONCE__\">"
        "</style><script nonce=\"__SW_SCRIPT_NONCE__\"></script>";
    // The base has no script-src, so the directive must be created when the page turns out to need
    // one.
    config::Csp base{{"style-src", {"'unsafe-inline'"}}};
    // Changes the page in place as well as returning the policy, because the same nonces have to
    // appear in both.
    auto csp = assets::page_policy(base, {}, page);
    ASSERT_TRUE(csp.has_value());
    EXPECT_EQ(page.find("__SW_"), std::string::npos);
    auto& script = (*csp)["script-src"];
    // 'self' plus one nonce for each of the two script placeholders.
    ASSERT_EQ(script.size(), 3u);
    EXPECT_EQ(script[0], "'self'");
    for (int i : {1, 2}) {
        ASSERT_TRUE(script[i].starts_with("'nonce-")) << script[i];
        // Cuts the bare nonce out of its quoted form: "'nonce-" has 7 characters and the closing
        // quote is 1 more. For "'nonce-abc'", of length 11, this takes 3 characters from position
        // 7, "abc".
        std::string n = script[i].substr(7, script[i].size() - 8);
        EXPECT_NE(page.find("nonce=\"" + n + "\""), std::string::npos);
    }
    EXPECT_EQ((*csp)["style-src"].size(), 3u);  // 'unsafe-inline', 'self', one nonce
    // Neither nonce nor hash: the directive stays as it was.
    std::string plain = "<p>x</p>";
    auto unchanged = assets::page_policy(base, {}, plain);
    // Uses count, since operator[] would itself insert the missing directive. Adding a script-src
    // here would override whatever default the policy has for scripts.
    EXPECT_EQ(unchanged->count("script-src"), 0u);
    EXPECT_EQ((*unchanged)["style-src"], std::vector<std::string>{"'unsafe-inline'"});
}

TEST(AssetContentType, SignaturesBeforeExtensions) {
    struct Case {
        std::string bytes;
        const char* path;
        const char* type;
    };
    // The leading bytes win over the extension, as a PNG named x.bin shows, with .svg as the
    // exception. Where neither is known, the type is text/html. The dot in "v1.2/LICENSE" belongs
    // to a folder and does not count as an extension.
    for (const Case& c : {
             Case{kPng, "x.bin", "image/png"},
             Case{kWasm, "x.wasm", "application/wasm"},
             Case{"wOF2xxxx", "f.woff2", "application/font-woff"},
             Case{"\0\x01\0\0\0xx"s, "f.ttf", "application/font-sfnt"},
             Case{"%PDF-1.7", "doc", "application/pdf"},
             Case{kSvg, "a.svg", "image/svg+xml"},
             // An SVG is never sniffed, even when its bytes look like something else.
             Case{kPng, "a.svg", "image/svg+xml"},
             Case{"body{}", "a.css", "text/css"},
             Case{"a,b", "a.csv", "text/csv"},
             Case{"{}", "a.json", "application/json"},
             Case{"x", "a.mjs", "text/javascript"},
             Case{"x", "a.txt", "text/plain"},
             Case{"x", "a.ico", "image/vnd.microsoft.icon"},
             Case{"x", "models/eng.traineddata", "text/html"},
             Case{"x", "v1.2/LICENSE", "text/html"},
             // Text that starts like a bitmap is still text.
             Case{"BMW cars\n", "a.txt", "text/plain"},
         }) {
        EXPECT_EQ(assets::content_type(c.bytes, c.path), c.type) << c.path;
    }
}

TEST(AssetDecompress, RejectsTruncatedAndTrailingBytes) {
    std::string data(20000, 'a');
    // Breaks up the run of equal letters at every seventh position, so the stream carries varied
    // data and not one long repeat.
    for (int i = 0; i < 20000; i += 7) data[i] = static_cast<char>('a' + i % 26);
    std::string c = compress(data);
    // The span only borrows the string's bytes. Passing a temporary such as c + "zz" works because
    // it lives until the end of the full expression, which includes the call to decompress.
    auto as_span = [](const std::string& s) {
        return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    EXPECT_EQ(assets::decompress(as_span(c)), data);
    // Without its last three bytes the stream never reaches its end, so the part already unpacked
    // must not be returned.
    EXPECT_FALSE(assets::decompress(as_span(c.substr(0, c.size() - 3))).has_value());
    // Here the stream is complete but input remains after it. That has to be refused too, as it
    // would mean an entry's recorded size is wrong.
    EXPECT_FALSE(assets::decompress(as_span(c + "zz")).has_value());
    // Empty input is not an empty file: even that needs a valid stream, so the result is no value
    // instead of an empty string.
    EXPECT_FALSE(assets::decompress(as_span("")).has_value());
}
