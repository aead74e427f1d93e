/*
 * Embeds a subset of a TrueType font in a PDF, holding only the glyphs a given text needs. embed
 * finds and reads the font file for a key; embed_data looks up each character with FreeType,
 * numbers the used glyphs afresh from 1, has the subset program built in that order and adds the
 * font's objects to the document. The resulting character-to-glyph map ties everything together:
 * the widths, the ToUnicode CMap and EmbeddedFont::encode all rely on the same new numbers. A font
 * that cannot be used yields nullopt rather than an error.
 */
#include "pdf/font_embed.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/font_embed/subset.h"
#include "pdf/freetext_ap/fonts.h"
#include "text/unicode.h"

namespace pdf::font_embed {

namespace {

// Each row holds a key, a file name, the index of the face inside the file, and a bold flag. The
// bold rows name the same file and face as the regular ones; the flag is only handed on in the
// result.
constexpr std::array<FontFile, 16> kFonts{{
    {"gothic", "msgothic.ttc", 0, false},
    {"gothicBold", "msgothic.ttc", 0, true},
    {"mincho", "msmincho.ttc", 0, false},
    {"minchoBold", "msmincho.ttc", 0, true},
    {"msgothic", "msgothic.ttc", 0, false},
    {"msmincho", "msmincho.ttc", 0, false},
    {"meiryo", "meiryo.ttc", 0, false},
    {"yugothic", "YuGothM.ttc", 0, false},
    {"yumincho", "yumin.ttf", 0, false},
    {"udgothic", "BIZ-UDGothicR.ttc", 1, false},
    {"udmincho", "BIZ-UDMinchoM.ttc", 1, false},
    {"kyokasho", "UDDigiKyokashoN-R.ttc", 0, false},
    {"hgmaru", "HGRSMP.TTF", 0, false},
    {"hgsoei", "HGRSGU.TTC", 0, false},
    {"hgkaisho", "HGRSKP.TTF", 0, false},
    {"hggyosho", "HGRGY.TTC", 0, false},
}};

// The CMap format allows at most 100 entries in one bfchar block, so 250 glyphs are written as
// blocks of 100, 100 and 50.
constexpr std::size_t kBfcharBlock = 100;

// C0 controls, DEL and C1 controls. embed_data skips them, so a line break in the text does not
// make the font fail for want of a glyph.
bool control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Four upper-case digits, filled from the right: 0x1F gives "001F". Bits above the lowest 16 are
// dropped.
std::string hex4(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    return out;
}

// Rounded half away from zero, as font units scaled to 1/1000 em.
long scaled(long v, unsigned upem) {
    // With 2048 units per em, an advance of 1024 becomes 500. `upem` must not be 0, which
    // embed_data rules out before the first call.
    return std::lround(static_cast<double>(v) * 1000.0 / upem);
}

struct Library {
    FT_Library lib = nullptr;
    Library() {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Library() {
        if (lib) FT_Done_FreeType(lib);
    }
};
// Must be declared after the Library it comes from, so that it is destroyed first:
// FT_Done_FreeType also frees the faces still open.
struct Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

// The raw bytes of a table of the loaded face; empty when it has none.
std::optional<std::string> table(FT_Face face, const char* tag) {
    const FT_ULong t = FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]);
    FT_ULong length = 0;
    // With no buffer and a length of 0, FreeType only reports the table's size; the second call
    // then fetches the bytes.
    if (FT_Load_Sfnt_Table(face, t, 0, nullptr, &length) != 0) return std::nullopt;
    std::string data(length, '\0');
    if (length && FT_Load_Sfnt_Table(face, t, 0, reinterpret_cast<FT_Byte*>(data.data()), &length) != 0)
        return std::nullopt;
    return data;
}

// Reads a big-endian value, the byte order of font tables. Both bytes must lie inside `t`, so
// callers compare the table's size with the offset first.
int u16(const std::string& t, std::size_t at) {
    return static_cast<unsigned char>(t[at]) << 8 | static_cast<unsigned char>(t[at + 1]);
}
int i16(const std::string& t, std::size_t at) {
    // Passing through 16 bits restores the sign: 0xFF38 becomes -200.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16(t, at)));
}

// Reads the embedding permissions from the OS/2 table. From version 3 on, only a low value of
// exactly 2 refuses; in older tables any non-zero value without bit 4 or 8 does, so 1 is refused
// there but accepted in version 3. The 0x100 bit forbids subsetting and counts from version 2. A
// field the table is too short to hold is taken as 0.
bool embedding_allowed(const std::string& os2) {
    const int version = os2.size() >= 2 ? u16(os2, 0) : 0;
    const int fs_type = os2.size() >= 10 ? u16(os2, 8) : 0;
    const int low = fs_type & 0xF;
    const bool restricted = version >= 3 ? low == 2 : (low != 0 && !(low & 4) && !(low & 8));
    const bool no_subsetting = version >= 2 && (fs_type & 0x100);
    return !restricted && !no_subsetting;
}

// The glyph of the first Unicode subtable, in table order, that maps `c`.
FT_UInt glyph_of(FT_Face face, char32_t c) {
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        // Platform 0 is Unicode; on platform 3, encoding 1 covers the Basic Multilingual Plane and
        // 10 all of Unicode.
        const bool unicode = map->platform_id == 0 ||
                             (map->platform_id == 3 && (map->encoding_id == 1 || map->encoding_id == 10));
        if (!unicode || FT_Set_Charmap(face, map) != 0) continue;
        // Glyph 0 means this subtable lacks the character, so the search goes on: U+20BB7 may be
        // missing from a 16-bit subtable and present in a later one.
        if (FT_UInt g = FT_Get_Char_Index(face, c)) return g;
    }
    return 0;
}

