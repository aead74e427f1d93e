// Embedded font subsets for text blocks: a font key chosen in the page turns
// into a system font file, which must allow embedding and subsetting and
// cover every character of the text; its subset goes into the document as a
// CID-keyed TrueType font. Any failure answers none and leaves the document
// unchanged, and the caller draws with its non-embedded fallback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/incremental.h"

namespace pdf::font_embed {

struct FontFile {
    std::string_view key;
    std::string_view file;
    int face;
    bool bold;  // drawn with synthetic bold
};

// The sixteen keys, compared exactly.
const FontFile* font_file(std::string_view key);

struct EmbeddedFont {
    QPDFObjGen id;  // the Type0 font
    std::map<char32_t, std::uint16_t> glyphs;
    bool bold = false;

    // Four upper-case hex digits per character's glyph id; characters
    // outside the map (tab, line feed) are left out.
    std::string encode(std::string_view utf8) const;
};

// The font objects, added only when every check passed.
std::optional<EmbeddedFont> embed(incremental::Doc& doc, std::string_view text, std::string_view key);

// The same on font data already read, for a face of a file or collection.
std::optional<EmbeddedFont> embed_data(incremental::Doc& doc, std::string_view text, const std::string& data,
                                       int face, bool bold);

// Six capital letters from a 32-bit FNV-1a hash over the text's characters.
std::string subset_tag(std::string_view utf8);

// The ToUnicode CMap of the glyph map: one bfchar line per character, in
// blocks of at most 100.
std::string to_unicode_cmap(const std::map<char32_t, std::uint16_t>& glyphs);

}  // namespace pdf::font_embed
