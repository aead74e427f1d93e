/*
 * Finds a page's box and resources by walking from the page up through its /Parent nodes, and puts
 * new content into a page. `page_box` and `resolved_resources` share the walk's rules through
 * `parent_of`: each keeps a set of visited objects and a step limit, so a looped or very deep tree
 * still ends. `contents_list` and `resolved_resources` supply values a caller can extend and then
 * hand to `set_page_content`, the one function here that changes the document.
 */
#include "ocr/page_box.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <vector>

#include "pdf/freetext_ap/annot.h"

namespace ocr::text_layer {

namespace {

// The next node up the tree: only a reference counts, once, and only when it
// leads to a dictionary.
std::optional<QPDFObjectHandle> parent_of(QPDFObjectHandle node, std::set<QPDFObjGen>& visited) {
    QPDFObjectHandle parent = node.getKey("/Parent");
    if (!parent.isIndirect()) return std::nullopt;
    // `insert` reports false for an object already in the set, which is how a loop of parents is
    // caught.
    if (!visited.insert(parent.getObjGen()).second) return std::nullopt;
    if (!parent.isDictionary()) return std::nullopt;
    return parent;
}

}  // namespace

std::optional<PageBox> rect(pdf::incremental::Doc& doc, QPDFObjectHandle obj) {
    try {
        QPDFObjectHandle array = doc.deref(obj);
        if (!array.isArray()) return std::nullopt;
        std::vector<double> v;
        for (const QPDFObjectHandle& item : array.aitems()) {
            // Elements that are not numbers are dropped before the count, so four numbers and a
            // name still make a box.
            if (auto n = pdf::freetext_ap::number(item)) v.push_back(*n);
        }
        if (v.size() != 4) return std::nullopt;
        // Opposite corners may come in either order: [100 700 0 0] gives x 0, y 0, width 100 and
        // height 700.
        return PageBox{static_cast<float>(std::min(v[0], v[2])), static_cast<float>(std::min(v[1], v[3])),
                       static_cast<float>(std::fabs(v[2] - v[0])),
                       static_cast<float>(std::fabs(v[3] - v[1]))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

PageBox page_box(pdf::incremental::Doc& doc, QPDFObjectHandle page) {
    std::optional<PageBox> crop;
    std::optional<PageBox> media;
    try {
        QPDFObjectHandle node = doc.deref(page);
        std::set<QPDFObjGen> visited;
        // The page itself goes in first, so a parent chain that leads back to it stops there.
        if (node.isIndirect()) visited.insert(node.getObjGen());
        for (int step = 0; node.isDictionary() && step <= kMaxParentSteps; ++step) {
            if (!crop) crop = rect(doc, node.getKey("/CropBox"));
            // Nothing further up can beat a crop box found nearer the page.
            if (crop) break;
            // The nearest media box is kept, but the walk goes on: a crop box further up still
            // wins over a media box on the page itself.
            if (!media) media = rect(doc, node.getKey("/MediaBox"));
            auto parent = parent_of(node, visited);
            if (!parent) break;
            node = *parent;
        }
    } catch (const std::exception&) {
        // A node that cannot be read ends the walk with what it found.
    }
    return crop ? *crop : media ? *media : kDefaultPageBox;
}

std::optional<QPDFObjectHandle> resolved_resources(pdf::incremental::Doc& doc, QPDFObjectHandle page) {
    try {
        QPDFObjectHandle node = doc.deref(page);
        std::set<QPDFObjGen> visited;
        if (node.isIndirect()) visited.insert(node.getObjGen());
        for (int step = 0; node.isDictionary() && step <= kMaxParentSteps; ++step) {
            QPDFObjectHandle resources = node.getKey("/Resources");
            if (resources.isIndirect()) {
                if (!resources.isDictionary()) return std::nullopt;
                // A copy, so the caller can replace entries without changing a dictionary that
                // other pages may share.
                return resources.shallowCopy();
            }
            if (resources.isDictionary()) return resources.shallowCopy();
            auto parent = parent_of(node, visited);
            if (!parent) return std::nullopt;
            node = *parent;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<QPDFObjectHandle> contents_list(QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    // The elements are handed out in a list of their own, so adding to it leaves the page's array
    // alone.
    if (contents.isArray()) return contents.getArrayAsVector();
    // A single stream, or a reference that leads nowhere: kept as it is.
    if (contents.isIndirect()) return {contents};
    return {};
}

Result<void> set_page_content(pdf::incremental::Doc& doc, const pdf::incremental::Page& page,
                              QPDFObjectHandle contents, QPDFObjectHandle resources) {
    // A page with an object number is copied itself. One without is stored inside `holder`, so
    // that object is copied, and the entries are set through `page.dict`.
    auto copied = doc.copy_into_update(page.id ? *page.id : page.holder);
    if (!copied) return AppError::pdf(copied.error().text);
    QPDFObjectHandle dict = page.id ? *copied : page.dict;
    // Anything but a dictionary is left as it is, and the call still succeeds.
    if (!dict.isDictionary()) return {};
    dict.replaceKey("/Contents", contents);
    dict.replaceKey("/Resources", resources);
    return {};
}

}  // namespace ocr::text_layer
