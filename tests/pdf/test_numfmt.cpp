#include <gtest/gtest.h>

#include <string>

#include "pdf/numfmt.h"
#include "pdf/scoped_locale.h"
#include "pdf/shape_ap/geometry.h"

namespace {

using pdf::numfmt::fixed;
using pdf::numfmt::shortest;
using pdf::shape_ap::fmt;

void expect_formats() {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {1, "1"},
        {0.5, "0.5"},
        {2.25, "2.25"},
        {1.0 / 3, "0.333"},
        {12.3456, "12.346"},
        {-2.5, "-2.5"},
        {-0.0004, "0"},  // never a negative zero
        {0.0004, "0"},
        {0.0005, "0.001"},  // its double lies just above the half
        {0.0625, "0.062"},  // exactly half: rounds to even
        {100, "100"},
        {1234567.8912, "1234567.891"},
        {static_cast<double>(0.9f), "0.9"},
        {-0.0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt(c.in), c.out) << c.in;

    EXPECT_EQ(shortest(0.9f), "0.9");
    EXPECT_EQ(shortest(45.0f), "45");
    EXPECT_EQ(shortest(1e-7f), "0.0000001");
    EXPECT_EQ(shortest(-2.5f), "-2.5");
    EXPECT_EQ(fixed(39.3f, 2), "39.30");
    EXPECT_EQ(fixed(0.5, 0), "0");
    EXPECT_EQ(fixed(1e20, 1), "100000000000000000000.0");
}

TEST(NumberFormat, Table) {
    expect_formats();
}

TEST(NumberFormat, SameUnderAGermanLocale) {
    // The toolkit sets the user's locale for the whole process.
    pdf_testing::ScopedLocale de("de_DE.UTF-8");
    ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is not generated (scripts/setup.sh makes it)";
    expect_formats();
}

}  // namespace
