// sw-pdf-append IN OUT [TEXT]: appends one incremental update to IN that adds
// a FreeText annotation near the top-left corner of page 1, drawn with the
// default Japanese font, and writes the result to OUT. Prints the update's
// shape as one JSON line. Exit 0 on success, 3 for an encrypted input, 2 when
// the input cannot be parsed, 1 for usage and I/O errors.
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/freetext_ap/annot.h"
#include "pdf/freetext_ap/fonts.h"
#include "pdf/freetext_ap/text.h"
#include "pdf/incremental.h"
#include "pdf/numfmt.h"
#include "tools/cli/args.h"

namespace {

namespace inc = pdf::incremental;
namespace ft = pdf::freetext_ap;

constexpr const char* kDefaultText = "こんにちは Hello";
// Starts the message of each failure that ends with exit code 2.
constexpr const char* kParseFailed = "PDFの解析に失敗しました: ";

// The code becomes the exit status of the process and the message goes to stderr, both by way of
// main.
struct Failure {
    int code;
    std::string message;
};

// Two decimals throughout, so 46 is written as 46.00.
QPDFObjectHandle real(double v) {
    return QPDFObjectHandle::newReal(pdf::numfmt::fixed(v, 2));
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string, so the
// caller can tell the two apart.
std::optional<std::string> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The nearest MediaBox up the page's lineage, as four numbers.
std::optional<std::vector<double>> media_box(const std::vector<QPDFObjectHandle>& lineage) {
    // The first usable box wins, so the lineage has to run from the page upwards.
    for (QPDFObjectHandle node : lineage) {
        QPDFObjectHandle box = node.getKey("/MediaBox");
        if (!box.isArray()) continue;
        std::vector<double> v;
        for (const QPDFObjectHandle& item : box.aitems())
            if (auto n = ft::number(item)) v.push_back(*n);
        // Entries that are not numbers were left out above, so a four-entry box with one bad entry
        // has three here and the search moves on to the next node.
        if (v.size() == 4) return v;
    }
    return std::nullopt;
}

// Builds the content stream of the annotation: a border, then one line of text as hex UTF-16. The
// border is inset by 0.5 because a stroke of width 1 reaches half a unit to either side: 0.5 + 299
// + 0.5 = 300, the width of the /BBox set in append. A change to one size needs the same change in
// the other.
std::string appearance(const std::string& text) {
    // Default-constructed here and in append alike, so the font name drawn with is the key under
    // which append files the font in /Resources.
    const ft::FontKind kind;
    return "q\n1 w\n0 0 0 RG\n0.5 0.5 299 59 re\nS\nQ\nBT\n/" + std::string(ft::resource_name(kind)) +
           " 24 Tf\n6 18 Td\n<" + ft::utf16_hex(text) + "> Tj\nET\n";
}

// Adds the annotation and hands back the update, or why not.
std::variant<std::pair<inc::Doc, std::string>, Failure> append(std::string input, const std::string& text) {
    inc::Opened opened = inc::open(std::move(input));
    if (std::holds_alternative<inc::Encrypted>(opened)) return Failure{3, "encrypted"};
    if (auto* e = std::get_if<inc::ParseError>(&opened)) return Failure{2, kParseFailed + e->text};
    // Both failure alternatives have to be ruled out first: std::get throws on the wrong one, and
    // this line stands outside the try.
    inc::Doc doc = std::move(std::get<inc::Doc>(opened));
    // Exceptions thrown while the objects are built or written end as a Failure with code 2, like
    // the errors that are returned.
    try {
        auto pages = doc.pages();
        if (!pages) return Failure{2, kParseFailed + pages.error().text};
        // front() on an empty list is undefined, so this check has to come before it.
        if (pages->empty()) return Failure{2, std::string(kParseFailed) + "document has no pages"};
        inc::Page page = pages->front();
        auto lineage = doc.lineage(page.dict);
        if (!lineage) return Failure{2, kParseFailed + lineage.error().text};
        const auto box = media_box(*lineage);
        if (!box) return Failure{2, std::string(kParseFailed) + "page has no MediaBox"};
        const double x0 = (*box)[0], y1 = (*box)[3];

        const ft::FontKind kind;
        // Three objects are added in all: the font, the appearance stream that uses it, and the
        // annotation that points to the stream. Each is needed by the next, which sets the order.
        const QPDFObjGen font = doc.add(ft::font_for(kind));
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/" + std::string(ft::resource_name(kind)), doc.get(font));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        QPDFObjectHandle form =
            QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 300 60] >>");
        form.replaceKey("/Resources", resources);
        const QPDFObjGen ap = doc.add_stream(appearance(text), form);

        QPDFObjectHandle annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /FreeText /F 4 >>");
        // A rectangle of 300 × 60, the size of the form's /BBox, so the appearance is not scaled.
        // It lies 36 points in from the left and top edges: with x0 = 10 and y1 = 620 it is 46,
        // 524, 346, 584.
        annot.replaceKey("/Rect", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                      real(x0 + 36), real(y1 - 96), real(x0 + 336), real(y1 - 36)}));
        annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(text));
        // Repeats the font name and size of the appearance stream, so a viewer that redraws the
        // text from /DA starts from the same font.
        annot.replaceKey(
            "/DA", QPDFObjectHandle::newString("/" + std::string(ft::resource_name(kind)) + " 24 Tf 0 g"));
        QPDFObjectHandle ap_dict = QPDFObjectHandle::newDictionary();
        ap_dict.replaceKey("/N", doc.get(ap));
        annot.replaceKey("/AP", ap_dict);
        const QPDFObjGen annot_id = doc.add(annot);

        // A referenced /Annots array is changed on its own; otherwise the
        // page (or the object holding a direct page) is.
        QPDFObjectHandle annots = page.dict.getKey("/Annots");
        if (annots.isIndirect() && annots.isArray()) {
            // The annotation goes into the returned copy, and the page itself is not touched.
            auto copy = doc.copy_into_update(annots.getObjGen());
            if (!copy) return Failure{2, kParseFailed + copy.error().text};
            copy->appendItem(doc.get(annot_id));
        } else {
            // Only the error of this result is looked at. The change below is made through annots
            // or page.dict, but the holder has to be part of the update for it to be written.
            auto copy = doc.copy_into_update(page.holder);
            if (!copy) return Failure{2, kParseFailed + copy.error().text};
            if (annots.isArray() && !annots.isIndirect()) {
                annots.appendItem(doc.get(annot_id));
            } else {
                // Reached when /Annots is missing or is not an array; the new array then holds
                // just this annotation.
                page.dict.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector{doc.get(annot_id)}));
            }
        }
        // The argument grows with the number of added objects: the three added here make 3 × 512 +
        // 4096 = 5632.
        auto out = doc.write(doc.added().size() * 512 + 4096);
        if (!out) return Failure{2, kParseFailed + out.error().text};
        std::string bytes = std::move(out).value();
        // The document goes back along with the bytes because main reads the report's object
        // numbers and offsets from it.
        return std::pair{std::move(doc), std::move(bytes)};
    } catch (const std::exception& e) {
        return Failure{2, kParseFailed + std::string(e.what())};
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Two or three plain arguments are accepted. The code below indexes the first two without a
    // check, so it relies on the parser to enforce the count.
    const cli::Syntax syntax("usage: sw-pdf-append IN OUT [TEXT]", 2, 3, 1);
    const cli::Args args = cli::parse(syntax, argc, argv);
    const std::string in_path = args.plain[0], out_path = args.plain[1];
    auto input = read_all(in_path.c_str());
    if (!input) {
        std::cerr << "cannot read " << in_path << "\n";
        return 1;
    }
    auto result =
        append(std::move(*input), args.plain.size() == 3 ? args.plain[2] : std::string(kDefaultText));
    // Leaves before OUT is opened, so a failed update does not create or truncate that file.
    if (auto* f = std::get_if<Failure>(&result)) {
        std::cerr << f->message << "\n";
        return f->code;
    }
    auto& [doc, bytes] = std::get<0>(result);
    {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed by hand so that an error while flushing the last bytes is seen by the check
        // below; the destructor would swallow it.
        out.close();
        if (!out) {
            std::cerr << "cannot write " << out_path << "\n";
            return 1;
        }
    }
    // Searches from the end because the input's own startxref is still in the bytes, ahead of the
    // new one. The keyword and its line break take 10 bytes, hence the + 10 below.
    const std::size_t tail = bytes.rfind("startxref");
    // The ordered type prints the keys in the order they are set here.
    nlohmann::ordered_json report;
    report["xref"] = doc.xref_kind() == inc::XrefKind::Table ? "table" : "stream";
    report["prev"] = doc.startxref();
    report["startxref"] = std::stoll(bytes.substr(tail + 10));
    report["added"] = nlohmann::json::array();
    for (const QPDFObjGen& id : doc.added()) report["added"].push_back(id.getObj());
    report["replaced"] = nlohmann::json::array();
    for (const QPDFObjGen& id : doc.replaced()) report["replaced"].push_back(id.getObj());
    std::cout << report.dump() << "\n";
    return 0;
}
