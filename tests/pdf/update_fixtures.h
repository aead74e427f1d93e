// Sample PDFs for the incremental writer, made at run time: one-page files in
// the forms qpdf writes (classic table, object streams, linearized,
// encrypted), small hand-assembled files (hybrid, inherited MediaBox, /Size
// larger than needed, annotation arrays, page-tree cycles and depth) and
// damaged copies of the classic file.
#pragma once

#include <cstdint>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace update_fixtures {

struct Form {
    bool object_streams = false;
    bool linearize = false;
    std::optional<std::string> user_password = std::nullopt;  // encrypt with AES-256 when set
    std::optional<std::string> title = std::nullopt;          // a document information /Title
};

// A Letter page with a blue square, written by qpdf in the given form.
inline std::string one_page(const Form& form = {}) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle page = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
    page.replaceKey("/Contents", q.newStream(std::string("0 0 1 rg 72 72 100 100 re f\n")));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(page), false);
    if (form.title) {
        QPDFObjectHandle info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(*form.title));
        q.getTrailer().replaceKey("/Info", info);
    }
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setStaticID(true);
    w.setObjectStreamMode(form.object_streams ? qpdf_o_generate : qpdf_o_disable);
    w.setLinearization(form.linearize);
    if (form.user_password)
        w.setR6EncryptionParameters(form.user_password->c_str(), "owner", true, true, true, true, true, true,
                                    qpdf_r3p_full, true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Objects 1..n with the given bodies, a classic table and a trailer with
// /Root 1 0 R, /Size (n + 1 unless given) and `trailer_extra`.
inline std::string assemble(const std::vector<std::string>& bodies, std::optional<int> size = std::nullopt,
                            const std::string& trailer_extra = "") {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        std::string digits = std::to_string(off);
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Root 1 0 R /Size " +
           std::to_string(size.value_or(static_cast<int>(bodies.size()) + 1)) + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
inline const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

// Three objects, but a trailer that claims forty.
inline std::string size_40() {
    return assemble({kCatalog, kPages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] >>"}, 40);
}

// The MediaBox is inherited from the page-tree root.
inline std::string inherited_box() {
    return assemble({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [10 20 410 620] >>",
                     "<< /Type /Page /Parent 2 0 R >>"});
}

// The page's /Annots is object 4, an array holding annotation 5.
inline std::string indirect_annots() {
    return assemble({kCatalog, kPages,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Annots 4 0 R >>", "[5 0 R]",
                     "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] >>"});
}

// Two annotations stored directly in the page's /Annots.
inline std::string direct_annots() {
    return assemble({kCatalog, kPages,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Annots ["
                     " << /Type /Annot /Subtype /Square /Rect [10 10 50 50] >>"
                     " << /Type /Annot /Subtype /Circle /Rect [60 10 90 50] >> ] >>"});
}

// The page refers to object 999, which does not exist.
inline std::string dangling_high() {
    return assemble(
        {kCatalog, kPages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Extra 999 0 R >>"});
}

// A table section whose /XRefStm lists object 5, kept in object stream 4:
// the page's /Annots array.
inline std::string hybrid() {
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(kCatalog);
    object(kPages);
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Annots 5 0 R >>");
    const std::string objstm = "5 0 [ ]";
    object("<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(objstm.size()) + " >>\nstream\n" +
           objstm + "\nendstream");
    const std::string entries("\x02\x00\x00\x00\x04\x00\x00", 7);
    offsets.push_back(0);  // 5 lives in the object stream
    offsets.push_back(out.size());
    const std::size_t xref_stream = out.size();
    out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Index [5 1] /Length 7 >>\nstream\n" + entries +
           "\nendstream\nendobj\n";
    const std::size_t xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f \n";
    auto entry = [&](std::size_t off) {
        std::string digits = std::to_string(off);
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    };
    for (int i = 0; i < 4; ++i) entry(offsets[i]);
    out += "6 1\n";
    entry(offsets[5]);
    out += "trailer\n<< /Root 1 0 R /Size 7 /XRefStm " + std::to_string(xref_stream) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The root lists itself among its kids.
inline std::string kids_cycle() {
    return assemble({kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] >>"});
}

// A chain of `levels` page-tree nodes above one page.
inline std::string deep_tree(int levels) {
    std::vector<std::string> bodies{kCatalog};
    for (int i = 0; i < levels; ++i) {
        const int self = i + 2;
        std::string parent = i == 0 ? "" : " /Parent " + std::to_string(self - 1) + " 0 R";
        bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(self + 1) + " 0 R] /Count 1" + parent +
                         " >>");
    }
    bodies.push_back("<< /Type /Page /Parent " + std::to_string(levels + 1) +
                     " 0 R /MediaBox [0 0 400 300] >>");
    return assemble(bodies);
}

// Where the classic table of `pdf` keeps object `num`'s offset.
inline std::size_t entry_position(const std::string& pdf, int num) {
    const std::size_t sx = pdf.rfind("startxref");
    const std::size_t xref = std::stoul(pdf.substr(sx + 10));
    const std::size_t first_entry = pdf.find('\n', xref + 5) + 1;
    return first_entry + 20 * static_cast<std::size_t>(num);
}

inline int first_page_number(const std::string& pdf) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("", pdf.data(), pdf.size());
    return q.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0).getObjectID();
}

inline std::string startxref_past_end(std::string pdf) {
    const std::size_t sx = pdf.rfind("startxref\n") + 10;
    const std::size_t eol = pdf.find('\n', sx);
    pdf.replace(sx, eol - sx, std::to_string(pdf.size() + 1000));
    return pdf;
}

// The page's entry points 3 bytes into its "n 0 obj".
inline std::string entry_off_by_3(std::string pdf) {
    const std::size_t at = entry_position(pdf, first_page_number(pdf));
    const std::size_t off = std::stoul(pdf.substr(at, 10));
    std::string digits = std::to_string(off + 3);
    pdf.replace(at, 10, std::string(10 - digits.size(), '0') + digits);
    return pdf;
}

// The table's subsection header is not two numbers.
inline std::string broken_xref(std::string pdf) {
    const std::size_t sx = pdf.rfind("startxref");
    const std::size_t xref = std::stoul(pdf.substr(sx + 10));
    pdf.replace(xref + 5, 1, "x");
    return pdf;
}

inline std::string random_bytes(std::size_t n = 4096) {
    std::string out;
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<char>(x & 0xFF));
    }
    return out;
}

struct Named {
    std::string name;
    std::string bytes;
};

// Files the writer must append to.
inline std::vector<Named> good() {
    const std::string classic = one_page();
    return {
        {"classic", classic},
        {"object-streams", one_page({.object_streams = true})},
        {"linearized", one_page({.linearize = true})},
        {"junk-prefix", "garbage!\n" + classic},
        {"no-final-eol", classic.substr(0, classic.size() - 1)},
        {"size-40", size_40()},
        {"hybrid", hybrid()},
        {"inherited-box", inherited_box()},
        {"indirect-annots", indirect_annots()},
        {"direct-annots", direct_annots()},
        {"dangling-high", dangling_high()},
        {"kids-cycle", kids_cycle()},
    };
}

inline std::vector<Named> encrypted() {
    return {{"aes256-user-u", one_page({.user_password = "u"})},
            {"aes256-empty-user", one_page({.user_password = ""})}};
}

inline std::vector<Named> damaged() {
    const std::string classic = one_page();
    return {
        {"startxref-past-end", startxref_past_end(classic)},
        {"entry-off-by-3", entry_off_by_3(classic)},
        {"broken-xref", broken_xref(classic)},
        {"random", random_bytes()},
        {"deep-tree", deep_tree(5000)},
    };
}

}  // namespace update_fixtures
