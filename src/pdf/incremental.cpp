/*
 * Opens a PDF from its bytes with qpdf and writes changes as an update appended after the input,
 * whose bytes stay as they are. open loads the bytes, finds the kind of cross-reference section
 * the last startxref leads to and records the highest object number. The Doc it returns collects
 * the ids of changed and new objects in its State, and write_update serializes those objects and
 * closes with a section whose /Prev names the previous one. write puts the input in front of that
 * text, while continue_after moves State on so that the next update chains to the one just
 * written. What qpdf throws inside the functions returning Parsed comes back as a ParseError.
 */
#include "pdf/incremental.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <set>
#include <stdexcept>
#include <string_view>

namespace pdf::incremental {

namespace {

// Compared for equality with a warning's detail, so it has to match qpdf's wording letter for
// letter; with another text a rebuilt table would go unnoticed and write_update would not refuse
// it.
constexpr std::string_view kReconstructing = "Attempting to reconstruct cross-reference table";
constexpr std::string_view kNoSection = "startxref does not lead to a cross-reference section";

// The six white-space characters of PDF syntax, which include the NUL byte.
bool is_pdf_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Gives s.size() when nothing but space is left, which substr still accepts as a start.
std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_pdf_space(s[i])) ++i;
    return i;
}

// Digits at `i`; advances `i` past them.
std::optional<std::int64_t> read_int(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Eighteen digits fit in 64 bits, so from_chars below cannot overflow and its result needs no
    // check.
    if (i == start || i - start > 18) return std::nullopt;
    std::int64_t v = 0;
    std::from_chars(s.data() + start, s.data() + i, v);
    return v;
}

std::string to_text(std::int64_t v) {
    char buf[24];
    // A 64-bit integer takes at most 20 characters with its sign. to_chars writes no terminator,
    // hence the string built from the range.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// `v` in `width` decimal digits with leading zeros.
std::string padded(std::uint64_t v, std::size_t width) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string digits(buf, end);
    // A number longer than the width comes back whole rather than cut, so the caller has to keep
    // it in range: 997 in ten digits gives 0000000997.
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

struct Entry {
    int num;
    int gen;
    // Counted from the "%PDF-" header, not from the first byte of the file.
    std::uint64_t offset;
};

// Runs of consecutive object numbers, as (first, count).
std::vector<std::pair<int, int>> subsections(const std::vector<Entry>& sorted) {
    std::vector<std::pair<int, int>> runs;
    for (const Entry& e : sorted) {
        // Extends the last run when the number follows directly, so 3, 4, 7 give (3,2) and (7,1).
        // This needs ascending numbers without repeats; a repeated number would open a run of its
        // own.
        if (!runs.empty() && runs.back().first + runs.back().second == e.num)
            ++runs.back().second;
        else
            runs.emplace_back(e.num, 1);
    }
    return runs;
}

}  // namespace

struct Doc::State {
    // qpdf reads from this memory whenever it resolves an object, so the string must not change
    // while qpdf is in use. It is declared before qpdf so that it is destroyed after it.
    std::string bytes;
    QPDF qpdf;
    std::size_t header = 0;
    XrefKind kind = XrefKind::Table;
    // Becomes /Prev of the next section.
    std::int64_t startxref = 0;
    // Highest number in use, not counting the objects in `added`.
    int highest = 0;
    // /Size of the file so far, or 0 when the trailer has no integer there; a new section does not
    // go below it.
    std::int64_t old_size = 0;
    std::vector<QPDFObjGen> added;
    std::vector<QPDFObjGen> replaced;
    // The ids of both lists above, so that no object is listed twice and written twice.
    std::set<QPDFObjGen> in_update;
    std::vector<std::string> warnings;
    // What qpdf gave as the reason when it rebuilt the cross-reference data.
    std::optional<std::string> damage;
    // Updates made part of the file by `continue_after`: their length and
    // their last byte. The layer holds only the input itself.
    std::size_t appended = 0;
    char last_byte = 0;
    // What the last `write_update` wrote, for `continue_after`.
    struct Section {
        std::int64_t offset = 0;
        int highest = 0;
        long long size = 0;
        std::size_t length = 0;
    };
    // Filled when an update has been built completely and emptied once continue_after has taken
    // it.
    std::optional<Section> written;
};

