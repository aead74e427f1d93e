#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>

#include "pdf/incremental.h"
#include "pdf/update_fixtures.h"

namespace {

namespace inc = pdf::incremental;
using update_fixtures::assemble;
using update_fixtures::kCatalog;
using update_fixtures::kPages;

inc::Doc open_doc(std::string bytes) {
    inc::Opened opened = inc::open(std::move(bytes));
    if (auto* e = std::get_if<inc::ParseError>(&opened)) throw std::runtime_error(e->text);
    if (std::holds_alternative<inc::Encrypted>(opened)) throw std::runtime_error("encrypted");
    return std::move(std::get<inc::Doc>(opened));
}

std::string written(inc::Doc& doc) {
    auto out = doc.write(0);
    if (!out) throw std::runtime_error(out.error().text);
    return std::move(out).value();
}

// A strict reader: qpdf, failing on any warning about the update.
struct Reread {
    // qpdf reads the buffer where it lies, for as long as `q` lives.
    std::string bytes;
    QPDF q;
    explicit Reread(std::string given) : bytes(std::move(given)) {
        q.setSuppressWarnings(true);
        q.processMemoryFile("", bytes.data(), bytes.size());
    }
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& w : q.getWarnings()) out.push_back(w.what());
        return out;
    }
};

TEST(IncrementalWriter, KeepsTheInputAndChainsUpdates) {
    const std::string input = update_fixtures::one_page();
    inc::Doc doc = open_doc(input);
    ASSERT_EQ(doc.xref_kind(), inc::XrefKind::Table);
    auto pages = doc.pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    auto page = doc.copy_into_update(*pages->front().id);
    ASSERT_TRUE(page);
    page->replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    const std::string first = written(doc);
    ASSERT_EQ(first.compare(0, input.size(), input), 0);

    // The output opens as the base of the next update, whose /Prev is the
    // first update's section.
    inc::Doc again = open_doc(first);
    EXPECT_EQ(again.trailer().getKey("/Prev").getIntValue(), doc.startxref());
    auto page2 = again.copy_into_update(*pages->front().id);
    ASSERT_TRUE(page2);
    page2->replaceKey("/UserUnit", QPDFObjectHandle::newReal("1.5"));
    const std::string second = written(again);
    ASSERT_EQ(second.compare(0, first.size(), first), 0);

    Reread r(second);
    QPDFObjectHandle p = r.q.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
    EXPECT_EQ(p.getKey("/Rotate").getIntValue(), 90);
    EXPECT_EQ(p.getKey("/UserUnit").getRealValue(), "1.5");
    EXPECT_EQ(r.q.getTrailer().getKey("/Prev").getIntValue(), again.startxref());
    EXPECT_TRUE(r.warnings().empty()) << r.warnings().front();
}

TEST(IncrementalWriter, CopyIntoUpdateTwiceGivesOneObjectWithBothEdits) {
    const std::string input = update_fixtures::one_page();
    inc::Doc doc = open_doc(input);
    const QPDFObjGen root = doc.trailer().getKey("/Root").getObjGen();
    auto a = doc.copy_into_update(root);
    ASSERT_TRUE(a);
    a->replaceKey("/PageLayout", QPDFObjectHandle::newName("/SinglePage"));
    auto b = doc.copy_into_update(root);
    ASSERT_TRUE(b);
    b->replaceKey("/Lang", QPDFObjectHandle::newString("ja"));
    EXPECT_EQ(doc.replaced(), std::vector<QPDFObjGen>{root});

    const std::string out = written(doc);
    // Written once, after the input.
    const std::string header = "\n" + std::to_string(root.getObj()) + " 0 obj";
    const std::size_t at = out.find(header, input.size() - 1);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.find(header, at + 1), std::string::npos);
    Reread r(out);
    EXPECT_EQ(r.q.getRoot().getKey("/PageLayout").getName(), "/SinglePage");
    EXPECT_EQ(r.q.getRoot().getKey("/Lang").getStringValue(), "ja");

    auto missing = doc.copy_into_update(QPDFObjGen(77, 0));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "object 77 0 not found");
}

TEST(IncrementalWriter, NumbersNewObjectsAboveTheXrefChainNotAboveDanglingReferences) {
    const std::string input = update_fixtures::dangling_high();
    inc::Doc doc = open_doc(input);
    // Reading the page makes qpdf see the reference to 999.
    ASSERT_EQ(doc.get(QPDFObjGen(3, 0)).getKey("/Extra").getObjectID(), 999);
    EXPECT_EQ(doc.next_number(), 4);
    const QPDFObjGen a = doc.add(QPDFObjectHandle::parse("<< /A 1 >>"));
    const QPDFObjGen s = doc.add_stream("data", QPDFObjectHandle::newDictionary());
    const QPDFObjGen b = doc.add(QPDFObjectHandle::newArray());
    EXPECT_EQ(a, QPDFObjGen(4, 0));
    EXPECT_EQ(s, QPDFObjGen(5, 0));
    EXPECT_EQ(b, QPDFObjGen(6, 0));
    EXPECT_EQ(doc.added(), (std::vector<QPDFObjGen>{a, s, b}));
    // Edits after adding go into the written object.
    doc.get(b).appendItem(doc.get(s));

    const std::string out = written(doc);
    Reread r(out);
    EXPECT_EQ(r.q.getObject(4, 0).getKey("/A").getIntValue(), 1);
    EXPECT_EQ(r.q.getObject(5, 0).getRawStreamData()->getSize(), 4u);
    EXPECT_EQ(r.q.getObject(6, 0).unparse(), "6 0 R");
    EXPECT_EQ(r.q.getObject(6, 0).unparseResolved(), "[ 5 0 R ]");
    EXPECT_EQ(r.q.getTrailer().getKey("/Size").getIntValue(), 7);
    EXPECT_EQ(r.q.getObject(3, 0).getKey("/Extra").getObjectID(), 999);
}

