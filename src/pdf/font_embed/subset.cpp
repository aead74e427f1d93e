/*
 * Builds a small TrueType font out of chosen glyphs from one face of a source font. read_source
 * collects the tables through sfnt_table, which relies on directory to locate the face, and Source
 * then looks up outlines and metrics in them. subset walks a growing list of source glyph ids,
 * copies their outlines, renumbers composite references and patches the tables that hold the glyph
 * count or the loca format. assemble_font runs last, since the directory and checksums need the
 * final table bytes. Numbers are big-endian, and a failed check ends the work with none.
 */
#include "pdf/font_embed/subset.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace pdf::font_embed {

namespace {

// Reads of the font's bytes that fail instead of running past the end.
class Bytes {
  public:
    explicit Bytes(std::string_view data) : data_(data) {}
    std::size_t size() const { return data_.size(); }
    // Testing `at` first keeps the subtraction from wrapping, and no sum of `at` and `n` is formed
    // that could overflow. With 10 bytes, at 8 and n 4, only 2 bytes remain, so the answer is
    // false.
    bool has(std::size_t at, std::size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (!has(at, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(byte(at) << 8 | byte(at + 1));
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (!has(at, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(byte(at)) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 |
               byte(at + 3);
    }
    // This one does not check: substr throws when `at` is past the end and shortens a view that
    // runs over it. Callers use has() first, or start at 0, which is valid even for empty data.
    std::string_view view(std::size_t at, std::size_t n) const { return data_.substr(at, n); }

  private:
    // Going through unsigned char stops bytes from 0x80 up from being sign-extended and flooding
    // the higher bits when values are combined.
    std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }
    std::string_view data_;
};

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Overwrites in place, so the string must already hold at + 2 bytes; the length and all other
// offsets stay as they were.
void set16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v >> 8 & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
    set16(s, at, v >> 16);
    set16(s, at + 2, v & 0xFFFF);
}

// Sums big-endian 32-bit words, wrapping modulo 2^32, with a short last word filled up with zeros.
// The bytes 00 00 00 01 02 give 1 + 0x02000000 = 0x02000001. The result therefore equals that of
// the zero-padded table assemble_font writes.
std::uint32_t checksum(std::string_view data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = word << 8 | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

// The table directory of one face: where its table records start and how
// many there are.
std::optional<std::pair<std::size_t, std::uint16_t>> directory(const Bytes& font, int face) {
    if (face < 0) return std::nullopt;
    std::size_t at = 0;
    if (font.view(0, 4) == "ttcf") {
        auto count = font.u32(8);
        if (!count || static_cast<std::uint32_t>(face) >= *count) return std::nullopt;
        // A collection lists one 32-bit offset per face from byte 12 on, so face 2 is read at byte
        // 20. That offset leads to the face's own table directory.
        auto offset = font.u32(12 + 4 * static_cast<std::size_t>(face));
        if (!offset) return std::nullopt;
        at = *offset;
    } else if (face != 0) {
        return std::nullopt;
    }
    auto tables = font.u16(at + 4);
    // Checking the whole record array here lets sfnt_table dereference its record reads without
    // testing each one.
    if (!tables || !font.has(at + 12, std::size_t{*tables} * 16)) return std::nullopt;
    return std::pair{at + 12, *tables};
}

// Views into the caller's font bytes, which must outlive this object. `post`, `cvt`, `fpgm` and
// `prep` may be empty; read_source insists on the others. `metrics` is the number of full advance
// and bearing pairs in hmtx and must not be 0 when metric() is called.
struct Source {
    std::string_view head, hhea, maxp, loca, glyf, hmtx, post, cvt, fpgm, prep;
    std::uint16_t glyphs = 0;
    bool long_loca = false;
    std::uint16_t metrics = 0;

    // A glyph spans from its own loca entry to the next one, so the last glyph needs one entry
    // more than there are glyphs. Equal entries give an empty view, which is a valid glyph without
    // an outline and differs from none.
    std::optional<std::string_view> glyph(std::uint16_t g) const {
        Bytes loc(loca);
        std::optional<std::uint32_t> start, end;
        if (long_loca) {
            start = loc.u32(4 * std::size_t{g});
            end = loc.u32(4 * std::size_t{g} + 4);
        } else {
            auto s = loc.u16(2 * std::size_t{g}), e = loc.u16(2 * std::size_t{g} + 2);
            // Short loca entries store half the byte offset: 50 and 62 mean bytes 100 to 124 of
            // glyf.
            if (s && e) start = 2u * *s, end = 2u * *e;
        }
        if (!start || !end || *start > *end || *end > glyf.size()) return std::nullopt;
        return glyf.substr(*start, *end - *start);
    }

    std::optional<std::pair<std::uint16_t, std::uint16_t>> metric(std::uint16_t g) const {
        Bytes h(hmtx);
        if (g < metrics) {
            auto adv = h.u16(4 * std::size_t{g}), lsb = h.u16(4 * std::size_t{g} + 2);
            if (!adv || !lsb) return std::nullopt;
            return std::pair{*adv, *lsb};
        }
        // Glyphs past the full pairs share the last pair's advance and have only a bearing of
        // their own, stored after the pairs. With 3 pairs, glyph 5 takes its advance at byte 8 and
        // its bearing at 12 + 2 * 2 = 16.
        auto adv = h.u16(4 * (std::size_t{metrics} - 1));
        auto lsb = h.u16(4 * std::size_t{metrics} + 2 * (std::size_t{g} - metrics));
        if (!adv || !lsb) return std::nullopt;
        return std::pair{*adv, *lsb};
    }
};

std::optional<Source> read_source(std::string_view font, int face) {
    Source s;
    const std::array<std::pair<std::string_view, std::string_view*>, 10> wanted{{{"head", &s.head},
                                                                                 {"hhea", &s.hhea},
                                                                                 {"maxp", &s.maxp},
                                                                                 {"loca", &s.loca},
                                                                                 {"glyf", &s.glyf},
                                                                                 {"hmtx", &s.hmtx},
                                                                                 {"post", &s.post},
                                                                                 {"cvt ", &s.cvt},
                                                                                 {"fpgm", &s.fpgm},
                                                                                 {"prep", &s.prep}}};
    for (auto [tag, field] : wanted) {
        // A table that is absent or out of bounds leaves its view empty with a null data pointer.
        // The check below uses that to tell a missing glyf, loca or hmtx from one that is present
        // with length 0.
        if (auto table = sfnt_table(font, face, tag)) *field = *table;
    }
    // These minimum sizes cover the fixed fields read just below, so dereferencing those reads
    // always finds a value. subset also relies on them when it cuts and patches head, hhea and
    // maxp.
    if (s.head.size() < 54 || s.hhea.size() < 36 || s.maxp.size() < 6 || s.glyf.data() == nullptr ||
        s.loca.data() == nullptr || s.hmtx.data() == nullptr)
        return std::nullopt;
    s.glyphs = *Bytes(s.maxp).u16(4);
    s.long_loca = *Bytes(s.head).u16(50) != 0;
    s.metrics = *Bytes(s.hhea).u16(34);
    if (s.metrics == 0 || s.glyphs == 0) return std::nullopt;
    return s;
}

constexpr std::uint16_t kArgsAreWords = 0x0001;
constexpr std::uint16_t kHasScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHasXYScale = 0x0040;
constexpr std::uint16_t kHasTwoByTwo = 0x0080;

// The offsets of the component glyph ids of a composite glyph, or none
// when the glyph runs past its end.
std::optional<std::vector<std::size_t>> component_offsets(std::string_view glyph) {
    Bytes g(glyph);
    std::vector<std::size_t> offsets;
    // The component records start after the 10-byte glyph header. Each holds flags, a glyph id,
    // two arguments and an optional scale. With flags 0x0021 (word arguments, more to come) the
    // first id is at 12 and the next record at 10 + 4 + 4 = 18.
    std::size_t at = 10;
    for (;;) {
        auto flags = g.u16(at);
        if (!flags || !g.has(at + 2, 2)) return std::nullopt;
        offsets.push_back(at + 2);
        at += 4;
        at += (*flags & kArgsAreWords) ? 4 : 2;
        if (*flags & kHasScale)
            at += 2;
        else if (*flags & kHasXYScale)
            at += 4;
        else if (*flags & kHasTwoByTwo)
            at += 8;
        if (at > glyph.size()) return std::nullopt;
        if (!(*flags & kMoreComponents)) return offsets;
    }
}

// Expects head with its adjustment field at bytes 8 to 11 set to zero, because both the table's
// checksum and the whole file's sum are taken over that state. The map's sorted keys give the tag
// order that the directory's binary search needs.
std::string assemble_font(std::map<std::string, std::string> tables) {
    const auto count = static_cast<std::uint16_t>(tables.size());
    // The search fields come from the largest power of two not above the table count. For 10
    // tables that is 8, which gives 128, 3 and 160 - 128 = 32.
    std::uint16_t power = 1, log2 = 0;
    while (power * 2 <= count) power *= 2, ++log2;
    std::string out;
    put32(out, 0x00010000);
    put16(out, count);
    put16(out, power * 16);
    put16(out, log2);
    put16(out, count * 16 - power * 16);
    std::size_t offset = 12 + std::size_t{count} * 16;
    std::size_t head_at = 0;
    for (const auto& [tag, data] : tables) {
        out += tag;
        put32(out, checksum(data));
        put32(out, static_cast<std::uint32_t>(offset));
        put32(out, static_cast<std::uint32_t>(data.size()));
        if (tag == "head") head_at = offset;
        // Offsets advance by the size rounded up to 4, matching the padding appended in the second
        // loop, while the record keeps the unpadded length. Both loops must walk the map in the
        // same order.
        offset += (data.size() + 3) & ~std::size_t{3};
    }
    for (const auto& [tag, data] : tables) {
        out += data;
        out.append((4 - data.size() % 4) % 4, '\0');
    }
    // The adjustment makes the 32-bit sum of the finished file equal 0xB1B0AFBA, so it has to be
    // computed after all bytes are in place.
    set32(out, head_at + 8, 0xB1B0AFBAu - checksum(out));
    return out;
}

}  // namespace

std::optional<std::string_view> sfnt_table(std::string_view data, int face, std::string_view tag) {
    const Bytes font(data);
    auto dir = directory(font, face);
    if (!dir) return std::nullopt;
    for (std::uint16_t i = 0; i < dir->second; ++i) {
        const std::size_t record = dir->first + std::size_t{i} * 16;
        if (font.view(record, 4) != tag) continue;
        const std::uint32_t offset = *font.u32(record + 8);
        const std::uint32_t length = *font.u32(record + 12);
        // Table offsets count from the start of the whole data, also inside a collection, so they
        // are checked against all of it and not against the face.
        if (!font.has(offset, length)) return std::nullopt;
        return font.view(offset, length);
    }
    return std::nullopt;
}

std::optional<std::string> subset(std::string_view font, int face,
                                  const std::vector<std::uint16_t>& new_to_old) {
    auto src = read_source(font, face);
    if (!src || new_to_old.empty()) return std::nullopt;

    std::vector<std::uint16_t> order = new_to_old;
    std::vector<int> depth(order.size(), 0);
    std::unordered_map<std::uint16_t, std::uint16_t> new_id;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] >= src->glyphs) return std::nullopt;
        // emplace keeps the first position when a source glyph is listed twice, so composite
        // references point to the lowest new id. Both positions still get their own copy of the
        // outline.
        new_id.emplace(order[i], static_cast<std::uint16_t>(i));
    }