Doc::Doc(std::unique_ptr<State> state) : s_(std::move(state)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// State to delete it.
Doc::Doc(Doc&&) noexcept = default;
Doc& Doc::operator=(Doc&&) noexcept = default;
Doc::~Doc() = default;

QPDF& Doc::qpdf() {
    return s_->qpdf;
}
QPDFObjectHandle Doc::trailer() {
    return s_->qpdf.getTrailer();
}
XrefKind Doc::xref_kind() const {
    return s_->kind;
}
std::int64_t Doc::startxref() const {
    return s_->startxref;
}
const std::vector<QPDFObjGen>& Doc::added() const {
    return s_->added;
}
const std::vector<QPDFObjGen>& Doc::replaced() const {
    return s_->replaced;
}
int Doc::next_number() const {
    // With 12 as the highest number and two objects added, the next is 15. The result changes as
    // soon as an id is pushed to `added`.
    return s_->highest + 1 + static_cast<int>(s_->added.size());
}

// getWarnings hands over qpdf's list and empties it, so each call appends just the new warnings
// and the full history is kept in State.
void Doc::collect_warnings() {
    // qpdf 11.3 announces a rebuilt table only by this warning, preceded by
    // "file is damaged" and the reason.
    for (const QPDFExc& w : s_->qpdf.getWarnings()) {
        // Runs before the push below, so the last stored warning is still the one that came before
        // this one, which carries the reason. The first reason found is kept.
        if (w.getMessageDetail() == kReconstructing && !s_->damage)
            s_->damage = s_->warnings.empty() ? std::string(kReconstructing) : s_->warnings.back();
        s_->warnings.push_back(w.what());
    }
}

const std::vector<std::string>& Doc::warnings() {
    // Objects resolved since the last call may have produced more warnings.
    collect_warnings();
    return s_->warnings;
}

QPDFObjectHandle Doc::get(QPDFObjGen id) {
    return s_->qpdf.getObject(id);
}

QPDFObjectHandle Doc::deref(QPDFObjectHandle obj) {
    if (!obj.isIndirect() || obj.isNull()) return obj;
    // A container is returned as it is, so edits through the handle reach the shared object; a
    // scalar has no inner parts to edit and can be copied.
    if (obj.isScalar()) return obj.shallowCopy();
    return obj;
}

Parsed<std::vector<Page>> Doc::pages() {
    return tree_pages(s_->qpdf);
}

Parsed<std::vector<Page>> tree_pages(QPDF& qpdf) {
    try {
        std::vector<Page> pages;
        QPDFObjectHandle root = qpdf.getTrailer().getKey("/Root");
        // A missing catalog counts as a document without pages, not as an error.
        if (!root.isDictionary()) return pages;
        QPDFObjectHandle tree = root.getKey("/Pages");
        struct Item {
            QPDFObjectHandle obj;
            int level;
            QPDFObjGen holder;
        };
        // An explicit stack takes the place of recursion, so a deep tree cannot exhaust the call
        // stack.
        std::vector<Item> stack{{tree, 1, tree.getObjGen()}};
        std::set<QPDFObjGen> visited;
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            // The root is level 1, so 1,024 levels pass and the next one fails.
            if (item.level > kMaxTreeDepth) return ParseError{"page tree too deep"};
            QPDFObjectHandle obj = item.obj;
            // Breaks cycles in /Kids. Direct objects have no id to remember; the level limit
            // covers them.
            if (obj.isIndirect() && !visited.insert(obj.getObjGen()).second) continue;
            if (!obj.isDictionary()) continue;
            // A direct node cannot be written on its own, so the nearest indirect object around it
            // stands for it.
            QPDFObjGen self = obj.isIndirect() ? obj.getObjGen() : item.holder;
            QPDFObjectHandle kids = obj.getKey("/Kids");
            if (kids.isArray()) {
                // A direct kid lives in the array. If node 5 0 has its /Kids in object 8 0, then 8
                // 0 is what must be rewritten to change that kid.
                const QPDFObjGen holder = kids.isIndirect() ? kids.getObjGen() : self;
                // Pushed from last to first because the stack pops the last one first: for kids A,
                // B, C, A is popped first and its whole subtree is finished before B.
                for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
                    stack.push_back({kids.getArrayItem(i), item.level + 1, holder});
            } else {
                std::optional<QPDFObjGen> id;
                if (obj.isIndirect()) id = obj.getObjGen();
                pages.push_back(Page{obj, id, self});
            }
        }
        return pages;
    } catch (const std::exception& e) {
        return ParseError{e.what()};
    }
}

