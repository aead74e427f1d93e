// Checks shared by the writers that add content to existing pages: the
// answer keeps the input as its prefix and passes qpdf --check, and its
// pages' content streams read back decoded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <vector>

#include "pdf/fixtures.h"
#include "pdf/update_fixtures.h"
#include "support/temp_dir.h"

namespace page_content {

// Pages in a /Pages root, each a page dictionary's body; object 3 on are
// the pages, then `extra` objects numbered after them.
inline std::string pages_pdf(const std::vector<std::string>& pages,
                             const std::vector<std::string>& extra = {}, const std::string& root_extra = "") {
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
    std::vector<std::string> bodies{
        update_fixtures::kCatalog,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + root_extra + " >>"};
    for (const std::string& p : pages) bodies.push_back("<< /Type /Page /Parent 2 0 R " + p + " >>");
    for (const std::string& e : extra) bodies.push_back(e);
    return update_fixtures::assemble(bodies);
}

inline void expect_sound_update(const std::string& input, const std::string& output) {
    ASSERT_GT(output.size(), input.size());
    EXPECT_EQ(output.compare(0, input.size(), input), 0) << "the input is not an unchanged prefix";
    testing_support::TempDir dir;
    const auto in = dir.path() / "in.pdf";
    const auto out = dir.path() / "out.pdf";
    testing_support::write_file(in, input);
    testing_support::write_file(out, output);
    // An input qpdf already faults (a /Size too large, a /Kids loop) keeps
    // its verdict; the update must add no fault of its own.
    const int before = pdf_fixtures::qpdf_status("--check " + in.string());
    EXPECT_EQ(pdf_fixtures::qpdf_status("--check " + out.string()), before);
}

struct Loaded {
    // qpdf reads the bytes in place, lazily: they live as long as it does.
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<QPDF> qpdf = std::make_shared<QPDF>();
    std::vector<QPDFPageObjectHelper> pages;
};

inline Loaded load(const std::string& pdf) {
    Loaded l;
    l.bytes = std::make_shared<const std::string>(pdf);
    l.qpdf->processMemoryFile("out.pdf", l.bytes->data(), l.bytes->size());
    l.pages = QPDFPageDocumentHelper(*l.qpdf).getAllPages();
    return l;
}

inline std::string stream_text(QPDFObjectHandle stream) {
    auto buf = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// The decoded content of each element of the page's /Contents, in order.
inline std::vector<std::string> contents(const std::string& pdf, std::size_t page) {
    Loaded l = load(pdf);
    std::vector<std::string> out;
    QPDFObjectHandle c = l.pages.at(page).getObjectHandle().getKey("/Contents");
    if (c.isStream()) return {stream_text(c)};
    for (QPDFObjectHandle item : c.aitems()) out.push_back(stream_text(item));
    return out;
}

inline std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
}

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace page_content
