// The annotations of every page, in page order and then array order, as both
// appearance passes collect them: what each one is and where it is stored, so
// the pass can later copy exactly the object that holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "pdf/incremental.h"

namespace pdf::freetext_ap {

// An indirect annotation (`id` is the annotation's own), or a dictionary held
// directly in an annotation array (`id` is the page, or the array object when
// the page's /Annots is a reference, and `index` its position there).
struct AnnotLocation {
    QPDFObjGen id;
    std::optional<std::size_t> index;
};

struct FoundAnnot {
    QPDFObjectHandle dict;
    AnnotLocation location;
};

// Pages that cannot be read, and /Annots that is neither an array nor a
// reference to one, are skipped; so are elements that are not dictionaries.
// A page stored directly in /Kids has no object to copy, so its direct
// annotations are skipped too.
incremental::Parsed<std::vector<FoundAnnot>> annotations(incremental::Doc& doc);

// Makes the annotation part of the update and hands it out for editing; none
// when it is no longer a dictionary where it was found. A failed copy is an
// error with the library's description.
incremental::Parsed<std::optional<QPDFObjectHandle>> annot_for_update(incremental::Doc& doc,
                                                                      const AnnotLocation& at);

}  // namespace pdf::freetext_ap