// The first name record with id 6 decides. If it is not stored as UTF-16, or there is none, the
// fixed name is used. Only ASCII letters, digits and hyphens are kept, so the result needs no
// escaping as a PDF name.
std::string postscript_name(FT_Face face) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != 6) continue;
        const bool unicode = name.platform_id == 0 ||
                             (name.platform_id == 3 && (name.encoding_id == 0 || name.encoding_id == 1));
        if (!unicode) break;
        std::string out;
        for (char32_t c : ::text::decode_utf16be(
                 std::string_view(reinterpret_cast<const char*>(name.string), name.string_len))) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
                out += static_cast<char>(c);
        }
        return out;
    }
    return "SorrelwickFont";
}

// Flate only when it makes the program smaller.
std::pair<std::string, bool> maybe_compressed(const std::string& program) {
    // A failure in qpdf is no reason to give up the font: the program is then stored uncompressed.
    // The returned flag tells the caller whether the stream needs a /Filter entry.
    try {
        Pl_Buffer buffer("font program");
        Pl_Flate flate("font program", &buffer, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(program.data()), program.size());
        flate.finish();
        auto out = buffer.getBufferSharedPointer();
        if (out->getSize() < program.size())
            return {std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize()), true};
    } catch (const std::exception&) {
    }
    return {program, false};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

QPDFObjectHandle integer_array(std::initializer_list<long> values) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (long v : values) a.appendItem(QPDFObjectHandle::newInteger(v));
    return a;
}

}  // namespace

const FontFile* font_file(std::string_view key) {
    for (const FontFile& f : kFonts)
        if (f.key == key) return &f;
    return nullptr;
}

// Gives four hex digits per character, the two-byte codes that Identity-H expects. Characters
// without a glyph in this subset, such as line breaks, are dropped, so the text should be one the
// font was embedded for.
std::string EmbeddedFont::encode(std::string_view utf8) const {
    std::string out;
    for (char32_t c : ::text::decode_utf8(utf8)) {
        if (auto it = glyphs.find(c); it != glyphs.end()) out += hex4(it->second);
    }
    return out;
}