TEST(IncrementalWriter, StreamsKeepTheirDataFilterAndGetADirectLength) {
    const std::string content = "0 0 1 rg 10 10 50 50 re f\n";
    inc::Doc doc = open_doc(
        assemble({kCatalog, kPages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R >>",
                  "<< /Length 5 0 R >>\nstream\n" + content + "endstream", std::to_string(content.size())}));
    auto copied = doc.copy_into_update(QPDFObjGen(4, 0));
    ASSERT_TRUE(copied);
    copied->getDict().replaceKey("/Marked", QPDFObjectHandle::newBool(true));

    Pl_Buffer sink("flate");
    Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
    deflate.write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    deflate.finish();
    std::shared_ptr<Buffer> packed = sink.getBufferSharedPointer();
    const std::string packed_bytes(reinterpret_cast<const char*>(packed->getBuffer()), packed->getSize());
    const QPDFObjGen flate =
        doc.add_stream(packed_bytes, QPDFObjectHandle::parse("<< /Filter /FlateDecode >>"));

    const std::string out = written(doc);
    EXPECT_NE(out.find("4 0 obj\n<< /Length " + std::to_string(content.size()) +
                       " /Marked true >>\nstream\n" + content + "\nendstream"),
              std::string::npos);
    Reread r(out);
    QPDFObjectHandle s = r.q.getObject(flate);
    EXPECT_EQ(s.getDict().getKey("/Length").getIntValue(), static_cast<long long>(packed_bytes.size()));
    auto data = s.getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), content);
    EXPECT_TRUE(r.warnings().empty());
}

TEST(IncrementalWriter, ADirectPageIsChangedThroughItsHolder) {
    inc::Doc doc = open_doc(assemble(
        {kCatalog,
         "<< /Type /Pages /Kids [<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>] /Count 1 >>"}));
    auto pages = doc.pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    inc::Page page = pages->front();
    EXPECT_FALSE(page.id);
    EXPECT_EQ(page.holder, QPDFObjGen(2, 0));
    ASSERT_TRUE(doc.copy_into_update(page.holder));
    page.dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(180));
    Reread r(written(doc));
    EXPECT_EQ(r.q.getObject(2, 0).getKey("/Kids").getArrayItem(0).getKey("/Rotate").getIntValue(), 180);
}

TEST(IncrementalWriter, XrefStreamAfterAStream) {
    const std::string input = update_fixtures::one_page({.object_streams = true});
    inc::Doc doc = open_doc(input);
    ASSERT_EQ(doc.xref_kind(), inc::XrefKind::Stream);
    const QPDFObjGen added = doc.add(QPDFObjectHandle::newInteger(5));
    const QPDFObjGen root = doc.trailer().getKey("/Root").getObjGen();
    ASSERT_TRUE(doc.copy_into_update(root));
    const std::string out = written(doc);

    const std::size_t sx = out.rfind("startxref\n");
    const std::size_t at = std::stoul(out.substr(sx + 10));
    const std::string self = std::to_string(added.getObj() + 1) + " 0 obj\n";
    ASSERT_EQ(out.compare(at, self.size(), self), 0);
    Reread r(out);
    QPDFObjectHandle section = r.q.getObject(added.getObj() + 1, 0);
    ASSERT_TRUE(section.isStream());
    QPDFObjectHandle dict = section.getDict();
    EXPECT_EQ(dict.getKey("/Type").getName(), "/XRef");
    EXPECT_EQ(dict.getKey("/W").unparse(), "[ 1 4 2 ]");
    EXPECT_FALSE(dict.hasKey("/Filter"));
    EXPECT_EQ(dict.getKey("/Prev").getIntValue(), doc.startxref());
    EXPECT_EQ(dict.getKey("/Index").unparse(),
              "[ " + std::to_string(root.getObj()) + " 1 " + std::to_string(added.getObj()) + " 2 ]");
    EXPECT_EQ(dict.getKey("/Size").getIntValue(), added.getObj() + 2);
    EXPECT_EQ(dict.getKey("/Root").unparse(), doc.trailer().getKey("/Root").unparse());
    EXPECT_EQ(dict.getKey("/ID").unparse(), doc.trailer().getKey("/ID").unparse());
    EXPECT_TRUE(r.warnings().empty());
}