Parsed<std::vector<QPDFObjectHandle>> Doc::lineage(QPDFObjectHandle page) {
    try {
        std::vector<QPDFObjectHandle> chain{page};
        std::set<QPDFObjGen> visited;
        if (page.isIndirect()) visited.insert(page.getObjGen());
        QPDFObjectHandle current = page;
        while (current.isDictionary()) {
            QPDFObjectHandle parent = current.getKey("/Parent");
            if (!parent.isDictionary()) break;
            // A loop ends the chain quietly, and what was gathered so far is still returned.
            if (parent.isIndirect() && !visited.insert(parent.getObjGen()).second) break;
            // The page itself counts, so the chain holds at most 1,024 entries. This also bounds
            // direct parents, which have no id to compare.
            if (chain.size() >= static_cast<std::size_t>(kMaxTreeDepth))
                return ParseError{"page tree too deep"};
            chain.push_back(parent);
            current = parent;
        }
        return chain;
    } catch (const std::exception& e) {
        return ParseError{e.what()};
    }
}

Parsed<QPDFObjectHandle> Doc::copy_into_update(QPDFObjGen id) {
    try {
        QPDFObjectHandle obj = s_->qpdf.getObject(id);
        // Also true for an id from add or add_stream, which keeps a new object out of the replaced
        // list.
        if (s_->in_update.count(id)) return obj;
        if (obj.isNull()) return ParseError{"object " + id.unparse(' ') + " not found"};
        s_->in_update.insert(id);
        s_->replaced.push_back(id);
        // The handle shares the object qpdf holds under this id, and write_update fetches it again
        // by id, so edits made until then are included.
        return obj;
    } catch (const std::exception& e) {
        return ParseError{e.what()};
    }
}

QPDFObjGen Doc::add(QPDFObjectHandle direct) {
    if (direct.isIndirect() || direct.isStream())
        throw std::logic_error("incremental: add takes a direct object that is not a stream");
    const QPDFObjGen id(next_number(), 0);
    // Our own number: makeIndirectObject would number past every dangling
    // reference qpdf has parsed so far.
    s_->qpdf.replaceObject(id, direct);
    // Listed only after qpdf has taken the object: next_number counts this list, so if the call
    // above throws, the number stays free.
    s_->added.push_back(id);
    s_->in_update.insert(id);
    return id;
}

QPDFObjGen Doc::add_stream(std::string data, QPDFObjectHandle dict) {
    if (!dict.isDictionary() || dict.isIndirect())
        throw std::logic_error("incremental: add_stream takes a direct dictionary");
    const QPDFObjGen id(next_number(), 0);
    // qpdf makes streams only as indirect objects under its own numbering;
    // move the new stream to our number.
    QPDFObjectHandle stream = s_->qpdf.newStream(data);
    // The dictionary needs no /Length from the caller, because write_update sets it from the data.
    stream.replaceDict(dict);
    // There is nothing to swap when qpdf happened to pick the same number. After a swap the stream
    // sits under `id`.
    if (stream.getObjGen() != id) s_->qpdf.swapObjects(stream.getObjGen(), id);
    s_->added.push_back(id);
    s_->in_update.insert(id);
    return id;
}

Parsed<std::string> Doc::write(std::size_t reserve) {
    if (s_->appended > 0) return ParseError{"the file has updates this document does not hold"};
    auto update = write_update(0);
    if (!update) return update.error();
    std::string out;
    // Takes the larger of the caller's hint and the real size, so that input and update fit in one
    // allocation.
    out.reserve(std::max(reserve, s_->bytes.size() + update->size()));
    out = s_->bytes;
    out += *update;
    return out;
}

