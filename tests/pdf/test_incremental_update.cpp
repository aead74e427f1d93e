#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "pdf/incremental.h"
#include "pdf/update_fixtures.h"

namespace {

namespace inc = pdf::incremental;

// The update handed out alone is exactly what the whole write appends, in
// every input form, including one without a final line end.
TEST(WriteUpdate, IsWhatWriteAppends) {
    for (const auto& f : update_fixtures::good()) {
        SCOPED_TRACE(f.name);
        auto write_both = [&](bool alone) {
            inc::Opened opened = inc::open(f.bytes);
            auto& doc = std::get<inc::Doc>(opened);
            doc.add(QPDFObjectHandle::parse("<< /Marker true >>"));
            auto out = alone ? doc.write_update(0) : doc.write(0);
            EXPECT_TRUE(out);
            return out ? *out : std::string();
        };
        EXPECT_EQ(f.bytes + write_both(true), write_both(false));
    }
}

// Two updates from one opened document read back like two separate saves:
// the second section names the first as /Prev, a changed object is written
// again, and new numbers go on past the first update's.
TEST(ContinueAfter, ChainsASecondUpdate) {
    for (const auto& f : update_fixtures::good()) {
        SCOPED_TRACE(f.name);
        inc::Opened opened = inc::open(f.bytes);
        auto& doc = std::get<inc::Doc>(opened);
        const QPDFObjGen first = doc.add(QPDFObjectHandle::parse("<< /Step 1 >>"));
        auto u1 = doc.write_update(0);
        ASSERT_TRUE(u1);
        EXPECT_FALSE(doc.continue_after(*u1 + "x"));
        ASSERT_TRUE(doc.continue_after(*u1));
        auto again = doc.copy_into_update(first);
        ASSERT_TRUE(again);
        again->replaceKey("/Step", QPDFObjectHandle::newInteger(2));
        const QPDFObjGen second = doc.add(QPDFObjectHandle::parse("<< /Step 3 >>"));
        EXPECT_GT(second.getObj(), first.getObj());
        auto u2 = doc.write_update(0);
        ASSERT_TRUE(u2);
        EXPECT_FALSE(doc.write(0));  // the layer does not hold the whole file

        const std::string out = f.bytes + *u1 + *u2;
        QPDF q;
        q.setSuppressWarnings(true);
        q.processMemoryFile("", out.data(), out.size());
        EXPECT_EQ(q.getObject(first).getKey("/Step").getIntValue(), 2);
        EXPECT_EQ(q.getObject(second).getKey("/Step").getIntValue(), 3);
        // No warnings beyond those of the input itself (size-40 has one),
        // counted once both files were read through: qpdf reads lazily.
        QPDF in;
        in.setSuppressWarnings(true);
        in.processMemoryFile("", f.bytes.data(), f.bytes.size());
        q.getAllObjects();
        in.getAllObjects();
        EXPECT_EQ(q.getWarnings().size(), in.getWarnings().size());
        // What the first update alone left stays readable.
        const std::string mid = f.bytes + *u1;
        QPDF m;
        m.setSuppressWarnings(true);
        m.processMemoryFile("", mid.data(), mid.size());
        EXPECT_EQ(m.getObject(first).getKey("/Step").getIntValue(), 1);
    }
}

// The document's information, identity and catalog stay named by the
// trailer after one update and after a chained second one, in the table
// and the stream forms: a trailer without /Info loses the title.
TEST(WriteUpdate, KeepsTheTrailersInfoIdAndRoot) {
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"table", update_fixtures::one_page({.title = "Quarterly Report"})},
        {"object streams", update_fixtures::one_page({.object_streams = true, .title = "Quarterly Report"})},
        {"linearized", update_fixtures::one_page({.linearize = true, .title = "Quarterly Report"})},
        {"hand-made", update_fixtures::assemble({update_fixtures::kCatalog, update_fixtures::kPages,
                                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
                                                 "<< /Title (Quarterly Report) /Author (K) >>"},
                                                std::nullopt, " /Info 4 0 R /ID [<00112233> <44556677>]")},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        QPDF before;
        before.setSuppressWarnings(true);
        before.processMemoryFile("", input.data(), input.size());
        QPDFObjectHandle old_trailer = before.getTrailer();
        ASSERT_TRUE(old_trailer.hasKey("/ID"));
        ASSERT_EQ(old_trailer.getKey("/Info").getKey("/Title").getUTF8Value(), "Quarterly Report");

        inc::Opened opened = inc::open(input);
        auto& doc = std::get<inc::Doc>(opened);
        doc.add(QPDFObjectHandle::parse("<< /Step 1 >>"));
        auto u1 = doc.write_update(0);
        ASSERT_TRUE(u1);
        ASSERT_TRUE(doc.continue_after(*u1));
        doc.add(QPDFObjectHandle::parse("<< /Step 2 >>"));
        auto u2 = doc.write_update(0);
        ASSERT_TRUE(u2);

        for (const std::string& out : {input + *u1, input + *u1 + *u2}) {
            QPDF q;
            q.setSuppressWarnings(true);
            q.processMemoryFile("", out.data(), out.size());
            QPDFObjectHandle t = q.getTrailer();
            EXPECT_TRUE(t.hasKey("/Prev"));
            EXPECT_EQ(t.getKey("/Info").getObjGen(), old_trailer.getKey("/Info").getObjGen());
            EXPECT_EQ(t.getKey("/Info").getKey("/Title").getUTF8Value(), "Quarterly Report");
            EXPECT_EQ(t.getKey("/ID").unparse(), old_trailer.getKey("/ID").unparse());
            EXPECT_EQ(t.getKey("/Root").getObjGen(), old_trailer.getKey("/Root").getObjGen());
            EXPECT_EQ(q.getAllPages().size(), 1u);
        }
    }
}

}  // namespace
