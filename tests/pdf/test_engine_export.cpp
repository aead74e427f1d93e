// The viewer's engine exports a document the way a save receives it; the
// rebuild must work on exactly that. The engine is run by
// tests/fixtures/engine/export.mjs under Node; what it stores is checked
// here so that a change in the engine shows up as a failing expectation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "log/log.h"
#include "pdf/appearance_fixtures.h"
#include "pdf/fixtures.h"
#include "pdf/freetext_ap/rebuild.h"
#include "pdf/freetext_ap/walk.h"
#include "pdf/incremental.h"
#include "pdf/shape_ap/pass.h"
#include "support/temp_dir.h"

namespace {

namespace fx = appearance_fixtures;

std::string qpdf_page() {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle page = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 600 800] /Resources << >> >>"));
    page.replaceKey("/Contents", q.newStream(std::string()));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setStaticID(true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

std::size_t count(const std::string& s, std::string_view what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(EngineExport, RebuildsWhatTheViewerExports) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "in.pdf", qpdf_page());
    const std::string script = std::string(SW_SOURCE_DIR) + "/tests/fixtures/engine/export.mjs";
    const std::string cmd =
        "node '" + script + "' '" + (dir / "in.pdf").string() + "' '" + (dir / "export.pdf").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0)
        << "the engine could not export (is tests/fixtures/engine installed?)";
    const std::string exported = testing_support::read_file(dir / "export.pdf");

    // How the engine stores the custom data: a literal string in the
    // annotation, plain ASCII JSON where it can, else UTF-16BE with its
    // byte-order mark as raw bytes inside the literal string.
    EXPECT_EQ(count(exported, "/EPDFCustom("), 4u);
    EXPECT_EQ(count(exported, "/EPDFCustom<"), 0u);
    EXPECT_NE(exported.find("/EPDFCustom({\"swArrow\":2})"), std::string::npos);
    EXPECT_NE(exported.find(std::string("/EPDFCustom(\xFE\xFF\0{\0\"\0s\0w\0M", 17)), std::string::npos);
    // Nothing sits in an object stream: the pre-check sees every annotation.
    EXPECT_EQ(exported.find("/ObjStm"), std::string::npos);
    EXPECT_TRUE(pdf::shape_ap::mentions_shape_data(exported));

    // The engine's own appearance of the Japanese free text draws with a
    // simple font (the Japanese glyphs are lost), so it is ours to rebuild.
    {
        auto opened = pdf::incremental::open(exported);
        auto& doc = std::get<pdf::incremental::Doc>(opened);
        auto found = pdf::freetext_ap::annotations(doc);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 4u);
        QPDFObjectHandle free_text = (*found)[0].dict;
        ASSERT_TRUE(free_text.getKey("/Subtype").isNameAndEquals("/FreeText"));
        EXPECT_FALSE(pdf::freetext_ap::has_cid_font_appearance(doc, free_text));
    }

    std::vector<std::string> log;
    logging::ScopedSink sink(
        [&](logging::Level, std::string_view, std::string_view m) { log.emplace_back(m); });
    auto rebuilt = pdf::shape_ap::rebuild_appearances(exported);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->count, 1u);
    EXPECT_EQ(count(rebuilt->update, "/SWAP true"), 3u);
    EXPECT_NE(std::find(log.begin(), log.end(), "rebuilt 3 line/bubble appearance(s)"), log.end());
    const std::string out = exported + rebuilt->update;
    testing_support::write_file(dir / "out.pdf", out);
    EXPECT_EQ(pdf_fixtures::qpdf_status("--check " + (dir / "out.pdf").string()), 0);

    QPDF q;
    fx::load(q, out);
    auto annots = fx::annots_of(q);
    ASSERT_EQ(annots.size(), 4u);
    QPDFObjectHandle font =
        annots[0].getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/Font").getKey("/SWJSG");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/MS-Gothic");
    EXPECT_NE(fx::appearance_of(annots[0]).find("<65E5672C8A9E00200054006500780074>"), std::string::npos);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(annots[i].getKey("/AP").getKey("/N").getDict().hasKey("/SWAP"));
    EXPECT_FALSE(pdf::shape_ap::rebuild_appearances(out));

    std::cout << "engine export: EPDFCustom literal strings, UTF-16BE only for the measurement; "
                 "no object streams; pre-check hit; free text drawn with a simple font, rebuilt\n";
}

}  // namespace
