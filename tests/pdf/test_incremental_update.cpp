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
        // No warnings beyond those of the input itself (size-40 has one).
        QPDF in;
        in.setSuppressWarnings(true);
        in.processMemoryFile("", f.bytes.data(), f.bytes.size());
        EXPECT_EQ(q.getWarnings().size(), in.getWarnings().size());
        EXPECT_EQ(q.getObject(first).getKey("/Step").getIntValue(), 2);
        EXPECT_EQ(q.getObject(second).getKey("/Step").getIntValue(), 3);
        // What the first update alone left stays readable.
        const std::string mid = f.bytes + *u1;
        QPDF m;
        m.setSuppressWarnings(true);
        m.processMemoryFile("", mid.data(), mid.size());
        EXPECT_EQ(m.getObject(first).getKey("/Step").getIntValue(), 1);
    }
}

}  // namespace