// Leaves the lists of changed and added objects as they are, so a second call writes the same
// objects again; continue_after is what empties them.
Parsed<std::string> Doc::write_update(std::size_t reserve) {
    try {
        // Objects read since opening may have made qpdf rebuild the table, so the damage test
        // needs the newest warnings.
        collect_warnings();
        if (s_->damage) return ParseError{"damaged cross-reference data: " + *s_->damage};

        std::string out;
        out.reserve(reserve);
        const std::string& in = s_->bytes;
        const char last = s_->appended > 0 ? s_->last_byte : in.empty() ? '\0' : in.back();
        // Keeps the first object off the input's last line, for instance after a bare %%EOF. The
        // byte is part of the update and so counts in the offsets below.
        if (last != '\n' && last != '\r') out += '\n';
        // Offsets count from the header of the whole file: the input, the
        // updates it was continued after, then this.
        const std::size_t base = in.size() + s_->appended;
        const std::size_t header = s_->header;

        std::vector<Entry> entries;
        auto emit = [&](QPDFObjGen id) {
            QPDFObjectHandle obj = s_->qpdf.getObject(id);
            // Recorded before the object's text is appended, so that it points at the first digit
            // of the number. With 1,000 bytes before the update, the header at 4 and one byte
            // already in `out`, the offset is 997.
            entries.push_back({id.getObj(), id.getGen(), base + out.size() - header});
            out += id.unparse(' ');
            out += " obj\n";
            if (obj.isStream()) {
                // The raw data is still encoded as the dictionary's /Filter says and is copied
                // without decoding.
                std::shared_ptr<Buffer> raw = obj.getRawStreamData();
                // A copy, so that setting /Length does not alter the dictionary the document
                // holds.
                QPDFObjectHandle dict = obj.getDict().shallowCopy();
                dict.replaceKey("/Length",
                                QPDFObjectHandle::newInteger(static_cast<long long>(raw->getSize())));
                out += dict.unparse();
                out += "\nstream\n";
                out.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
                // The line end before endstream is not part of the data and is not counted in
                // /Length.
                out += "\nendstream\n";
            } else {
                // Writes the object's body; plain unparse would give just the reference for an
                // indirect object.
                out += obj.unparseResolved();
                out += '\n';
            }
            out += "endobj\n";
        };
        for (const QPDFObjGen& id : s_->replaced) emit(id);
        for (const QPDFObjGen& id : s_->added) emit(id);

        // Reading stream data may itself have sent qpdf looking for objects.
        collect_warnings();
        if (s_->damage) return ParseError{"damaged cross-reference data: " + *s_->damage};

        QPDFObjectHandle old_trailer = trailer();
        auto section_dict = [&](int highest) {
            QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
            // Keys that describe the previous section, such as /W or /Index of a stream, must not
            // be carried over. An absent key reads as null and is left out.
            for (const char* key : {"/Root", "/Info", "/ID"}) {
                QPDFObjectHandle v = old_trailer.getKey(key);
                if (!v.isNull()) d.replaceKey(key, v);
            }
            // One above the highest number, but not below the old size: with an old size of 20, a
            // highest number of 12 keeps 20 and one of 24 gives 25.
            d.replaceKey("/Size",
                         QPDFObjectHandle::newInteger(std::max<long long>(s_->old_size, highest + 1LL)));
            d.replaceKey("/Prev", QPDFObjectHandle::newInteger(s_->startxref));
            return d;
        };
        int highest = s_->highest;
        for (const Entry& e : entries) highest = std::max(highest, e.num);

        // The section has to start exactly here, so nothing may be appended to `out` before its
        // first line.
        const std::uint64_t section_offset = base + out.size() - header;
        if (s_->kind == XrefKind::Table) {
            // The table has ten digits for an offset. The objects of this update all lie before
            // the section, so testing this one offset covers them.
            if (section_offset > 9'999'999'999ULL)
                return ParseError{"file too large for a cross-reference table"};
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.num < b.num; });
            out += "xref\n";
            // Runs on across the subsections, in step with the sorted entries.
            std::size_t k = 0;
            for (auto [first, count] : subsections(entries)) {
                out += to_text(first) + " " + to_text(count) + "\n";
                for (int i = 0; i < count; ++i, ++k) {
                    // Each entry must take exactly 20 bytes: ten digits, a space, five digits, a
                    // space, the letter n and the two-byte line end.
                    out += padded(entries[k].offset, 10) + " " +
                           padded(static_cast<std::uint64_t>(entries[k].gen), 5) + " n\r\n";
                }
            }
            out += "trailer\n";
            out += section_dict(highest).unparse();
            out += "\n";
        } else {
            // The stream lists itself; it takes the next number after ours.
            const int self = next_number();
            entries.push_back({self, 0, section_offset});
            // Counts the stream's own number as used, so that an update continued after this one
            // does not take it again.
            highest = std::max(highest, self);
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.num < b.num; });
            std::uint64_t max_offset = 0;
            for (const Entry& e : entries) max_offset = std::max(max_offset, e.offset);
            // One width serves all entries; four bytes are enough up to 0xFFFFFFFF.
            const int width = max_offset > 0xFFFFFFFFULL ? 8 : 4;
            std::string data;
            data.reserve(entries.size() * static_cast<std::size_t>(3 + width));
            for (const Entry& e : entries) {
                // Type 1 marks an object in use that is stored at a file offset.
                data += '\x01';
                // Highest byte first: in four bytes, 997 becomes 00 00 03 E5.
                for (int b = width - 1; b >= 0; --b) data += static_cast<char>((e.offset >> (8 * b)) & 0xFF);
                data += static_cast<char>((e.gen >> 8) & 0xFF);
                data += static_cast<char>(e.gen & 0xFF);
            }
            QPDFObjectHandle dict = section_dict(highest);
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
            QPDFObjectHandle w = QPDFObjectHandle::newArray();
            // Has to match the bytes written per entry above: one for the type, `width` for the
            // offset, two for the generation.
            for (int v : {1, width, 2}) w.appendItem(QPDFObjectHandle::newInteger(v));
            dict.replaceKey("/W", w);
            // Pairs of first number and count, so entries 3, 4 and 7 give 3 2 7 1.
            QPDFObjectHandle index = QPDFObjectHandle::newArray();
            for (auto [first, count] : subsections(entries)) {
                index.appendItem(QPDFObjectHandle::newInteger(first));
                index.appendItem(QPDFObjectHandle::newInteger(count));
            }
            dict.replaceKey("/Index", index);
            dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
            out += to_text(self) + " 0 obj\n";
            out += dict.unparse();
            out += "\nstream\n";
            out += data;
            out += "\nendstream\nendobj\n";
        }
        out += "startxref\n" + to_text(static_cast<std::int64_t>(section_offset)) + "\n%%EOF\n";
        s_->written = State::Section{static_cast<std::int64_t>(section_offset), highest,
                                     std::max<long long>(s_->old_size, highest + 1LL), out.size()};
        return out;
    } catch (const std::exception& e) {
        return ParseError{e.what()};
    }
}

