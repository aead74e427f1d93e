// The one writer of incremental updates. A document is opened from its bytes
// on qpdf's object model (objects are read lazily); callers copy the objects
// they change into the update, add new ones, and `write` appends exactly those
// after the unchanged input, with a cross-reference section of the kind the
// input ends with.
//
// qpdf resolves objects lazily and may throw while doing so: every caller
// catches std::exception around its use of the handles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pdf::incremental {

struct ParseError {
    std::string text;
};
// A document behind a password, or with an /Encrypt entry: left alone.
struct Encrypted {};

// A value or a ParseError.
template <class T>
class [[nodiscard]] Parsed {
  public:
    Parsed(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Parsed(ParseError error) : state_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }
    const ParseError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ParseError> state_;
};

enum class XrefKind { Table, Stream };

struct Page {
    QPDFObjectHandle dict;
    // None for a page dictionary stored directly in a /Kids array.
    std::optional<QPDFObjGen> id;
    // The indirect object to copy into the update before changing the page:
    // the page itself, or for a direct page the array or node holding it.
    QPDFObjGen holder;
};

inline constexpr int kMaxTreeDepth = 1024;

class Doc {
  public:
    Doc(Doc&&) noexcept;
    Doc& operator=(Doc&&) noexcept;
    ~Doc();

    QPDF& qpdf();
    QPDFObjectHandle trailer();
    // The kind of the section the input's last startxref leads to (a hybrid
    // file's table counts as a table) and that startxref's value.
    XrefKind xref_kind() const;
    std::int64_t startxref() const;

    // The object with this id (a null object when there is none). Changes
    // made to it are written only after `copy_into_update`.
    QPDFObjectHandle get(QPDFObjGen id);
    // The referenced object when `obj` is a reference that resolves, else
    // `obj` itself (a dangling reference comes back unchanged). Referenced
    // numbers, names and strings come back as direct copies, so that rules
    // which do not follow references treat them as the value they name.
    QPDFObjectHandle deref(QPDFObjectHandle obj);

    // Pages in page order, by our own walk of /Kids: a dictionary with a /Kids
    // array is a node, any other dictionary a page. A repeated object is
    // skipped; deeper than kMaxTreeDepth levels is "page tree too deep".
    Parsed<std::vector<Page>> pages();
    // The page, then its /Parent chain, ending at a repeated parent.
    Parsed<std::vector<QPDFObjectHandle>> lineage(QPDFObjectHandle page);

    // Makes the object part of the update (once per id; later calls hand back
    // the same object) and returns it for editing in place.
    Parsed<QPDFObjectHandle> copy_into_update(QPDFObjGen id);
    // New objects, numbered consecutively from one above the highest number
    // in use in the input's cross-reference chain, generation 0, in the order
    // added. Edit them afterwards through `get`. The stream's data is written
    // as given, with the dictionary's /Filter if it names one.
    QPDFObjGen add(QPDFObjectHandle direct);
    QPDFObjGen add_stream(std::string data, QPDFObjectHandle dict);

    const std::vector<QPDFObjGen>& added() const;
    const std::vector<QPDFObjGen>& replaced() const;
    int next_number() const;

    // The input unchanged, then the update. Refused when qpdf had to
    // reconstruct the cross-reference data: offsets appended to a rebuilt
    // table would describe a file that is not there.
    Parsed<std::string> write(std::size_t reserve);
    // Only what `write` appends to the input (a line end first when the
    // input lacks one), for callers that keep the input themselves and
    // cannot afford a second copy of a large file.
    Parsed<std::string> write_update(std::size_t reserve);
    // Once the caller has appended the update `write_update` just gave, the
    // document goes on as the file with that update: later changes become a
    // further update whose section names it as /Prev, written again only by
    // `write_update` (the layer never held the longer file). Objects changed
    // before count as written; changing one again writes it again.
    Parsed<bool> continue_after(std::string_view update);

    // qpdf's warnings so far, in order.
    const std::vector<std::string>& warnings();

  private:
    struct State;
    explicit Doc(std::unique_ptr<State> state);
    void collect_warnings();
    std::unique_ptr<State> s_;
    friend std::variant<Doc, Encrypted, ParseError> open(std::string bytes);
};

using Opened = std::variant<Doc, Encrypted, ParseError>;

// The walk of `Doc::pages` on any loaded document, for callers that had to
// load one `open` leaves alone (an encrypted file, with its password).
Parsed<std::vector<Page>> tree_pages(QPDF& qpdf);

// Offsets count from "%PDF-" (searched in the first 1,024 bytes), as qpdf and
// PDFium count them. The last startxref must lead to "xref" or to an
// "n g obj" holding a /Type /XRef stream.
Opened open(std::string bytes);

}  // namespace pdf::incremental
