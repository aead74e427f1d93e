// The framed request of the OCR text layer: lengths, records and their
// limits, checked on real PDFs made here.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>

#include "ocr/request.h"
#include "pdf/update_fixtures.h"

namespace {

// Low byte first, whatever the machine's own order: 16,777,217 is 0x01000001 and becomes the bytes
// 01 00 00 01.
std::string le32(std::uint32_t n) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

// Layout of a message: four bytes with the JSON's length, the JSON, then the document up to the
// end. The length always matches here; cases with a wrong one call le32 themselves.
std::string frame(const std::string& json, const std::string& pdf) {
    return le32(static_cast<std::uint32_t>(json.size())) + json + pdf;
}

// `count` Letter pages without content.
std::string pages(int count) {
    QPDF q;
    q.emptyPDF();
    QPDFPageDocumentHelper helper(q);
    for (int i = 0; i < count; ++i) {
        // Each page becomes an object of its own in the file, and the false argument appends it
        // behind the pages already there.
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(
                           QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"))),
                       false);
    }
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    auto buf = w.getBufferSharedPointer();
    // Copied by length, since PDF bytes may include zeros, and before the shared buffer is
    // released on return.
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Built once and shared by the tests, whose valid page indexes are therefore 0 to 2.
const std::string& three_pages() {
    static const std::string pdf = pages(3);
    return pdf;
}

// The arguments are pasted in as raw JSON, not as values, so a case can pass "1.0", "null" or a
// quoted number and test the reader with it.
std::string entry(const std::string& page_index, const std::string& words = "[]",
                  const std::string& rotation = "0") {
    return R"({"pageIndex":)" + page_index + R"(,"rotation":)" + rotation + R"(,"words":)" + words + "}";
}

// Gives a list holding a single word, ready to be the words argument of an entry.
std::string word(const std::string& members) {
    return "[{" + members + "}]";
}

// The four box members without braces or a trailing comma, so that others can be put in front of
// them.
const std::string kBox = R"("x":10,"y":100,"width":50,"height":20)";

bool accepted(const std::string& message) {
    return ocr::read_request(message).ok();
}

// Every refused frame gives the same general error, which does not say what was wrong. A failed
// case is therefore told apart by the caller's SCOPED_TRACE, where there is one.
void expect_invalid(const std::string& message) {
    auto got = ocr::read_request(message);
    ASSERT_FALSE(got);
    const AppError& e = got.error();
    EXPECT_EQ(e.code(), "general");
    EXPECT_EQ(e.to_string(), "Invalid OCR text layer");
    EXPECT_EQ(e.message_key(), "native.error.general");
}

// The JSON part may take 1 to 16,777,216 bytes (16 MiB). Spaces behind "[]" reach the limit
// without adding entries: 2 + 16,777,214 is accepted, 2 + 16,777,215 is refused although all the
// announced bytes are there. In "n past the end" 100 bytes are announced but only 52 follow.
TEST(OcrFrame, Limits) {
    const std::string& pdf = three_pages();
    struct Case {
        const char* name;
        std::string message;
        bool ok;
    };
    const Case cases[] = {
        {"an empty list", frame("[]", pdf), true},
        {"eight bytes", le32(0) + "%PDF", false},
        {"n = 0", frame("", pdf), false},
        {"n past the end", le32(100) + "[]" + pdf.substr(0, 50), false},
        {"n = 16,777,217 with that many bytes", le32(16'777'217) + "[]" + std::string(16'777'215, ' ') + pdf,
         false},
        {"document part of four bytes", frame("[]", "%PDF"), false},
        {"%PDF without the hyphen", frame("[]", "%PDF1.7" + pdf.substr(8)), false},
        {"junk before the header", frame("[]", " " + pdf), false},
        {"not an array", frame("{}", pdf), false},
        {"an entry that is not an object", frame("[1]", pdf), false},
        {"not JSON", frame("[", pdf), false},
        {"not a PDF behind the header", frame("[]", "%PDF-1.7 nothing here"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ok)
            EXPECT_TRUE(accepted(c.message));
        else
            expect_invalid(c.message);
    }
    // The largest JSON part there may be.
    EXPECT_TRUE(accepted(frame("[]" + std::string(16'777'214, ' '), pdf)));
}

TEST(OcrFrame, EntryAndWordCounts) {
    // One page more than the entry limit, so that the entry with index 10,000 names a real page
    // and only the count can be the reason for the refusal.
    const std::string many = pages(10'001);
    auto entries = [](int n) {
        std::string json = "[";
        // Each entry names its own page, because a repeated index would be refused for that
        // instead.
        for (int i = 0; i < n; ++i) json += (i ? "," : "") + entry(std::to_string(i));
        return json + "]";
    };
    EXPECT_TRUE(accepted(frame(entries(10'000), many)));
    expect_invalid(frame(entries(10'001), many));

    // All the words go into one entry on page 0; 50,000 are accepted there and one more is
    // refused.
    auto words = [](int n) {
        std::string json = "[";
        for (int i = 0; i < n; ++i) json += (i ? ",{" : "{") + std::string(R"("text":"a",)") + kBox + "}";
        return json + "]";
    };
    EXPECT_TRUE(accepted(frame("[" + entry("0", words(50'000)) + "]", three_pages())));
    expect_invalid(frame("[" + entry("0", words(50'001)) + "]", three_pages()));
}

TEST(OcrFrame, EntriesAndWords) {
    std::string kana;
    // Three bytes each in UTF-8, so 1,365 of them make 4,095. The cases below add "a" for 4,096
    // bytes and "ab" for 4,097, which shows that the limit counts bytes, not characters.
    for (int i = 0; i < 1365; ++i) kana += "あ";
    struct Case {
        const char* name;
        std::string json;
        bool ok;
    };
    // Numbers are judged by how they are written as well as by value: an index of 1.0 or a
    // rotation of 90.0 is refused, while coordinates may be whole, fractional or with an exponent.
    // Index 4294967296 would turn into a valid 0 if cut to 32 bits. Coordinates stop short of one
    // million on either side, and 1e39 is also beyond what a float holds. Unknown members are
    // ignored, but a repeated one refuses the whole request.
    const Case cases[] = {
        {"a valid word", "[" + entry("0", word(R"("text":"Hello",)" + kBox)) + "]", true},
        {"pages in any order", "[" + entry("2") + "," + entry("0") + "]", true},
        {"repeated pageIndex", "[" + entry("1") + "," + entry("1") + "]", false},
        {"pageIndex = page count", "[" + entry("3") + "]", false},
        {"pageIndex -1", "[" + entry("-1") + "]", false},
        {"pageIndex 1.0", "[" + entry("1.0") + "]", false},
        {"pageIndex \"0\"", "[" + entry("\"0\"") + "]", false},
        {"pageIndex 2^32", "[" + entry("4294967296") + "]", false},
        {"pageIndex null", "[" + entry("null") + "]", false},
        {"rotation 90", "[" + entry("0", "[]", "90") + "]", true},
        {"rotation 270", "[" + entry("0", "[]", "270") + "]", true},
        {"rotation 45", "[" + entry("0", "[]", "45") + "]", false},
        {"rotation -90", "[" + entry("0", "[]", "-90") + "]", false},
        {"rotation 90.0", "[" + entry("0", "[]", "90.0") + "]", false},
        {"rotation 360", "[" + entry("0", "[]", "360") + "]", false},
        {"missing words", R"([{"pageIndex":0,"rotation":0}])", false},
        {"words not a list", "[" + entry("0", "{}") + "]", false},
        {"extra member lang", R"([{"lang":"mon","pageIndex":0,"rotation":0,"words":[]}])", true},
        {"repeated member", R"([{"pageIndex":0,"pageIndex":1,"rotation":0,"words":[]}])", false},
        {"width 0", "[" + entry("0", word(R"("text":"a","x":1,"y":1,"width":0,"height":1)")) + "]", false},
        {"height -1", "[" + entry("0", word(R"("text":"a","x":1,"y":1,"width":1,"height":-1)")) + "]", false},
        {"x 1e6", "[" + entry("0", word(R"("text":"a","x":1000000,"y":1,"width":1,"height":1)")) + "]",
         false},
        {"x -999999", "[" + entry("0", word(R"("text":"a","x":-999999,"y":1,"width":1,"height":1)")) + "]",
         true},
        {"real coordinates",
         "[" + entry("0", word(R"("text":"a","x":1.25,"y":0.5,"width":1e2,"height":3)")) + "]", true},
        {"width 1e39", "[" + entry("0", word(R"("text":"a","x":1,"y":1,"width":1e39,"height":1)")) + "]",
         false},
        {"x as text", "[" + entry("0", word(R"("text":"a","x":"1","y":1,"width":1,"height":1)")) + "]",
         false},
        {"text 4,096 bytes", "[" + entry("0", word(R"("text":")" + kana + "a\"," + kBox)) + "]", true},
        {"text 4,097 bytes", "[" + entry("0", word(R"("text":")" + kana + "ab\"," + kBox)) + "]", false},
        {"text missing", "[" + entry("0", word(kBox)) + "]", false},
        {"text not a string", "[" + entry("0", word(R"("text":5,)" + kBox)) + "]", false},
        {"height missing", "[" + entry("0", word(R"("text":"a","x":1,"y":1,"width":1)")) + "]", false},
        {"word member repeated",
         "[" + entry("0", word(R"("text":"a","x":1,"x":2,"y":1,"width":1,"height":1)")) + "]", false},
        {"extra word member", "[" + entry("0", word(R"("text":"a","conf":91,)" + kBox)) + "]", true},
        {"word not an object", "[" + entry("0", "[1]") + "]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = frame(c.json, three_pages());
        if (c.ok)
            EXPECT_TRUE(accepted(message));
        else
            expect_invalid(message);
    }
}

TEST(OcrFrame, ReadsTheRecords) {
    // The frame's document part points into the message, which must outlive it.
    const auto message = frame(
        R"([{"words":[{"height":20,"width":50.5,"y":-3,"x":1e1,"text":"Hi "}],"rotation":180,"pageIndex":2}])",
        three_pages());
    // The members stand in reverse order in this message, so they must be found by name and not by
    // position.
    auto got = ocr::read_request(message);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->pages.size(), 1u);
    const ocr::PageText& page = got->pages[0];
    EXPECT_EQ(page.page_index, 2u);
    EXPECT_EQ(page.rotation, 180);
    ASSERT_EQ(page.words.size(), 1u);
    // The trailing space is part of the text and is not trimmed.
    EXPECT_EQ(page.words[0].text, "Hi ");
    // Exact comparison is sound here, because 10, -3, 50.5 and 20 all have exact float values.
    EXPECT_EQ(page.words[0].x, 10.0f);
    EXPECT_EQ(page.words[0].y, -3.0f);
    EXPECT_EQ(page.words[0].width, 50.5f);
    EXPECT_EQ(page.words[0].height, 20.0f);
    // The document is everything behind the JSON, byte for byte.
    EXPECT_EQ(got->pdf, three_pages());
}

// Failure is a separate outcome from a count; value_or(0) turns it into 0, which none of the
// expected counts is, so a failed read cannot pass. The last text has a PDF header but nothing
// usable behind it, and must give an error rather than zero pages.
TEST(OcrFrame, CountsPagesOfEveryForm) {
    EXPECT_EQ(ocr::count_pages(three_pages()).value_or(0), 3u);
    EXPECT_EQ(ocr::count_pages(update_fixtures::one_page({.object_streams = true})).value_or(0), 1u);
    // Only /Encrypt, an empty user password: counted, for the writer to refuse.
    EXPECT_EQ(ocr::count_pages(update_fixtures::one_page({.user_password = ""})).value_or(0), 1u);
    // A password is needed: the text layer cannot be checked against it.
    EXPECT_FALSE(ocr::count_pages(update_fixtures::one_page({.user_password = "u"})));
    EXPECT_FALSE(ocr::count_pages("%PDF-1.7\nnot really\n"));
}

TEST(OcrFrame, EngineBeforeTheFrame) {
    // Both arguments are unusable: there is no engine and the text is not a frame. Getting the
    // "pdf" error instead of the "general" one shows that the engine is checked first.
    auto got = ocr::append_local_ocr("no frame at all", nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), "pdf");
    EXPECT_EQ(got.error().message_key(), "native.pdf.engineUnavailable");
}

}  // namespace
