#include <gtest/gtest.h>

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

}  // namespace
