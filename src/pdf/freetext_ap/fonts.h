// The Japanese CID-keyed fonts of generated text. They are never embedded:
// each names a font that Japanese PDF readers supply, and text reaches it as
// UTF-16BE code units through the predefined CMap UniJIS-UTF16-H.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <vector>

namespace pdf::freetext_ap {

// The font choice of generated text; callers keep one font object per value.
struct FontKind {
    static constexpr std::uint8_t kNoNamed = 255;

    bool mincho = false;
    bool bold = false;
    // Index into kNamedFonts, or kNoNamed for one of the four defaults.
    std::uint8_t named = kNoNamed;

    // From a default-appearance font name ("Helvetica-Bold", "TiRo", ...);
    // never sets a named font.
    static FontKind from_da_name(std::string_view name);

    friend bool operator==(const FontKind&, const FontKind&) = default;
};

struct NamedFont {
    std::string_view key;       // the custom data's swFont value
    std::string_view resource;  // font resource name in appearance streams
    std::string_view base_font;
    int flags;
};

extern const std::array<NamedFont, 12> kNamedFonts;

// The index of a swFont key (exact, case-sensitive match).
std::optional<std::uint8_t> named_index(std::string_view key);

std::string_view resource_name(const FontKind& kind);
std::string_view base_font(const FontKind& kind);

// The Type0 font dictionary, all of it direct; the caller adds it as one new
// object and refers to it from its resources.
QPDFObjectHandle font_for(const FontKind& kind);

// "Fonts" inside WINDIR, then "Microsoft/Windows/Fonts" inside LOCALAPPDATA,
// each only when its variable is set.
std::vector<std::filesystem::path> font_folders();

// The first folder's path of a regular file of that name (links followed).
// A name that could leave the folder is never found.
std::optional<std::filesystem::path> find_font_file(const std::vector<std::filesystem::path>& folders,
                                                    std::string_view name);

// For each file name, whether a regular file of that name (links followed)
// lies in the Windows font folders named by WINDIR and LOCALAPPDATA. A name
// that could leave the folder is never present.
std::vector<bool> fonts_present(const std::vector<std::string>& files);

}  // namespace pdf::freetext_ap

template <>
struct std::hash<pdf::freetext_ap::FontKind> {
    std::size_t operator()(const pdf::freetext_ap::FontKind& k) const noexcept {
        return (static_cast<std::size_t>(k.named) << 2) | (k.mincho ? 2u : 0u) | (k.bold ? 1u : 0u);
    }
};
