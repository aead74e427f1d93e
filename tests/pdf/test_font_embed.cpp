// Font embedding on DejaVu Sans and variants derived from it at test time by
// fontTools: the key table and the font folders, embedding permissions, the
// glyph map and widths, names, tags and the ToUnicode CMap, and the
// subsetter judged by FreeType's own outlines.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf/font_embed.h"
#include "pdf/font_embed/subset.h"
#include "pdf/page_content_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdf::font_embed::EmbeddedFont;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The variants, made once for the whole program.
const fs::path& variants() {
    // The lambda runs on the first call only, and the directory object is never deleted, so the
    // returned path stays valid for every later test. A failing script is reported in whichever
    // test asks first.
    static testing_support::TempDir* dir = [] {
        auto* d = new testing_support::TempDir();
        const std::string script = std::string(SW_SOURCE_DIR) + "/tests/pdf/font_variants.py";
        const int rc = std::system(
            ("/usr/bin/python3 " + script + " " + kDejaVu.string() + " " + d->path().string()).c_str());
        EXPECT_EQ(rc, 0) << "fontTools could not derive the variants";
        return d;
    }();
    return dir->path();
}

std::string font_data(const fs::path& path) {
    return testing_support::read_file(path);
}

// The outcome of one embedding together with the document's next free object number on either side
// of it. Equal numbers show that a refused font left no objects behind.
struct Embedded {
    std::string pdf;  // the document the objects went into, written
    // Empty when the font was refused; tests assert it before they read the id.
    std::optional<EmbeddedFont> font;
    int next_before = 0;
    int next_after = 0;
};

// Embeds font bytes directly into a fresh one-page document, without any folder lookup, and writes
// the result so that it can be loaded again. The number after is taken before writing, so it
// reflects the embedding alone.
Embedded embed_data(const std::string& data, const std::string& text, int face = 0, bool bold = false) {
    Embedded e;
    auto opened = pdf::incremental::open(page_content::pages_pdf({"/MediaBox [0 0 595 842]"}));
    auto& doc = std::get<pdf::incremental::Doc>(opened);
    e.next_before = doc.next_number();
    e.font = pdf::font_embed::embed_data(doc, text, data, face, bold);
    e.next_after = doc.next_number();
    auto written = doc.write(0);
    if (written) e.pdf = *written;
    return e;
}

// The same steps, but the font is found by key through the folders named in the environment, so
// callers set WINDIR and LOCALAPPDATA first. Nothing is written: pdf stays empty and cannot be
// loaded.
Embedded embed_key(const std::string& text, const std::string& key) {
    Embedded e;
    auto opened = pdf::incremental::open(page_content::pages_pdf({"/MediaBox [0 0 595 842]"}));
    auto& doc = std::get<pdf::incremental::Doc>(opened);
    e.next_before = doc.next_number();
    e.font = pdf::font_embed::embed(doc, text, key);
    e.next_after = doc.next_number();
    return e;
}

// Needs e.font to be set and l to be loaded from e.pdf, because the id is looked up in that
// document. The handle belongs to l, which has to outlive it.
QPDFObjectHandle type0_of(const Embedded& e, page_content::Loaded& l) {
    return l.qpdf->getObject(e.font->id);
}

