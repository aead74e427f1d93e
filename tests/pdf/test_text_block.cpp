// Text blocks on real documents: line placement and the stream's bytes, the
// fallback font, page data forms, refusals, and the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "pdf/page_content_fixtures.h"
#include "pdf/scoped_locale.h"
#include "pdf/text_block.h"
#include "pdf/update_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace page_content;
using pdf::text_block::TextBlock;

constexpr const char* kA4 = "/MediaBox [0 0 595 842]";

// Failures here are recorded without stopping the test, because gtest's fatal assertions cannot be
// used in a function that returns a value. If the reader refuses the block, the caller goes on
// with a default TextBlock.
TextBlock block(const std::string& json) {
    auto parsed = base::json::parse_strict(json);
    EXPECT_TRUE(parsed) << json;
    auto t = pdf::text_block::read_text_block(*parsed);
    EXPECT_TRUE(t) << (t ? "" : t.error().to_string());
    return t ? *t : TextBlock{};
}

// Each successful write is also compared with its input by expect_sound_update, so a test that
// ignores the return value still checks the update. On failure the input comes back, which lets
// the caller's later checks run.
std::string written(const std::string& pdf, const std::string& json) {
    auto out = pdf::text_block::add_text_block(pdf, block(json));
    EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
    if (!out) return pdf;
    expect_sound_update(pdf, *out);
    return *out;
}

// The defaults end in a comma, so `members` must hold at least one member and no trailing comma.
// The default box is 200 by 20 at (100, 100), with y measured down from the top of the page.
std::string with(const std::string& members) {
    return R"({"pageIndex":0,"x":100,"y":100,"width":200,"height":20,"fontSize":10,)" + members + "}";
}

TEST(TextBlockPlacement, LinesAndSizes) {
    struct Case {
        const char* name;
        std::string members;
        std::vector<std::string> lines;  // expected substrings, in order
    };
    // On a page 842 high, baseline 100 becomes 842 - 100 = 742. Without a baseline, the middle of
    // the box is at 842 - 110 = 732, and a single line of size 10 sits 3.6 below it, at 728.40.
    // With two lines the first is at 733.20 and the next 12 lower, 1.2 times the size; baseline 5
    // would have given 837, so it plays no part.
    const Case cases[] = {
        {"one line on the baseline",
         R"("text":"Hello","baseline":100)",
         {"BT /SWTX4 10 Tf 0 0 0 rg\n", "1 0 0 1 100.00 742.00 Tm <00480065006C006C006F> Tj\n"}},
        {"one line centred", R"("text":"Hello")", {"1 0 0 1 100.00 728.40 Tm"}},
        {"two lines ignore the baseline",
         R"("text":"a\nb","baseline":5)",
         {"1 0 0 1 100.00 733.20 Tm <0061> Tj\n", "1 0 0 1 100.00 721.20 Tm <0062> Tj\n"}},
        {"an empty paragraph writes <>", R"("text":"a\n")", {"733.20 Tm <0061> Tj\n", "721.20 Tm <> Tj\n"}},
        {"size 1 drawn at 2", R"("text":"a","fontSize":1)", {" 2 Tf "}},
        {"size 500 drawn at 200", R"("text":"a","fontSize":500)", {" 200 Tf "}},
        {"colour as given", R"("text":"a","color":[0.85,0.1,0.1])", {"Tf 0.85 0.1 0.1 rg\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fontSize appears twice in a few cases: the later member is the one
        // the case means, so build it without the default.
        std::string json = with(c.members);
        if (c.members.find("fontSize") != std::string::npos)
            json = R"({"pageIndex":0,"x":100,"y":100,"width":200,"height":20,)" + c.members + "}";
        // The page starts without contents, so exactly two streams are expected: an opening "q"
        // and the text. The "Q" that starts the second stream closes that "q", so graphics state
        // left by older content cannot reach the text, which has its own q/Q pair.
        const std::vector<std::string> parts = contents(written(pages_pdf({kA4}), json), 0);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0], "q\n");
        const std::string& s = parts[1];
        EXPECT_TRUE(s.starts_with("Q\nq\nBT /SWTX")) << s;
        EXPECT_TRUE(s.ends_with("ET\nQ\n")) << s;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            // Searching from the previous match makes the order count. After a miss `at` is npos,
            // so the remaining lines of that case are reported as missing too.
            at = s.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << s;
        }
    }
}

TEST(TextBlockPlacement, FallbackFontResourceAndSameBytesUnderAGermanLocale) {
    testing_support::ScopedEnv windir("WINDIR", std::nullopt);
    testing_support::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    // The box does not start at the origin, so both offsets show in the result: x is 10 + 100 =
    // 110 and y is 862 - 100 = 762.
    const std::string pdf = pages_pdf({"/MediaBox [10 20 605 862]"});
    // Drawn in the default gothic font whatever key is asked for.
    const std::string json = with(R"("text":"集合 住宅","font":"mincho","baseline":100)");
    const std::string out = written(pdf, json);
    Loaded l = load(out);
    QPDFObjectHandle font =
        l.pages[0].getObjectHandle().getKey("/Resources").getKey("/Font").getKey("/SWTX4");
    ASSERT_TRUE(font.isDictionary());
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/KozGoPr6N-Regular");
    const std::string s = contents(out, 0)[1];
    // The hex string holds one four-digit UTF-16 code per character: 96C6, 5408, 0020 for the
    // space, 4F4F and 5B85.
    EXPECT_NE(s.find("1 0 0 1 110.00 762.00 Tm <96C6540800204F4F5B85> Tj\n"), std::string::npos) << s;
    EXPECT_EQ(s.find(" Tr "), std::string::npos);
    // German writes a decimal comma, and "110,00" would not be a PDF number. The skip comes last,
    // so the checks above run even where the locale is missing.
    pdf_testing::ScopedLocale german("de_DE.UTF-8");
    if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(written(pdf, json), out);
}