Parsed<bool> Doc::continue_after(std::string_view update) {
    // Refused before any state changes. Taking the same update twice fails too, because `written`
    // is emptied below.
    if (!s_->written || s_->written->length != update.size() || update.empty())
        return ParseError{"continue_after takes the update just written"};
    // Copied out because the reset on the next line destroys the original.
    const State::Section section = *s_->written;
    s_->written.reset();
    s_->appended += update.size();
    s_->last_byte = update.back();
    s_->startxref = section.offset;
    s_->highest = section.highest;
    s_->old_size = section.size;
    // `highest` now covers these numbers, so keeping them listed would make next_number count them
    // twice. From 12 with two added, a table update moves `highest` to 14 and the next object is
    // 15.
    s_->added.clear();
    s_->replaced.clear();
    s_->in_update.clear();
    return true;
}

namespace {

struct Located {
    XrefKind kind;
    std::int64_t startxref;
};

// Where the last startxref leads: a table, an xref stream, or nowhere.
std::optional<Located> locate_section(QPDF& qpdf, std::string_view bytes, std::size_t header) {
    // The last one belongs to the newest update in the file.
    const std::size_t at = bytes.rfind("startxref");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = skip_space(bytes, at + 9);
    const auto value = read_int(bytes, i);
    // The value counts from the header, so it is compared with the length that remains after it.
    if (!value || static_cast<std::uint64_t>(*value) >= bytes.size() - header) return std::nullopt;
    std::size_t p = skip_space(bytes, header + static_cast<std::size_t>(*value));
    if (bytes.substr(p, 4) == "xref") return Located{XrefKind::Table, *value};

    if (!read_int(bytes, p)) return std::nullopt;
    const std::size_t after_num = p;
    p = skip_space(bytes, p);
    // White space has to separate the two numbers, as it has to stand between the second number
    // and "obj" below.
    if (p == after_num || !read_int(bytes, p)) return std::nullopt;
    const std::size_t after_gen = p;
    p = skip_space(bytes, p);
    if (p == after_gen || bytes.substr(p, 3) != "obj") return std::nullopt;
    try {
        // The buffer is only borrowed: `bytes` outlives the input source.
        auto input = std::make_shared<BufferInputSource>(
            "", new Buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
            true);
        // Parsing begins just after the three letters of "obj".
        input->seek(static_cast<qpdf_offset_t>(p + 3), SEEK_SET);
        QPDFTokenizer tokenizer;
        bool empty = false;
        // The qpdf object is passed so that references in the dictionary, such as /Root, can be
        // parsed.
        QPDFObjectHandle dict = QPDFObjectHandle::parse(input, "", tokenizer, empty, nullptr, &qpdf);
        if (dict.isDictionary() && dict.getKey("/Type").isNameAndEquals("/XRef"))
            return Located{XrefKind::Stream, *value};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

Opened open(std::string bytes) {
    // State lives on the heap, so moving the Doc later leaves the bytes at the address given to
    // qpdf.
    auto state = std::make_unique<Doc::State>();
    state->bytes = std::move(bytes);
    QPDF& qpdf = state->qpdf;
    // Keeps the warnings from being printed; they are still stored for collect_warnings.
    qpdf.setSuppressWarnings(true);
    const std::string& data = state->bytes;
    try {
        qpdf.processMemoryFile("", data.data(), data.size());
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) return Encrypted{};
        // An encryption qpdf does not support fails after the trailer was
        // read: still an encrypted document, not a damaged one.
        try {
            if (qpdf.getTrailer().hasKey("/Encrypt")) return Encrypted{};
        } catch (const std::exception&) {
        }
        return ParseError{e.what()};
    } catch (const std::exception& e) {
        return ParseError{e.what()};
    }
    try {
        // A file can open without a password being asked for and still be encrypted.
        if (qpdf.isEncrypted() || qpdf.getTrailer().hasKey("/Encrypt")) return Encrypted{};
        const std::size_t header = std::string_view(data).substr(0, 1024).find("%PDF-");
        state->header = header == std::string_view::npos ? 0 : header;
        const auto located = locate_section(qpdf, data, state->header);
        if (!located) return ParseError{std::string(kNoSection)};
        state->kind = located->kind;
        state->startxref = located->startxref;
        // qpdf's table is merged from the whole /Prev chain, so numbers used by earlier updates
        // count as well.
        for (const auto& [id, entry] : qpdf.getXRefTable())
            state->highest = std::max(state->highest, id.getObj());
        QPDFObjectHandle size = qpdf.getTrailer().getKey("/Size");
        if (size.isInteger()) state->old_size = size.getIntValue();
    } catch (const std::exception& e) {
        return ParseError{e.what()};
    }
    Doc doc(std::move(state));
    // Records a table rebuilt while loading. Such a document still opens for reading; write_update
    // is what refuses it.
    doc.collect_warnings();
    return doc;
}

}  // namespace pdf::incremental
