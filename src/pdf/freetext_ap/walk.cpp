#include "pdf/freetext_ap/walk.h"

#include <exception>

#include "pdf/freetext_ap/annot.h"

namespace pdf::freetext_ap {

namespace inc = pdf::incremental;

inc::Parsed<std::vector<FoundAnnot>> annotations(inc::Doc& doc) {
    auto pages = doc.pages();
    if (!pages) return pages.error();
    std::vector<FoundAnnot> found;
    for (inc::Page page : *pages) {
        try {
            if (!page.dict.isDictionary()) continue;
            QPDFObjectHandle annots = page.dict.getKey("/Annots");
            std::optional<QPDFObjGen> holder = page.id;
            if (annots.isIndirect()) {
                if (!annots.isArray()) continue;
                holder = annots.getObjGen();
            } else if (!annots.isArray()) {
                continue;
            }
            // A copy of the list: the pass edits the holder while it walks.
            const std::vector<QPDFObjectHandle> items = annots.getArrayAsVector();
            for (std::size_t i = 0; i < items.size(); ++i) {
                QPDFObjectHandle item = items[i];
                try {
                    if (item.isIndirect()) {
                        if (item.isDictionary()) found.push_back({item, {item.getObjGen(), std::nullopt}});
                    } else if (item.isDictionary() && holder) {
                        found.push_back({item, {*holder, i}});
                    }
                } catch (const std::exception&) {
                    // An element that does not resolve is not an annotation.
                }
            }
        } catch (const std::exception&) {
            // A page whose dictionary cannot be read is skipped.
        }
    }
    return found;
}

inc::Parsed<std::optional<QPDFObjectHandle>> annot_for_update(inc::Doc& doc, const AnnotLocation& at) {
    if (at.index) {
        // The holder is checked before it is copied, so only a holder that
        // still holds the dictionary becomes part of the update.
        return direct_annot_mut(doc, at.id, *at.index);
    }
    auto copied = doc.copy_into_update(at.id);
    if (!copied) return copied.error();
    try {
        if (!copied->isDictionary()) return std::optional<QPDFObjectHandle>{};
    } catch (const std::exception&) {
        return std::optional<QPDFObjectHandle>{};
    }
    return std::optional<QPDFObjectHandle>{*copied};
}

}  // namespace pdf::freetext_ap