TEST(TextBlockPageData, ContentsAndInheritedResources) {
    auto stream = [](const std::string& s) {
        return "<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "\nendstream";
    };
    // Here /Contents is a single reference, not an array. The old stream has to survive byte for
    // byte between the opening "q" and the new text stream.
    const std::string single = pages_pdf({std::string(kA4) + " /Contents 4 0 R"}, {stream("0 0 m S")});
    const std::vector<std::string> parts = contents(written(single, with(R"("text":"a")")), 0);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "q\n");
    EXPECT_EQ(parts[1], "0 0 m S");

    // A page's own /Resources hides the inherited one completely. Adding only /SWTX4 to a new
    // dictionary on the page would lose /F1, so both fonts must be found there afterwards.
    const std::string inherited =
        pages_pdf({kA4}, {},
                  " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    Loaded l = load(written(inherited, with(R"("text":"a")")));
    QPDFObjectHandle fonts = l.pages[0].getObjectHandle().getKey("/Resources").getKey("/Font");
    EXPECT_TRUE(fonts.getKey("/F1").isDictionary());
    EXPECT_TRUE(fonts.getKey("/SWTX4").isDictionary());

    for (const auto& [name, pdf] : update_fixtures::good()) {
        SCOPED_TRACE(name);
        written(pdf, with(R"("text":"a")"));
    }
}

TEST(TextBlockErrors, BlankTextsRefusalsAndMissingPages) {
    const std::string three = pages_pdf({kA4, kA4, kA4});
    // pageIndex counts from 0 while the message counts from 1: index 3 in a three-page file is
    // reported as page 4.
    auto missing = pdf::text_block::add_text_block(
        three, block(R"({"pageIndex":3,"x":0,"y":0,"width":1,"height":1,"text":"a","fontSize":10})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "not_found");
    EXPECT_EQ(missing.error().to_string(), "見つかりません: ページ 4");

    // Blank texts answer the bytes unchanged, without reading them.
    std::vector<std::string> inputs{"garbage"};
    for (const auto& [name, pdf] : update_fixtures::encrypted()) inputs.push_back(pdf);
    for (const std::string& input : inputs) {
        // The text mixes a space, line breaks and the ideographic space U+3000, so blank means
        // more than ASCII white space.
        auto same = pdf::text_block::add_text_block(input, block(with(R"("text":" \n　\n")")));
        ASSERT_TRUE(same);
        EXPECT_EQ(*same, input);
    }
    // One of these files has an empty user password and opens without asking for one; it is
    // refused all the same.
    for (const auto& [name, pdf] : update_fixtures::encrypted()) {
        SCOPED_TRACE(name);
        auto out = pdf::text_block::add_text_block(pdf, block(with(R"("text":"a")")));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message_key(), "native.pdf.encryptedEdit");
    }
    for (const auto& [name, pdf] : update_fixtures::damaged()) {
        SCOPED_TRACE(name);
        auto out = pdf::text_block::add_text_block(pdf, block(with(R"("text":"a")")));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code(), "pdf");
    }
}

TEST(TextBlockReader, RequiredMembersAndTypes) {
    // Each row spoils one member of an otherwise complete block: a missing or negative pageIndex,
    // a string for x, no text, a two-part colour, a number for font. They are valid JSON, so the
    // refusal has to come from the reader.
    const char* invalid[] = {
        R"({"x":0,"y":0,"width":1,"height":1,"text":"a","fontSize":10})",
        R"({"pageIndex":-1,"x":0,"y":0,"width":1,"height":1,"text":"a","fontSize":10})",
        R"({"pageIndex":0,"x":"0","y":0,"width":1,"height":1,"text":"a","fontSize":10})",
        R"({"pageIndex":0,"x":0,"y":0,"width":1,"height":1,"fontSize":10})",
        R"({"pageIndex":0,"x":0,"y":0,"width":1,"height":1,"text":"a","fontSize":10,"color":[0,0]})",
        R"({"pageIndex":0,"x":0,"y":0,"width":1,"height":1,"text":"a","fontSize":10,"font":3})",
    };
    for (const char* json : invalid) {
        SCOPED_TRACE(json);
        auto parsed = base::json::parse_strict(json);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(pdf::text_block::read_text_block(*parsed));
    }
    // A null baseline or font counts as absent, an unknown member is ignored, and a missing colour
    // means black.
    const TextBlock t = block(
        R"({"pageIndex":2,"x":1,"y":2,"width":3,"height":4,"text":"t","fontSize":5,"baseline":null,"font":null,"other":1})");
    EXPECT_EQ(t.page_index, 2u);
    EXPECT_FALSE(t.baseline);
    EXPECT_FALSE(t.font);
    EXPECT_EQ(t.color, (std::array<float, 3>{0, 0, 0}));
}

}  // namespace