TEST(FontEmbedKeys, KeysAndFontFolders) {
    testing_support::TempDir dir;
    const fs::path windir = dir / "w";
    const fs::path local = dir / "l";
    fs::create_directories(windir / "Fonts" / "msgothic.ttc");  // a folder, not a font
    fs::create_directories(local / "Microsoft" / "Windows" / "Fonts");
    fs::copy_file(kDejaVu, local / "Microsoft" / "Windows" / "Fonts" / "msgothic.ttc");
    fs::copy_file(variants() / "two-faces.ttc",
                  local / "Microsoft" / "Windows" / "Fonts" / "BIZ-UDGothicR.ttc");

    {
        // With both variables unset there is no folder to search, so even a valid key finds
        // nothing. The block ends before the variables are set below, so the two pairs of
        // overrides do not overlap.
        testing_support::ScopedEnv w("WINDIR", std::nullopt);
        testing_support::ScopedEnv l("LOCALAPPDATA", std::nullopt);
        const Embedded none = embed_key("A", "gothic");
        EXPECT_FALSE(none.font);
        EXPECT_EQ(none.next_after, none.next_before);
    }
    testing_support::ScopedEnv w("WINDIR", windir.string());
    testing_support::ScopedEnv l("LOCALAPPDATA", local.string());
    // Keys are matched with their case: "Gothic" fails although "gothic" embeds further down. For
    // "mincho" neither folder holds a usable file.
    for (const char* key : {"Gothic", "", "mincho"}) {
        SCOPED_TRACE(key);
        const Embedded e = embed_key("A", key);
        EXPECT_FALSE(e.font);
        EXPECT_EQ(e.next_after, e.next_before);
    }
    // The folder named like the file is passed over for the second folder.
    const Embedded bold = embed_key("A", "gothicBold");
    ASSERT_TRUE(bold.font);
    EXPECT_TRUE(bold.font->bold);
    // A successful embedding takes exactly four new object numbers, against none for a refusal.
    EXPECT_EQ(bold.next_after, bold.next_before + 4);
    // The bold flag follows the key, as the same font file serves both.
    EXPECT_FALSE(embed_key("A", "gothic").font->bold);

    // udgothic takes face 1 of its collection.
    auto opened = pdf::incremental::open(page_content::pages_pdf({"/MediaBox [0 0 595 842]"}));
    // The document stays open here, so the new font can be read from it by id without writing
    // first.
    auto& doc = std::get<pdf::incremental::Doc>(opened);
    auto face = pdf::font_embed::embed(doc, "A", "udgothic");
    ASSERT_TRUE(face);
    EXPECT_EQ(doc.get(face->id).getKey("/BaseFont").getName(),
              "/" + pdf::font_embed::subset_tag("A") + "+FaceOne");
}