    std::string glyf, hmtx;
    std::vector<std::uint32_t> loca;
    // `order` grows while it is walked: components not asked for are added
    // at its end, each source glyph once, so a cycle of references ends.
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto glyph = src->glyph(order[i]);
        auto metric = src->metric(order[i]);
        if (!glyph || !metric) return std::nullopt;
        std::string copy(*glyph);
        // A negative contour count marks a composite glyph. Its ids are rewritten at equal length
        // in the copy, so the offsets found beforehand stay valid and the source font is
        // untouched.
        if (copy.size() >= 10 && static_cast<std::int16_t>(*Bytes(copy).u16(0)) < 0) {
            auto offsets = component_offsets(copy);
            if (!offsets) return std::nullopt;
            for (std::size_t at : *offsets) {
                const std::uint16_t old = *Bytes(copy).u16(at);
                if (old >= src->glyphs) return std::nullopt;
                // The new id is the position the component will take at the end of `order`. For a
                // list {0, 40} where glyph 40 uses 12 and 7, these become 2 and 3, and the loop
                // reaches them later to copy their outlines.
                auto [it, added] = new_id.emplace(old, static_cast<std::uint16_t>(order.size()));
                if (added) {
                    // Depth counts only chains of newly added components; requested glyphs start
                    // at 0. The size limit keeps additions from taking the count past 65535, the
                    // most that maxp's 16-bit field can hold.
                    if (order.size() >= 0xFFFF || depth[i] + 1 > kMaxCompositeDepth) return std::nullopt;
                    order.push_back(old);
                    depth.push_back(depth[i] + 1);
                }
                set16(copy, at, it->second);
            }
        }
        loca.push_back(static_cast<std::uint32_t>(glyf.size()));
        glyf += copy;
        // Padding to 4 bytes keeps each glyph offset even, which the halved short loca entries
        // need to lose nothing.
        glyf.append((4 - glyf.size() % 4) % 4, '\0');
        put16(hmtx, metric->first);
        put16(hmtx, metric->second);
    }
    // The closing entry gives the last glyph its end, making one entry more than there are glyphs.
    loca.push_back(static_cast<std::uint32_t>(glyf.size()));
    if (glyf.size() > 0xFFFFFFF0u) return std::nullopt;

    // A short entry reaches at most 2 * 65535 = 0x1FFFE bytes. The padded size 131068 still fits
    // as 65534, while 131072 switches to long entries; the flag written into head must agree.
    const bool long_loca = glyf.size() > 0x1FFFE;
    std::string loca_table;
    for (std::uint32_t at : loca) long_loca ? put32(loca_table, at) : put16(loca_table, at / 2);

    const auto count = static_cast<std::uint16_t>(order.size());
    std::string head(src->head.substr(0, 54));
    set32(head, 8, 0);
    set16(head, 50, long_loca ? 1 : 0);
    std::string hhea(src->hhea.substr(0, 36));
    // hmtx was written with a full pair for each glyph, so the pair count equals the glyph count
    // and no bearing-only tail follows.
    set16(hhea, 34, count);
    std::string maxp(src->maxp);
    set16(maxp, 4, count);
    std::string post(32, '\0');
    if (src->post.size() >= 32) post.assign(src->post.substr(0, 32));
    // Format 3: no glyph names, so nothing in it refers to the old ids.
    set32(post, 0, 0x00030000);

    std::map<std::string, std::string> tables{{"glyf", std::move(glyf)}, {"loca", std::move(loca_table)},
                                              {"hmtx", std::move(hmtx)}, {"hhea", std::move(hhea)},
                                              {"maxp", std::move(maxp)}, {"head", std::move(head)},
                                              {"post", std::move(post)}};
    if (!src->cvt.empty()) tables.emplace("cvt ", std::string(src->cvt));
    if (!src->fpgm.empty()) tables.emplace("fpgm", std::string(src->fpgm));
    if (!src->prep.empty()) tables.emplace("prep", std::string(src->prep));
    return assemble_font(std::move(tables));
}

}  // namespace pdf::font_embed
