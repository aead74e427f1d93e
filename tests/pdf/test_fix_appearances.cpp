/*
 * Sends a page with four annotations through the appearance fix as raw bytes, then sends the
 * result through again. The first run has to append an update behind the untouched input, and the
 * second has to find nothing to do. Input that cannot be opened as a PDF gives no bytes and a zero
 * count, which is the same answer as for a document already settled.
 */
#include <gtest/gtest.h>

#include "pdf/appearance_fixtures.h"
#include "pdf/shape_ap.h"

namespace {

namespace fx = appearance_fixtures;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The entry the save calls: the sent bytes stay a prefix, the count is the
// FreeText pass's, and its own output needs nothing more.
TEST(FixAppearances, AppendsBothPassesAndSettles) {
    const std::string in = fx::page_with({
        "<< /Type /Annot /Subtype /FreeText /Rect [50 700 300 750] /DA (/Helv 20 Tf 0 g) /Contents " +
            fx::utf16_string("こんにちは") + " >>",
        "<< /Type /Annot /Subtype /Line /Rect [40 590 260 610] /L [50 600 250 600] /LE [/None /ClosedArrow]"
        " /BS << /W 2 >>" +
            fx::custom(R"({"swArrow":3})") + " >>",
        "<< /Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [330 520 550 660] /CL [340 470 360 "
        "520]"
        " /C [1 1 0.8] /DA (0 0 0 rg /Helv 18 Tf) /Contents " +
            fx::utf16_string("雲です") + fx::custom(R"({"swFont":null,"swBubble":"cloud"})") + " >>",
        "<< /Type /Annot /Subtype /Polygon /Rect [48 98 252 302] /Vertices [50 100 250 100 250 300 50 300]" +
            fx::custom_utf16(
                R"({"swMeasure":{"kind":"area","fs":12,"text":"面積","lx":100,"ly":-100,"w":40,"h":16}})") +
            " >>",
    });
    const auto fixed = pdf::shape_ap::fix_appearances(bytes_of(in));
    ASSERT_TRUE(fixed.bytes);
    EXPECT_EQ(fixed.count, 1u);
    const std::string out(fixed.bytes->begin(), fixed.bytes->end());
    ASSERT_TRUE(out.starts_with(in));
    // Counting starts at in.size(), so only markers in the appended update are seen. Three are
    // due: the line, the callout and the polygon carry custom data, while the plain free text is
    // the one counted in fixed.count.
    std::size_t markers = 0;
    for (auto at = out.find("/SWAP true", in.size()); at != std::string::npos;
         at = out.find("/SWAP true", at + 1))
        ++markers;
    EXPECT_EQ(markers, 3u);

    const auto again = pdf::shape_ap::fix_appearances(*fixed.bytes);
    EXPECT_FALSE(again.bytes);
    EXPECT_EQ(again.count, 0u);
}

TEST(FixAppearances, AnythingUnreadableComesBackUnchanged) {
    // The second string names swBubble, so a mere search for that word must not be enough to
    // produce an update.
    for (const std::string& in :
         {std::string(), std::string("%PDF-1.7\n swBubble"), update_fixtures::random_bytes()}) {
        const auto fixed = pdf::shape_ap::fix_appearances(bytes_of(in));
        EXPECT_FALSE(fixed.bytes);
        EXPECT_EQ(fixed.count, 0u);
    }
}

}  // namespace
