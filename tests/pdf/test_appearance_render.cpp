/*
 * Builds one page of annotations whose appearances are empty, together with a list of page boxes
 * and what each should show once the appearances are rebuilt. The rebuild answers an update that
 * is appended to the input, and both versions are rendered by poppler and by PDFium. Every box
 * must be blank before the update, so ink found afterwards comes from the rebuilt appearances. The
 * boxes are worked out by hand from the annotations' coordinates, so moving an annotation means
 * moving its boxes too.
 */
#include <gtest/gtest.h>

#include "pdf/appearance_fixtures.h"
#include "pdf/render_check.h"
#include "pdf/shape_ap/pass.h"

namespace {

namespace fx = appearance_fixtures;
namespace rc = render_check;
using fx::custom;
using fx::custom_utf16;

// In page points with y upwards; x0, y0 is the lower left corner, and a box with its corners
// swapped would count no pixels.
struct Box {
    double x0, y0, x1, y1;
};

// Blank: nothing drawn; NoText: no dark pixels (a background may show).
enum class Expect { Dark, Coloured, Blank, NoText };

struct Region {
    std::string what;
    Box box;
    Expect expect;
};

struct Sample {
    std::string pdf;
    std::vector<Region> regions;
};

// Every kind of annotation the passes rebuild, each starting with an empty
// appearance, on one 600 x 800 page.
Sample every_kind() {
    std::vector<std::string> annots;
    std::vector<Region> regions;
    // Every annotation must carry this placeholder, because the replace further down throws when
    // the text is not found.
    const std::string empty_ap = " /AP << /N 99 0 R >>";  // renumbered below
    auto add = [&](std::string a) { annots.push_back(std::move(a)); };

    // Free texts with border and background, one per alignment.
    for (int q = 0; q < 3; ++q) {
        const double x = 20 + 190.0 * q;
        add("<< /Type /Annot /Subtype /FreeText /Rect [" + std::to_string(x) + " 700 " +
            std::to_string(x + 170) + " 760] /DA (/Helv 14 Tf 0 g) /Q " + std::to_string(q) +
            " /BS << /W 2 >> /C [0.8 0.9 1] /Contents <FEFF65E5672C>" + empty_ap + " >>");
        // The three boxes share one band high in the annotation, so only the alignment decides
        // which of them holds text. The background is probed lower down, at y 703 to 712.
        const Box left{x + 5, 730, x + 40, 755}, middle{x + 68, 730, x + 102, 755},
            right{x + 130, 730, x + 165, 755};
        const std::string n = "free text Q" + std::to_string(q);
        regions.push_back({n + " text", q == 0 ? left : q == 1 ? middle : right, Expect::Dark});
        // NoText rather than Blank, because the background colour covers this side as well.
        regions.push_back({n + " opposite side", q == 2 ? left : right, Expect::NoText});
        regions.push_back({n + " border", {x, 700, x + 2, 760}, Expect::Dark});
        // The /C colour comes out near (204, 230, 255): its red is low enough to count as not
        // white, but it is far from dark.
        regions.push_back({n + " background", {x + 60, 703, x + 110, 712}, Expect::Coloured});
    }
    // An arrow line, heads x2.
    add("<< /Type /Annot /Subtype /Line /Rect [20 620 200 660] /L [30 640 180 640] /LE [/None /ClosedArrow]"
        " /BS << /W 2 >>" +
        custom(R"({"swArrow":2})") + empty_ap + " >>");
    regions.push_back({"arrow head", {160, 636, 175, 644}, Expect::Dark});
    // A dashed polyline with open heads.
    add("<< /Type /Annot /Subtype /PolyLine /Rect [210 600 380 680] /Vertices [220 610 295 670 370 610]"
        " /LE [/OpenArrow /OpenArrow] /BS << /W 1.5 /S /D /D [4 2] >>" +
        custom(R"({"swArrow":1})") + empty_ap + " >>");
    // Covers the middle of the first segment, which passes (240, 626) and (280, 658), clear of the
    // heads at the ends.
    regions.push_back({"dashed polyline", {240, 620, 280, 660}, Expect::Dark});
    regions.push_back({"open head", {215, 605, 235, 625}, Expect::Dark});
    // A polygon with square endings.
    add("<< /Type /Annot /Subtype /Polygon /Rect [400 600 580 680] /Vertices [420 610 560 610 490 670]"
        " /LE [/Square /Square] /C [0 0 1]" +
        custom(R"({"swArrow":1.5})") + empty_ap + " >>");
    // Centred on the first vertex (420, 610). The annotation is blue, which the dark test would
    // reject, hence Coloured.
    regions.push_back({"square ending", {416, 606, 424, 614}, Expect::Coloured});
    // The four measurements.
    add("<< /Type /Annot /Subtype /Line /Rect [20 500 140 540] /L [30 520 130 520]" +
        custom(
            R"({"swMeasure":{"kind":"distance","text":"10 mm","fs":10,"lx":50,"ly":-12,"w":34,"h":13.8}})") +
        empty_ap + " >>");
    regions.push_back({"distance", {30, 515, 130, 525}, Expect::Coloured});
    // Centred on (80, 532): the line's start (30, 520) moved right by lx 50 and up by 12, as ly
    // counts downwards.
    regions.push_back({"distance label", {68, 527, 92, 537}, Expect::Coloured});
    add("<< /Type /Annot /Subtype /PolyLine /Rect [160 460 280 570] /Vertices [170 470 220 560 270 470]" +
        custom(R"({"swMeasure":{"kind":"perimeter"}})") + empty_ap + " >>");
    regions.push_back({"perimeter dot", {218, 558, 222, 562}, Expect::Coloured});
    add("<< /Type /Annot /Subtype /Polygon /Rect [300 450 410 560] /Vertices [310 460 400 460 400 550 310 "
        "550]" +
        custom_utf16(
            R"({"swMeasure":{"kind":"area","text":"面積 ㎡","fs":12,"lx":45,"ly":-45,"w":40,"h":16}})") +
        empty_ap + " >>");
    regions.push_back({"area tint", {318, 468, 335, 485}, Expect::Coloured});
    // The same sum from the first vertex (310, 460) with lx 45 and ly -45 gives the centre (355,
    // 505).
    regions.push_back({"area label", {337, 500, 373, 510}, Expect::Coloured});
    add("<< /Type /Annot /Subtype /PolyLine /Rect [430 460 560 560] /Vertices [440 470 500 470 540 540]" +
        custom(R"({"swMeasure":{"kind":"angle"}})") + empty_ap + " >>");
    regions.push_back({"angle arc", {478, 462, 484, 478}, Expect::Coloured});
    // Bubbles in every shape, with a tail (top row) and without.
    const char* shapes[] = {"roundRect", "rect", "oval", "cloud"};
    for (int i = 0; i < 4; ++i) {
        // The bubbles are 120 wide and start at 20, 165, 310 and 455, so the last one ends at 575,
        // inside the 600-point page.
        const double x = 20 + 145.0 * i;
        for (bool tail : {true, false}) {
            const double y = tail ? 300 : 120;
            // With a tail the tip lies 45 points below the box; without one it is the centre of
            // the 120 x 60 box, so nothing should stick out.
            const std::string tip = tail ? std::to_string(x + 20) + " " + std::to_string(y - 45)
                                         : std::to_string(x + 60) + " " + std::to_string(y + 30);
            // /DA asks for blue and /TextColor for black. The text box expects dark pixels, which
            // blue text would not give.
            add("<< /Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [" + std::to_string(x) + " " +
                std::to_string(y) + " " + std::to_string(x + 120) + " " + std::to_string(y + 60) + "] /CL [" +
                tip + " " + tip +
                "] /DA (0 0 1 rg /Helv 12 Tf) /TextColor [0 0 0] /C [1 1 0.8]"
                " /Contents <FEFF5439304D51FA3057>" +
                custom(std::string(R"({"swFont":null,"swBubble":")") + shapes[i] + R"("})") + empty_ap +
                " >>");
            const std::string n = std::string(shapes[i]) + (tail ? " with tail" : " without tail");
            regions.push_back({n + " text", {x + 38, y + 24, x + 82, y + 36}, Expect::Dark});
            if (tail)
                regions.push_back({n + " tail", {x + 15, y - 45, x + 35, y - 25}, Expect::Coloured});
            else
                regions.push_back({n + " no tail", {x, y - 40, x + 120, y - 8}, Expect::Blank});
        }
    }

    // Objects 1 to 3 are the catalog, the page tree and the page, and the annotations follow from
    // 4. The 18 annotations take 4 to 21, so the shared form is 22 and must be the last body
    // pushed.
    const int form = static_cast<int>(4 + annots.size());
    for (auto& a : annots) a.replace(a.find("99 0 R"), 6, std::to_string(form) + " 0 R");
    std::vector<std::string> bodies{update_fixtures::kCatalog, update_fixtures::kPages};
    std::string refs;
    for (std::size_t i = 0; i < annots.size(); ++i) refs += std::to_string(4 + i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << >> /Annots [" +
                     refs + "] >>");
    for (auto& a : annots) bodies.push_back(a);
    // An empty stream draws nothing, which is what leaves the page blank before the rebuild.
    bodies.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream");
    return {update_fixtures::assemble(bodies), regions};
}

void check(const rc::Image& img, const std::vector<Region>& regions, bool after) {
    for (const Region& r : regions) {
        SCOPED_TRACE(r.what);
        const Box& b = r.box;
        const int dark = img.dark(b.x0, b.y0, b.x1, b.y1);
        const int coloured = img.not_white(b.x0, b.y0, b.x1, b.y1);
        // Before the update each box must be blank whatever it expects later. Testing coloured is
        // enough, as a dark pixel is also not white.
        if (!after || r.expect == Expect::Blank) {
            EXPECT_EQ(coloured, 0);
        } else if (r.expect == Expect::NoText) {
            EXPECT_EQ(dark, 0);
        } else if (r.expect == Expect::Dark) {
            // At least four pixels are needed, so one or two stray ones do not pass for text or a
            // line.
            EXPECT_GT(dark, 3);
        } else {
            EXPECT_GT(coloured, 3);
        }
    }
}

TEST(AppearanceRender, EveryKindShowsInBothRenderers) {
    const Sample s = every_kind();
    auto r = pdf::shape_ap::rebuild_appearances(s.pdf);
    ASSERT_TRUE(r);
    // This is not the number of annotations, of which the sample holds 18.
    EXPECT_EQ(r->count, 3u);
    const std::string out = s.pdf + r->update;

    struct Renderer {
        const char* name;
        rc::Image (*render)(const std::string&);
    } renderers[] = {{"poppler", rc::poppler}, {"pdfium", rc::pdfium}};
    for (const auto& renderer : renderers) {
        SCOPED_TRACE(renderer.name);
        const rc::Image before = renderer.render(s.pdf);
        const rc::Image after = renderer.render(out);
        // Saved ahead of the checks, so the picture is there to look at when they fail.
        rc::keep(after, std::string(renderer.name) + "-every-kind.png");
        {
            SCOPED_TRACE("before");
            check(before, s.regions, false);
        }
        {
            SCOPED_TRACE("after");
            check(after, s.regions, true);
        }
    }
}

}  // namespace