TEST(FontEmbedPermissions, FsTypeByOs2Version) {
    struct Case {
        const char* file;
        bool accepted;
    };
    // The file names give the fsType value and the OS/2 version, and the verdict depends on both:
    // 256 is refused at version 2 but accepted at version 1. Likewise 2 alone is refused at
    // version 4, while 6, which contains that bit, passes at version 1.
    const Case cases[] = {
        {"fstype-2-v4.ttf", false},  {"fstype-6-v1.ttf", true},  {"fstype-256-v2.ttf", false},
        {"fstype-256-v1.ttf", true}, {"fstype-1-v0.ttf", false}, {"fstype-4-v0.ttf", true},
        {"os2-short.ttf", true},     {"cff.otf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Embedded e = embed_data(font_data(variants() / c.file), "A");
        EXPECT_EQ(e.font.has_value(), c.accepted);
        if (!c.accepted) {
            // The permission has to be settled before any object is added, or a refusal would
            // leave orphans in the saved file.
            EXPECT_EQ(e.next_after, e.next_before);
        }
    }
}

TEST(FontEmbedGlyphs, MapWidthsAndRefusals) {
    const std::string dejavu = font_data(kDejaVu);
    const Embedded bab = embed_data(dejavu, "BAB\n");
    ASSERT_TRUE(bab.font);
    // Glyphs are numbered in order of first use: B comes first and gets 1, A gets 2, and the
    // second B adds nothing. The line break gets no entry. Id 0 is kept for the missing-glyph
    // shape that a font program starts with.
    EXPECT_EQ(bab.font->glyphs, (std::map<char32_t, std::uint16_t>{{U'B', 1}, {U'A', 2}}));
    // Each character becomes four hex digits of its new id, so A, B, A, B reads 0002 0001 0002
    // 0001. The tab has no glyph and is left out of the output.
    EXPECT_EQ(bab.font->encode("ABA\tB"), "0002000100020001");
    page_content::Loaded l = page_content::load(bab.pdf);
    QPDFObjectHandle type0 = type0_of(bab, l);
    EXPECT_EQ(type0.getKey("/Encoding").getName(), "/Identity-H");
    QPDFObjectHandle cid = type0.getKey("/DescendantFonts").getArrayItem(0);
    // DejaVu Sans: B 1405, A 1401 units of 2048.
    EXPECT_EQ(cid.getKey("/W").unparse(), "[ 1 [ 686 ] 2 [ 684 ] ]");
    // Identity only holds because the font program is renumbered to the same ids that encode
    // writes. Keeping the source font's glyph ids would show the wrong shapes.
    EXPECT_EQ(cid.getKey("/CIDToGIDMap").getName(), "/Identity");
    QPDFObjectHandle descriptor = cid.getKey("/FontDescriptor");
    EXPECT_EQ(descriptor.getKey("/FontBBox").unparse(), "[ -1021 -463 1793 1232 ]");
    QPDFObjectHandle program = descriptor.getKey("/FontFile2");
    EXPECT_EQ(program.getDict().getKey("/Filter").getName(), "/FlateDecode");
    // Length1 is the size of the font program after decompression, not of the Flate data in the
    // file.
    EXPECT_EQ(program.getDict().getKey("/Length1").getIntValue(),
              static_cast<long long>(page_content::stream_text(program).size()));

    // One character without a glyph refuses the whole text: "A" embeds on its own, but not
    // together with "あ". Text made only of control characters is refused too, since there would be
    // nothing to draw.
    for (const char* text : {"A\U0001F9E0", "Aあ", "\n", "\t\x7F"}) {
        SCOPED_TRACE(text);
        const Embedded e = embed_data(dejavu, text);
        EXPECT_FALSE(e.font);
        EXPECT_EQ(e.next_after, e.next_before);
    }
    // 1001 units of 2000 is 500.5: rounded away from zero.
    const Embedded half = embed_data(font_data(variants() / "upem-2000.ttf"), "A");
    ASSERT_TRUE(half.font);
    page_content::Loaded h = page_content::load(half.pdf);
    // The fixture sits exactly on the half, so rounding to even would give 500 and fail here.
    EXPECT_EQ(type0_of(half, h).getKey("/DescendantFonts").getArrayItem(0).getKey("/W").unparse(),
              "[ 1 [ 501 ] ]");
}

TEST(FontEmbedNames, PostScriptNamesAndTags) {
    EXPECT_EQ(pdf::font_embed::subset_tag("abc"), "HIANEN");
    // The line break changes the tag although it gets no glyph, so the tag is computed from the
    // whole text and not from the glyphs used.
    EXPECT_EQ(pdf::font_embed::subset_tag("abc\n"), "JUHLFW");
    const std::string tag = pdf::font_embed::subset_tag("A");
    // The expected name is the tag, a plus sign and the font's own name. An empty name does not
    // refuse the font; the result then ends at the plus.
    struct Case {
        fs::path file;
        std::string base_font;
    };
    const Case cases[] = {
        {kDejaVu, tag + "+SorrelwickFont"},  // the Mac record comes first
        {variants() / "unicode-first.ttf", tag + "+MyFontName"},
        {variants() / "empty-name.ttf", tag + "+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const Embedded e = embed_data(font_data(c.file), "A");
        ASSERT_TRUE(e.font);
        page_content::Loaded l = page_content::load(e.pdf);
        EXPECT_EQ(type0_of(e, l).getKey("/BaseFont").getName(), "/" + c.base_font);
    }
}

TEST(FontEmbedNames, ToUnicodeCMap) {
    const std::string empty = pdf::font_embed::to_unicode_cmap({});
    // With no glyphs only the fixed text around the mappings is left, 238 + 62 = 300 bytes. A
    // changed byte count means that text was altered.
    ASSERT_EQ(empty.size(), 238u + 62u);
    EXPECT_TRUE(empty.ends_with("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

    std::map<char32_t, std::uint16_t> glyphs;
    // A bfchar block may hold at most 100 entries, so 101 glyphs force a second one. The last
    // entry is c = 100: character 4E00 + 64 hex = 4E64 on glyph 101, which is 0065 in hex.
    for (char32_t c = 0; c < 101; ++c) glyphs[0x4E00 + c] = static_cast<std::uint16_t>(c + 1);
    const std::string blocks = pdf::font_embed::to_unicode_cmap(glyphs);
    EXPECT_EQ(page_content::count_of(blocks, "100 beginbfchar\n"), 1);
    EXPECT_EQ(page_content::count_of(blocks, "\n1 beginbfchar\n<0065> <4E64>\nendbfchar\n"), 1);
    // Two characters on one glyph: a line each, sorted by character.
    EXPECT_NE(pdf::font_embed::to_unicode_cmap({{U'b', 1}, {U'a', 1}}).find("<0001> <0061>\n<0001> <0062>\n"),
              std::string::npos);

    // A character beyond FFFF has to be written as a UTF-16 surrogate pair. 20B9F less 10000 is
    // 10B9F; its upper ten bits, 042, give D842 and its lower ten, 39F, give DF9F.
    const Embedded e = embed_data(font_data(variants() / "format12.ttf"), "\U00020B9F");
    ASSERT_TRUE(e.font);
    page_content::Loaded l = page_content::load(e.pdf);
    const std::string cmap = page_content::stream_text(type0_of(e, l).getKey("/ToUnicode"));
    EXPECT_NE(cmap.find("<0001> <D842DF9F>\n"), std::string::npos) << cmap;
}

// ---- the subsetter

struct FtFace {
    FT_Library lib = nullptr;
    // Stays null when FreeType cannot read the data, which is why tests assert it before use.
    FT_Face face = nullptr;
    explicit FtFace(const std::string& data, int index = 0) {
        FT_Init_FreeType(&lib);
        // FreeType reads from this buffer for as long as the face lives and makes no copy, so the
        // string passed in has to outlive the object.
        FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()),
                           static_cast<FT_Long>(data.size()), index, &face);
    }
    ~FtFace() {
        // The face goes before its library, because closing the library destroys the faces it
        // still owns.
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    // Points and contour ends of the unhinted outline in font units.
    std::string outline(FT_UInt glyph) const {
        // Without scaling no character size has to be set, and the coordinates come out as the
        // exact integers stored in the font.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return "error";
        const FT_Outline& o = face->glyph->outline;
        // The advance leads the text, so comparing two outlines also compares their horizontal
        // metrics.
        std::string out = std::to_string(face->glyph->metrics.horiAdvance) + ":";
        for (int i = 0; i < o.n_points; ++i)
            out += std::to_string(o.points[i].x) + "," + std::to_string(o.points[i].y) + " ";
        for (int i = 0; i < o.n_contours; ++i) out += "|" + std::to_string(o.contours[i]);
        return out;
    }
};

TEST(Subset, OutlinesKeptUnderTheirNewIds) {
    const std::string dejavu = font_data(kDejaVu);
    FtFace source(dejavu);
    ASSERT_TRUE(source.face);
    // The position in this list becomes the glyph's id in the subset, and id 0 has to remain the
    // missing-glyph shape.
    std::vector<std::uint16_t> order{0};
    for (char32_t c : U"Äあ日本BA") {
        // FreeType answers 0 for a character the font lacks; such characters are skipped rather
        // than adding glyph 0 again.
        if (FT_UInt g = FT_Get_Char_Index(source.face, c)) order.push_back(static_cast<std::uint16_t>(g));
    }
    auto program = pdf::font_embed::subset(dejavu, 0, order);
    ASSERT_TRUE(program);
    FtFace sub(*program);
    ASSERT_TRUE(sub.face);
    // "Ä" is a composite: its components come after the glyphs asked for.
    EXPECT_GT(sub.face->num_glyphs, static_cast<FT_Long>(order.size()));
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sub.outline(static_cast<FT_UInt>(i)), source.outline(order[i]));
    }
    // A collection's second face.
    const std::string ttc = font_data(variants() / "two-faces.ttc");
    FtFace second(ttc, 1);
    const auto b = static_cast<std::uint16_t>(FT_Get_Char_Index(second.face, 'B'));
    // B is asked for at position 1, so its outline is read back as glyph 1 of the new font, which
    // is a single face even though it came from a collection.
    auto from_ttc = pdf::font_embed::subset(ttc, 1, {0, b});
    ASSERT_TRUE(from_ttc);
    EXPECT_EQ(FtFace(*from_ttc).outline(1), second.outline(b));
    // The face index is checked against the file: a collection of two ends at 1, and a plain font
    // has only face 0.
    EXPECT_FALSE(pdf::font_embed::subset(ttc, 2, {0, b}));
    EXPECT_FALSE(pdf::font_embed::subset(dejavu, 1, {0, b}));
}

TEST(Subset, DamagedFontsAnswerNone) {
    const std::string dejavu = font_data(kDejaVu);
    FtFace source(dejavu);
    const auto a = static_cast<std::uint16_t>(FT_Get_Char_Index(source.face, U'Ä'));
    EXPECT_FALSE(pdf::font_embed::subset(dejavu, 0, {0, 60000}));
    EXPECT_FALSE(pdf::font_embed::subset("", 0, {0}));
    EXPECT_FALSE(pdf::font_embed::subset("ttcf\0\0\0\0\xFF\xFF\xFF\xFF", 0, {0}));
    // Cut short anywhere, or with its table offsets and glyph data
    // scrambled: never a crash, and a result only when the data holds one.
    for (std::size_t cut : {std::size_t{11}, std::size_t{100}, dejavu.size() / 2, dejavu.size() - 1}) {
        SCOPED_TRACE(cut);
        (void)pdf::font_embed::subset(dejavu.substr(0, cut), 0, {0, a});
    }
    auto glyf = pdf::font_embed::sfnt_table(dejavu, 0, "glyf");
    ASSERT_TRUE(glyf);
    // The table is a view into the dejavu string, so subtracting the pointers gives its offset in
    // the file. The same offset then applies to the damaged copy.
    const std::size_t glyf_at = static_cast<std::size_t>(glyf->data() - dejavu.data());
    // Each round starts from a fresh copy and damages other places. The glyph data is hit every 97
    // bytes at step 1 and every 6111 bytes at step 63.
    for (std::size_t step = 1; step < 64; ++step) {
        std::string bad = dejavu;
        for (std::size_t i = glyf_at + step; i < glyf_at + glyf->size(); i += 97 * step)
            bad[i] = static_cast<char>(0xFF);
        // Directory records are 16 bytes long and follow a 12-byte header. Moving by 16 hits the
        // same byte of each record, and the step picks which one: part of the tag, checksum,
        // offset or length. The limit covers up to twenty records.
        for (std::size_t i = 12 + step; i < 12 + 16 * 20 && i < bad.size(); i += 16) bad[i] ^= 0x5A;
        (void)pdf::font_embed::subset(bad, 0, {0, a});
    }
}

TEST(Subset, CompositeCycleEnds) {
    // A composite whose component is itself: the visited set ends the walk.
    const std::string dejavu = font_data(kDejaVu);
    FtFace source(dejavu);
    const auto a = static_cast<std::uint16_t>(FT_Get_Char_Index(source.face, U'Ä'));
    auto loca = pdf::font_embed::sfnt_table(dejavu, 0, "loca");
    auto glyf = pdf::font_embed::sfnt_table(dejavu, 0, "glyf");
    auto head = pdf::font_embed::sfnt_table(dejavu, 0, "head");
    ASSERT_TRUE(loca && glyf && head);
    // Byte 51 is the low byte of head's indexToLocFormat, which is 0 for two-byte entries in loca
    // and 1 for four-byte ones.
    const bool long_loca = (*head)[51] != 0;
    // Reads n bytes as a big-endian number. The cast to unsigned char keeps bytes from 80 hex
    // upward from being sign-extended into the result.
    auto u = [](std::string_view s, std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
        return v;
    };
    // The short format stores half the real offset, hence the doubling; the long format stores the
    // offset itself.
    const std::uint32_t start = long_loca ? u(*loca, 4u * a, 4) : 2 * u(*loca, 2u * a, 2);
    std::string bad = dejavu;
    // A glyph begins with a 10-byte header, and a composite's first component follows with two
    // bytes of flags and then its glyph id: 10 + 2 = 12.
    const std::size_t first_component = static_cast<std::size_t>(glyf->data() - dejavu.data()) + start + 12;
    bad[first_component] = static_cast<char>(a >> 8);
    bad[first_component + 1] = static_cast<char>(a & 0xFF);
    auto program = pdf::font_embed::subset(bad, 0, {0, a});
    ASSERT_TRUE(program);
    // The component that was overwritten is no longer reached, and the glyph now named in its
    // place is already in the subset, so exactly one glyph fewer remains than for the intact font.
    EXPECT_EQ(FtFace(*program).face->num_glyphs,
              FtFace(*pdf::font_embed::subset(dejavu, 0, {0, a})).face->num_glyphs - 1);
}

}  // namespace
