#include <gtest/gtest.h>

#include "pdf/image_pdf.h"

TEST(ImagePdf, IsImageTable) {
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true}, {"a.JPEG", true},    {"/x/a.Jpe", true}, {"e.JFIF", true},
        {"p.png", true}, {"dir.png/", true},  {"a.gif", false},   {"a.png.zip", false},
        {".png", false}, {"/x/.png", false},  {"png", false},     {"a.", false},
        {"", false},     {"a.jpg/..", false}, {"a.pn g", false},  {"/a.b/c", false},
    };
    for (auto [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(pdf::image_pdf::is_image(path), want);
    }
}