// Makes the six capital letters that PDF puts before the name of a subset font. An FNV-1a hash
// over the code points is shifted right by 0, 5, up to 25 bits, and each result modulo 26 picks a
// letter, so the same text gets the same tag every time.
std::string subset_tag(std::string_view utf8) {
    std::uint32_t h = 2166136261u;
    for (char32_t c : ::text::decode_utf8(utf8)) {
        h ^= static_cast<std::uint32_t>(c);
        h *= 16777619u;
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) tag += static_cast<char>('A' + (h >> (5 * i)) % 26);
    return tag;
}

std::string to_unicode_cmap(const std::map<char32_t, std::uint16_t>& glyphs) {
    std::vector<std::pair<std::uint16_t, char32_t>> pairs;
    // Turned round to glyph first, so that sorting puts the entries in code order; characters
    // sharing a glyph follow one another.
    for (const auto& [c, g] : glyphs) pairs.emplace_back(g, c);
    std::sort(pairs.begin(), pairs.end());
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
        "endcodespacerange\n";
    for (std::size_t at = 0; at < pairs.size(); at += kBfcharBlock) {
        const std::size_t n = std::min(kBfcharBlock, pairs.size() - at);
        out += std::to_string(n) + " beginbfchar\n";
        for (std::size_t i = at; i < at + n; ++i) {
            out += "<" + hex4(pairs[i].first) + "> <";
            // Characters above U+FFFF need a surrogate pair: U+20BB7 is written as D842DFB7.
            for (char16_t unit : ::text::encode_utf16(std::u32string(1, pairs[i].second))) out += hex4(unit);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

std::optional<EmbeddedFont> embed(incremental::Doc& doc, std::string_view text, std::string_view key) {
    const FontFile* file = font_file(key);
    if (!file) return std::nullopt;
    auto path = freetext_ap::find_font_file(freetext_ap::font_folders(), file->file);
    if (!path) return std::nullopt;
    auto data = read_file(*path);
    if (!data) return std::nullopt;
    return embed_data(doc, text, *data, file->face, file->bold);
}

// Every check that can return nullopt comes before the first object is added, so a refused font
// leaves `doc` as it was. `data` must stay alive throughout, because FreeType reads the face
// straight from it.
std::optional<EmbeddedFont> embed_data(incremental::Doc& doc, std::string_view text, const std::string& data,
                                       int face_index, bool bold) {
    Library library;
    if (!library.lib) return std::nullopt;
    Face face;
    if (FT_New_Memory_Face(library.lib, reinterpret_cast<const FT_Byte*>(data.data()),
                           static_cast<FT_Long>(data.size()), face_index, &face.face) != 0)
        return std::nullopt;
    FT_Face f = face.face;

    auto glyf = table(f, "glyf");
    auto os2 = table(f, "OS/2");
    auto head = table(f, "head");
    auto hhea = table(f, "hhea");
    // A font without a glyf table, such as one with CFF outlines, is refused here, since the
    // program is stored as TrueType in /FontFile2. The minimum sizes cover the fixed offsets read
    // from head and hhea below.
    if (!glyf || !os2 || !head || head->size() < 54 || !hhea || hhea->size() < 8) return std::nullopt;
    if (!embedding_allowed(*os2)) return std::nullopt;
    const unsigned upem = static_cast<unsigned>(u16(*head, 18));
    if (upem == 0) return std::nullopt;

    EmbeddedFont result;
    result.bold = bold;
    // Position is the new glyph number, value the old one. Glyph 0 stays in place as .notdef. For
    // "ABA" with old glyphs 36 and 37 the list becomes 0, 36, 37, with A as 1 and B as 2.
    std::vector<std::uint16_t> new_to_old{0};
    std::map<FT_UInt, std::uint16_t> renumbered{{0, 0}};
    std::map<std::uint16_t, long> widths;
    for (char32_t c : ::text::decode_utf8(text)) {
        if (control(c) || result.glyphs.count(c)) continue;
        const FT_UInt g = glyph_of(f, c);
        // One character the font lacks rejects the whole font, instead of showing as an empty box.
        if (g == 0 || g > 0xFFFF) return std::nullopt;
        // Offers the next free number, but keeps the old one if the glyph is already known, so two
        // characters drawn by the same glyph share it.
        auto [it, added] = renumbered.emplace(g, static_cast<std::uint16_t>(new_to_old.size()));
        if (added) {
            if (new_to_old.size() >= 0xFFFF) return std::nullopt;
            new_to_old.push_back(static_cast<std::uint16_t>(g));
            FT_Fixed advance = 0;
            // FT_LOAD_NO_SCALE gives the advance in font units, which `scaled` expects.
            if (FT_Get_Advance(f, g, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
            widths[it->second] = scaled(advance, upem);
        }
        result.glyphs[c] = it->second;
    }
    // Empty text, or text of control characters only, needs no font.
    if (result.glyphs.empty()) return std::nullopt;

    auto program = subset(data, face_index, new_to_old);
    if (!program) return std::nullopt;

    const std::string base_font = subset_tag(text) + "+" + postscript_name(f);
    // The hhea values are the default; the OS/2 typographic ones replace them when bit 0x80 at
    // offset 62 is set and the table is long enough.
    int ascender = i16(*hhea, 4);
    int descender = i16(*hhea, 6);
    // USE_TYPO_METRICS
    if (os2->size() >= 72 && (u16(*os2, 62) & 0x80)) ascender = i16(*os2, 68), descender = i16(*os2, 70);
    // The cap height exists only from OS/2 version 2 on; otherwise the ascender stands in for it.
    const int cap = os2->size() >= 90 && u16(*os2, 0) >= 2 ? i16(*os2, 88) : ascender;

    {
        const QPDFObjectHandle name = QPDFObjectHandle::newName("/" + base_font);
        auto [stored, flate] = maybe_compressed(*program);
        QPDFObjectHandle program_dict = QPDFObjectHandle::newDictionary();
        // /Length1 is the size before compression, so it is taken from `program` and not from
        // `stored`.
        program_dict.replaceKey("/Length1",
                                QPDFObjectHandle::newInteger(static_cast<long long>(program->size())));
        if (flate) program_dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        const QPDFObjGen file = doc.add_stream(std::move(stored), program_dict);

        QPDFObjectHandle descriptor = QPDFObjectHandle::newDictionary();
        descriptor.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
        descriptor.replaceKey("/FontName", name);
        descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
        descriptor.replaceKey("/FontBBox",
                              integer_array({scaled(i16(*head, 36), upem), scaled(i16(*head, 38), upem),
                                             scaled(i16(*head, 40), upem), scaled(i16(*head, 42), upem)}));
        descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
        descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(scaled(ascender, upem)));
        descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(scaled(descender, upem)));
        descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(scaled(cap, upem)));
        descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
        descriptor.replaceKey("/FontFile2", doc.get(file));
        const QPDFObjGen descriptor_id = doc.add(descriptor);

        const QPDFObjGen cmap =
            doc.add_stream(to_unicode_cmap(result.glyphs), QPDFObjectHandle::newDictionary());

        // Each glyph is written as its number and a one-element array, as in 1 [500] 2 [1000].
        // Glyph 0 is not listed and falls back to /DW.
        QPDFObjectHandle w = QPDFObjectHandle::newArray();
        for (const auto& [id, width] : widths) {
            w.appendItem(QPDFObjectHandle::newInteger(id));
            w.appendItem(integer_array({width}));
        }
        // The identity CID-to-glyph map is right only because the subset follows the order of
        // `new_to_old`: code, CID and new glyph number are the same value.
        QPDFObjectHandle cid = QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /CIDFontType2"
            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
            " /DW 1000 /CIDToGIDMap /Identity >>");
        cid.replaceKey("/BaseFont", name);
        cid.replaceKey("/FontDescriptor", doc.get(descriptor_id));
        cid.replaceKey("/W", w);
        QPDFObjectHandle type0 =
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
        type0.replaceKey("/BaseFont", name);
        QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
        descendants.appendItem(cid);
        type0.replaceKey("/DescendantFonts", descendants);
        type0.replaceKey("/ToUnicode", doc.get(cmap));
        result.id = doc.add(type0);
    }
    return result;
}

}  // namespace pdf::font_embed
