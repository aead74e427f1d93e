// The page box and resources of a page, on small page trees written here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/page_box.h"
#include "pdf/incremental.h"
#include "pdf/update_fixtures.h"

namespace {

namespace inc = pdf::incremental;
using ocr::text_layer::PageBox;

// Catalog 1, then `nodes` as objects 2, 3, ...; object 2 is the tree's root.
inc::Doc open_tree(const std::vector<std::string>& nodes) {
    // The catalog takes number 1, so a node at index i of the list becomes object i + 2.
    // References written inside the nodes rely on this.
    std::vector<std::string> bodies{update_fixtures::kCatalog};
    bodies.insert(bodies.end(), nodes.begin(), nodes.end());
    inc::Opened opened = inc::open(update_fixtures::assemble(bodies));
    // A Doc has to be returned, so an expectation would not be enough here; the exception ends the
    // test and gtest reports it as a failure.
    if (!std::holds_alternative<inc::Doc>(opened)) throw std::runtime_error("fixture does not open");
    // std::get gives a reference into the local variant, which would not be moved from without the
    // explicit std::move.
    return std::move(std::get<inc::Doc>(opened));
}

TEST(PageBox, FromThePageTree) {
    struct Case {
        const char* name;
        std::vector<std::string> nodes;  // objects 2, 3, ...
        int page;
        // Holds an origin with width and height, while the PDF arrays hold two corners: [10 10 600
        // 780] becomes 10, 10, 590, 770.
        PageBox want;
    };
    // Both strings are left open so that a case can add entries before the closing brackets.
    const std::string root = "<< /Type /Pages /Kids [3 0 R] /Count 1 ";
    const std::string page = "<< /Type /Page /Parent 2 0 R ";
    // The crop box is looked for along the whole parent chain before a media box is considered, so
    // one on the grandparent wins over the page's own media box. An array without exactly four
    // numbers counts as absent and the search goes on upwards. Entries that are not numbers are
    // dropped first: [0 /X 0 612.5 792] still leaves four. When nothing is found, the answer is
    // 595 by 842 at the origin.
    const Case cases[] = {
        {"media box only", {root + ">>", page + "/MediaBox [0 0 612 792] >>"}, 3, {0, 0, 612, 792}},
        {"parent's crop box",
         {root + "/CropBox [10 10 600 780] >>", page + "/MediaBox [0 0 612 792] >>"},
         3,
         {10, 10, 590, 770}},
        {"corners swapped", {root + ">>", page + "/MediaBox [612 792 0 0] >>"}, 3, {0, 0, 612, 792}},
        {"three numbers", {root + ">>", page + "/MediaBox [0 0 612] >>"}, 3, {0, 0, 595, 842}},
        {"a name among the numbers",
         {root + ">>", page + "/MediaBox [0 /X 0 612.5 792] >>"},
         3,
         {0, 0, 612.5f, 792}},
        {"inherited reference to the array",
         {root + "/MediaBox 4 0 R >>", page + ">>", "[0 0 300 400]"},
         3,
         {0, 0, 300, 400}},
        {"unusable crop box on the page, inherited one used",
         {root + "/CropBox [5 5 105 105] >>", page + "/MediaBox [0 0 612 792] /CropBox [1 2 3] >>"},
         3,
         {5, 5, 100, 100}},
        {"grandparent's crop box beats the page's media box",
         {root + "/CropBox [20 30 220 330] >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /MediaBox [0 0 500 500] >>",
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>"},
         4,
         {20, 30, 200, 300}},
        {"nothing anywhere", {root + ">>", page + ">>"}, 3, {0, 0, 595, 842}},
        {"a direct parent is not followed",
         {root + ">>", "<< /Type /Page /Parent << /MediaBox [0 0 1 1] >> >>"},
         3,
         {0, 0, 595, 842}},
        {"parent cycle ends with what it found",
         {root + "/Parent 3 0 R /MediaBox [0 0 700 700] >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>", "<< /Type /Page /Parent 3 0 R >>"},
         4,
         {0, 0, 700, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inc::Doc doc = open_tree(c.nodes);
        const PageBox got = ocr::text_layer::page_box(doc, doc.get(QPDFObjGen(c.page, 0)));
        // Prints the four values on failure, in the order the cases list them.
        EXPECT_EQ(got, c.want) << got.x << " " << got.y << " " << got.width << " " << got.height;
    }
}

TEST(PageBox, RectReadsNumbersOnly) {
    // The array becomes object 4 and the number object 5, which the references below point to.
    inc::Doc doc = open_tree({update_fixtures::kPages, "<< /Type /Page /Parent 2 0 R >>", "[1 2 3 4]", "7"});
    auto rect = [&](const char* text) {
        // Parsing with the document as context lets a reference inside the text belong to it;
        // without one, "5 0 R" could not be parsed.
        return ocr::text_layer::rect(doc, QPDFObjectHandle::parse(&doc.qpdf(), text));
    };
    EXPECT_EQ(rect("[1 2 3 4]"), (PageBox{1, 2, 2, 2}));
    // The string is passed over, leaving 1.5, 2, 3 and 4, so the width is 3 - 1.5 = 1.5.
    EXPECT_EQ(rect("[1.5 2 (x) 3 4]"), (PageBox{1.5f, 2, 1.5f, 2}));
    EXPECT_EQ(ocr::text_layer::rect(doc, doc.get(QPDFObjGen(4, 0))), (PageBox{1, 2, 2, 2}));
    // Extra numbers are not cut off: five are refused just as three are.
    EXPECT_FALSE(rect("[1 2 3 4 5]"));
    EXPECT_FALSE(rect("<< /A 1 >>"));
    // A reference to a number is not a number of the box.
    EXPECT_FALSE(rect("[1 2 3 5 0 R]"));
    // A reference that leads nowhere.
    EXPECT_FALSE(ocr::text_layer::rect(doc, QPDFObjectHandle::parse(&doc.qpdf(), "[9 0 R]").getArrayItem(0)));
}

TEST(PageBox, ResourcesFromThePageTree) {
    struct Case {
        const char* name;
        std::string root;
        std::string page;
        std::string extra;     // object 4
        const char* want_key;  // a key of the answer, or nullptr for none
    };
    const std::string page = "<< /Type /Page /Parent 2 0 R ";
    // What ends the search depends on how the value is stored. A reference is taken as the answer
    // even if it leads nowhere or to a number, so the parent's dictionary is not used. A direct
    // value of the wrong type is treated as absent, and the parent is asked next. The parent cycle
    // has no resources at all and must still come to an end.
    const Case cases[] = {
        {"the page's own", update_fixtures::kPages, page + "/Resources << /Own true >> >>", "null", "/Own"},
        {"inherited through a reference", "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 4 0 R >>",
         page + ">>", "<< /Inherited true >>", "/Inherited"},
        {"dangling reference ends the search",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Inherited true >> >>",
         page + "/Resources 99 0 R >>", "null", nullptr},
        {"a reference to a number ends it too",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Inherited true >> >>",
         page + "/Resources 4 0 R >>", "5", nullptr},
        {"a direct value of another type is passed over",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Inherited true >> >>",
         page + "/Resources 5 >>", "null", "/Inherited"},
        {"none anywhere", update_fixtures::kPages, page + ">>", "null", nullptr},
        {"parent cycle", "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 3 0 R >>", page + ">>", "null",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third node is always given, with "null" as a filler, so the page stays object 3 and
        // the extra object 4.
        inc::Doc doc = open_tree({c.root, c.page, c.extra});
        auto got = ocr::text_layer::resolved_resources(doc, doc.get(QPDFObjGen(3, 0)));
        if (!c.want_key) {
            EXPECT_FALSE(got);
            // Leaves before the optional is dereferenced, as it is empty here.
            continue;
        }
        ASSERT_TRUE(got);
        // The marker entries hold true, and a missing key reads as null, so this shows which
        // dictionary was found.
        EXPECT_TRUE(got->getKey(c.want_key).isBool());
        // An owned copy: changing it leaves the document alone.
        EXPECT_FALSE(got->isIndirect());
        got->replaceKey("/Added", QPDFObjectHandle::newInteger(1));
        // Asks the document again: had the first answer shared its dictionary with the page tree,
        // the new key would show up here.
        auto again = ocr::text_layer::resolved_resources(doc, doc.get(QPDFObjGen(3, 0)));
        EXPECT_FALSE(again->hasKey("/Added"));
    }
}

}  // namespace

namespace {

// `levels` nodes above the page; only the root (object 2) has a box and
// resources, `levels` /Parent steps up from the page.
inc::Doc tall_tree(int levels) {
    std::vector<std::string> nodes;
    for (int i = 0; i < levels; ++i) {
        // Nodes are numbered from the root down: the root is object 2, the lowest node levels + 1
        // and the page levels + 2. With 1024 levels the page is object 1026, its first step leads
        // to object 1025, and step 1024 arrives at the root.
        const int self = i + 2;
        const std::string up = i == 0 ? " /MediaBox [0 0 300 400] /Resources << /Root true >>"
                                      : " /Parent " + std::to_string(self - 1) + " 0 R";
        nodes.push_back("<< /Type /Pages /Kids [" + std::to_string(self + 1) + " 0 R] /Count 1" + up + " >>");
    }
    nodes.push_back("<< /Type /Page /Parent " + std::to_string(levels + 1) + " 0 R >>");
    return open_tree(nodes);
}

TEST(PageBox, WalksStopAfter1024Steps) {
    // One tree has its root just within reach and the other one step beyond. If the limit changes,
    // both heights have to move with it to stay on either side.
    for (int levels : {1024, 1025}) {
        SCOPED_TRACE(levels);
        inc::Doc doc = tall_tree(levels);
        const QPDFObjectHandle page = doc.get(QPDFObjGen(levels + 2, 0));
        // The limit is inclusive: a root exactly kMaxParentSteps away is still read. Beyond that,
        // the box falls back to the default and the resources come back empty, without an error.
        const bool reached = levels <= ocr::text_layer::kMaxParentSteps;
        const PageBox want = reached ? PageBox{0, 0, 300, 400} : ocr::text_layer::kDefaultPageBox;
        EXPECT_EQ(ocr::text_layer::page_box(doc, page), want);
        EXPECT_EQ(ocr::text_layer::resolved_resources(doc, page).has_value(), reached);
    }
}

}  // namespace