TEST(IncrementalWriter, SizeNeverShrinks) {
    inc::Doc doc = open_doc(update_fixtures::size_40());
    const QPDFObjGen id = doc.add(QPDFObjectHandle::newNull());
    EXPECT_EQ(id, QPDFObjGen(4, 0));
    Reread r(written(doc));
    EXPECT_EQ(r.q.getTrailer().getKey("/Size").getIntValue(), 40);
}

TEST(IncrementalWriter, RefusesEncryptedAndUnlocatableFiles) {
    for (const auto& f : update_fixtures::encrypted())
        EXPECT_TRUE(std::holds_alternative<inc::Encrypted>(inc::open(f.bytes))) << f.name;
    // An /Encrypt entry alone is enough.
    EXPECT_TRUE(std::holds_alternative<inc::Encrypted>(
        inc::open(assemble({kCatalog, kPages, "<< /Type /Page /Parent 2 0 R >>", "<< /Filter /Unknown >>"},
                           std::nullopt, " /Encrypt 4 0 R"))));

    const std::string classic = update_fixtures::one_page();
    std::string to_catalog = classic;
    {
        const std::size_t sx = to_catalog.rfind("startxref\n") + 10;
        to_catalog.replace(sx, to_catalog.find('\n', sx) - sx, std::to_string(classic.find("1 0 obj")));
    }
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"past the end", update_fixtures::startxref_past_end(classic),
         "startxref does not lead to a cross-reference section"},
        {"to an object that is no xref stream", to_catalog,
         "startxref does not lead to a cross-reference section"},
        {"random bytes", update_fixtures::random_bytes(),
         "unable to find trailer dictionary while recovering damaged file"},
    };
    for (const auto& c : cases) {
        inc::Opened opened = inc::open(c.bytes);
        auto* e = std::get_if<inc::ParseError>(&opened);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->text, c.text) << c.what;
    }
}

TEST(IncrementalWriter, AcceptsRepairsThatLeaveTheTableAlone) {
    // A /Size too large and a stream whose /Length is wrong: qpdf warns and
    // finds the real length, and the copy is written with it.
    const std::string content = "0 0 1 rg 10 10 50 50 re f\n";
    inc::Doc doc = open_doc(
        assemble({kCatalog, kPages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R >>",
                  "<< /Length 3 >>\nstream\n" + content + "endstream"},
                 12));
    ASSERT_TRUE(doc.copy_into_update(QPDFObjGen(4, 0)));
    const std::string out = written(doc);
    EXPECT_NE(out.find("4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>"), std::string::npos);
    const auto& warnings = doc.warnings();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("recovered stream length") != w.npos;
    }));
    Reread r(out);
    EXPECT_EQ(r.q.getTrailer().getKey("/Size").getIntValue(), 12);
}

TEST(IncrementalWriter, NeverAppendsToRebuiltCrossReferenceData) {
    const std::string classic = update_fixtures::one_page();
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        // qpdf rebuilds the table when it meets the page, not at open.
        {"entry off by 3", update_fixtures::entry_off_by_3(classic), "expected n n obj"},
        {"broken table", update_fixtures::broken_xref(classic), "xref syntax invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        inc::Doc doc = open_doc(c.bytes);
        auto pages = doc.pages();
        ASSERT_TRUE(pages);
        doc.add(QPDFObjectHandle::newInteger(1));
        auto out = doc.write(0);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().text.starts_with("damaged cross-reference data: ")) << out.error().text;
        EXPECT_NE(out.error().text.find(c.reason), std::string::npos) << out.error().text;
    }
}

TEST(IncrementalWriter, PageTreeWalksAreBounded) {
    // A root that lists itself: the repeat is skipped.
    inc::Doc cycle = open_doc(update_fixtures::kids_cycle());
    auto pages = cycle.pages();
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 1u);

    // 1,023 nodes put the page on level 1,024: the deepest allowed.
    inc::Doc deepest = open_doc(update_fixtures::deep_tree(1023));
    pages = deepest.pages();
    ASSERT_TRUE(pages) << pages.error().text;
    ASSERT_EQ(pages->size(), 1u);
    auto chain = deepest.lineage(pages->front().dict);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 1024u);

    for (int levels : {1024, 5000}) {
        inc::Doc deep = open_doc(update_fixtures::deep_tree(levels));
        auto too_deep = deep.pages();
        ASSERT_FALSE(too_deep) << levels;
        EXPECT_EQ(too_deep.error().text, "page tree too deep");
        auto long_chain = deep.lineage(deep.get(QPDFObjGen(levels + 2, 0)));
        ASSERT_FALSE(long_chain) << levels;
        EXPECT_EQ(long_chain.error().text, "page tree too deep");
    }

    // A parent chain that comes back on itself ends there.
    inc::Doc loop = open_doc(assemble({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R >>",
                                       "<< /Type /Page /Parent 2 0 R >>",
                                       "<< /Type /Pages /Kids [2 0 R] /Count 1 /Parent 2 0 R >>"}));
    chain = loop.lineage(loop.get(QPDFObjGen(3, 0)));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 3u);
}

}  // namespace
