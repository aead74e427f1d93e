// One-page PDFs holding annotations written as PDF source text, for the
// appearance passes: the product's custom data as a literal PDFDocEncoding
// string or as UTF-16BE hex, annotations stored indirectly, directly in the
// page, or in a referenced array.
#pragma once

#include <qpdf/QPDF.hh>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/update_fixtures.h"
#include "text/unicode.h"

namespace appearance_fixtures {

// " /EPDFCustom (...)" with the JSON text in a literal string.
inline std::string custom(std::string_view json) {
    std::string out = " /EPDFCustom (";
    for (char c : json) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// A text string as UTF-16BE hex with its byte-order mark.
inline std::string utf16_string(std::string_view utf8) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    for (char16_t u : text::encode_utf16(text::decode_utf8(utf8)))
        for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(u >> shift) & 0xF];
    return out + ">";
}

inline std::string custom_utf16(std::string_view json) {
    return " /EPDFCustom " + utf16_string(json);
}

enum class Storage { Indirect, Direct, ReferencedArray };

// Objects 1-3 are the catalog, the page tree and the page (600 x 800);
// indirect annotations follow from object 4 (or 5 after a referenced array).
inline std::string page_with(const std::vector<std::string>& annots, Storage storage = Storage::Indirect,
                             const std::string& trailer_extra = "") {
    std::vector<std::string> bodies{update_fixtures::kCatalog, update_fixtures::kPages};
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << >>";
    switch (storage) {
        case Storage::Indirect: {
            std::string refs;
            for (std::size_t i = 0; i < annots.size(); ++i) refs += std::to_string(4 + i) + " 0 R ";
            bodies.push_back(page + " /Annots [" + refs + "] >>");
            for (const auto& a : annots) bodies.push_back(a);
            break;
        }
        case Storage::Direct: {
            std::string items;
            for (const auto& a : annots) items += a + " ";
            bodies.push_back(page + " /Annots [" + items + "] >>");
            break;
        }
        case Storage::ReferencedArray: {
            bodies.push_back(page + " /Annots 4 0 R >>");
            std::string items;
            for (const auto& a : annots) items += a + " ";
            bodies.push_back("[" + items + "]");
            break;
        }
    }
    return update_fixtures::assemble(bodies, std::nullopt, trailer_extra);
}

// The annotation dictionaries of the first page, resolved, in array order.
inline std::vector<QPDFObjectHandle> annots_of(QPDF& q) {
    std::vector<QPDFObjectHandle> out;
    QPDFObjectHandle page = q.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
    for (const auto& a : page.getKey("/Annots").aitems()) out.push_back(a);
    return out;
}

inline void load(QPDF& q, const std::string& bytes) {
    q.setSuppressWarnings(true);
    q.processMemoryFile("", bytes.data(), bytes.size());
}

inline std::string stream_text(QPDFObjectHandle stream) {
    auto buf = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// The normal appearance's content of an annotation.
inline std::string appearance_of(QPDFObjectHandle annot) {
    return stream_text(annot.getKey("/AP").getKey("/N"));
}

}  // namespace appearance_fixtures
