/*
 * Chooses a Japanese font for annotation text and writes its PDF font dictionary without embedding
 * a font program. A FontKind picks either an entry of kNamedFonts or one of four defaults by its
 * mincho and bold flags; from_da_name derives those flags from a font name. resource_name,
 * base_font and flags_of make the same choice, so the parts of one font agree. Separately, the
 * file functions look for font files in the system and user font folders.
 */
#include "pdf/freetext_ap/fonts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "text/ascii.h"

namespace pdf::freetext_ap {

namespace {

constexpr int kSymbolic = 4;
constexpr int kSerif = 6;  // symbolic + serif
// Bit 19 of the descriptor flags (1 << 18), added in font_for on top of the flags from the tables.
constexpr int kForceBold = 262144;

struct DefaultFont {
    std::string_view resource;
    std::string_view base_font;
    int flags;
};

// By mincho, then bold.
constexpr DefaultFont kDefaults[2][2] = {
    {{"SWJP", "KozGoPr6N-Regular", kSymbolic}, {"SWJPB", "KozGoPr6N-Bold", kSymbolic}},
    {{"SWJM", "KozMinPr6N-Regular", kSerif}, {"SWJMB", "KozMinPr6N-Bold", kSerif}},
};

// An index inside kNamedFonts takes precedence over mincho and bold; a larger one selects the
// default. The lookups for resource and base font must keep the same test.
int flags_of(const FontKind& kind) {
    if (kind.named < kNamedFonts.size()) return kNamedFonts[kind.named].flags;
    return kDefaults[kind.mincho][kind.bold].flags;
}

// A bare file name: empty, ".", "..", separators and NUL (which would cut the
// path short) can never name a file inside the folder.
bool plain_name(std::string_view name) {
    // Joining a folder with a rooted path would drop the folder, so separators and the drive colon
    // are refused before find_font_file builds a path.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

// The order matters, since find_font_file returns the first hit: the Windows folder wins over the
// user's own. An unset variable just drops its folder, and with both unset the list is empty and
// no file is found.
std::vector<std::filesystem::path> font_folders() {
    std::vector<std::filesystem::path> folders;
    if (const char* windir = std::getenv("WINDIR"))
        folders.push_back(std::filesystem::path(windir) / "Fonts");
    if (const char* local = std::getenv("LOCALAPPDATA"))
        folders.push_back(std::filesystem::path(local) / "Microsoft" / "Windows" / "Fonts");
    return folders;
}

// An entry's position is the index that named_index returns and FontKind::named selects by, so
// key, resource, base font and flags must stay together in one row.
const std::array<NamedFont, 12> kNamedFonts = {{
    {"kyokasho", "SWJK", "UDDigiKyokashoN", kSerif},
    {"meiryo", "SWJY", "Meiryo", kSymbolic},
    {"udgothic", "SWJU", "BIZ-UDPGothic", kSymbolic},
    {"udmincho", "SWJUM", "BIZ-UDPMincho-Medium", kSerif},
    {"yugothic", "SWJYG", "YuGothic-Medium", kSymbolic},
    {"yumincho", "SWJYM", "YuMincho-Regular", kSerif},
    {"msgothic", "SWJSG", "MS-Gothic", kSymbolic},
    {"msmincho", "SWJSM", "MS-Mincho", kSerif},
    {"hgmaru", "SWJHR", "HGMaruGothicMPRO", kSymbolic},
    {"hgsoei", "SWJHS", "HGSoeiKakugothicUB", kSymbolic},
    {"hgkaisho", "SWJHK", "HGSeikaishotaiPRO", kSerif},
    {"hggyosho", "SWJHG", "HGGyoshotai", kSerif},
}};

// Judges by parts of the lower-cased name. "Times-Bold" gives mincho and bold, "TiRo" mincho only,
// and "HeBo" bold only through its ending. A name that matches nothing gives the regular
// non-mincho font.
FontKind FontKind::from_da_name(std::string_view name) {
    std::string n(name);
    for (char& c : n) c = ::text::ascii_lower(c);
    auto has = [&](std::string_view s) { return n.find(s) != std::string::npos; };
    FontKind kind;
    // "sans" must be tested first, because a name such as "SansSerif" also contains "serif" and
    // would otherwise count as mincho.
    if (has("sans"))
        kind.mincho = false;
    else if (has("times") || n.starts_with("tiro") || n.starts_with("tibo") || has("mincho"))
        kind.mincho = true;
    else
        kind.mincho = has("serif");
    kind.bold = has("bold") || n.ends_with("bo");
    return kind;
}

// The comparison is exact, case included, and an unknown key gives none and not a default.
std::optional<std::uint8_t> named_index(std::string_view key) {
    for (std::size_t i = 0; i < kNamedFonts.size(); ++i)
        if (kNamedFonts[i].key == key) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

std::string_view resource_name(const FontKind& kind) {
    if (kind.named < kNamedFonts.size()) return kNamedFonts[kind.named].resource;
    return kDefaults[kind.mincho][kind.bold].resource;
}

std::string_view base_font(const FontKind& kind) {
    if (kind.named < kNamedFonts.size()) return kNamedFonts[kind.named].base_font;
    return kDefaults[kind.mincho][kind.bold].base_font;
}

// Bold applies to named fonts too: their base font name stays the same, but the flags gain the
// force-bold bit and the stem gets heavier. A bold serif font gets 6 + 262144 = 262150.
QPDFObjectHandle font_for(const FontKind& kind) {
    const std::string name = "/" + std::string(base_font(kind));
    const int flags = flags_of(kind) + (kind.bold ? kForceBold : 0);
    const char* stem = kind.bold ? "180" : "70";
    // Integers only, so the text is the same under every locale.
    const std::string descriptor = "<< /Type /FontDescriptor /FontName " + name + " /Flags " +
                                   std::to_string(flags) +
                                   " /FontBBox [-538 -374 1254 1418] /ItalicAngle 0 /Ascent 880"
                                   " /Descent -120 /CapHeight 763 /StemV " +
                                   stem + " >>";
    // CIDs 1 to 95 and 327 to 389 are 500 units wide and all others 1000, so two such half-width
    // characters take the room of one full-width one. Code that measures text for this font has to
    // use the same widths.
    const std::string cid = "<< /Type /Font /Subtype /CIDFontType0 /BaseFont " + name +
                            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>"
                            " /FontDescriptor " +
                            descriptor + " /DW 1000 /W [1 95 500 327 389 500] >>";
    // This encoding reads strings as big-endian UTF-16, so text drawn with the font must be
    // written in that form.
    return QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont " + name +
                                   " /Encoding /UniJIS-UTF16-H /DescendantFonts [" + cid + "] >>");
}

std::optional<std::filesystem::path> find_font_file(const std::vector<std::filesystem::path>& folders,
                                                    std::string_view name) {
    if (!plain_name(name)) return std::nullopt;
    for (const auto& folder : folders) {
        std::filesystem::path path = folder / name;
        struct stat st {};
        // Only a regular file counts; a directory of that name is passed over and the search goes
        // on in the next folder.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

// Answers stand in the order of `files`, one for each entry, duplicates and refused names
// included. The folder list is built once for the whole call.
std::vector<bool> fonts_present(const std::vector<std::string>& files) {
    const std::vector<std::filesystem::path> folders = font_folders();
    std::vector<bool> present;
    present.reserve(files.size());
    for (const std::string& name : files) present.push_back(find_font_file(folders, name).has_value());
    return present;
}

}  // namespace pdf::freetext_ap
