// Small PDFs made at test time with the real qpdf: one, three and no pages,
// an encrypted copy (user password "u"), a hand-written file without an xref
// table (qpdf repairs it with a warning) and a text file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pdf_fixtures {

inline std::filesystem::path qpdf_program() {
    return std::filesystem::path(SW_BUILD_DIR) / "resources" / "linux" / "qpdf" / "bin" / "qpdf";
}

// qpdf's own exit status for a command line of plain words.
inline int qpdf_status(const std::string& args) {
    int rc = std::system((qpdf_program().string() + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Pdfs {
    explicit Pdfs(const std::filesystem::path& dir)
        : no_xref(dir / "no-xref.pdf"),
          one(dir / "one.pdf"),
          three(dir / "three.pdf"),
          empty(dir / "empty.pdf"),
          encrypted(dir / "encrypted.pdf"),
          text(dir / "notes.txt") {
        testing_support::write_file(no_xref,
                                    "%PDF-1.4\n"
                                    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n"
                                    "trailer << /Root 1 0 R /Size 4 >>\n"
                                    "%%EOF\n");
        testing_support::write_file(text, "just some notes\n");
        // Rewriting the repaired file warns (3) and gives a clean one-pager.
        EXPECT_EQ(qpdf_status(no_xref.string() + " " + one.string()), 3);
        EXPECT_EQ(qpdf_status("--empty --pages " + one.string() + " " + one.string() + " " + one.string() +
                              " -- " + three.string()),
                  0);
        EXPECT_EQ(qpdf_status("--empty " + empty.string()), 0);
        EXPECT_EQ(qpdf_status("--encrypt u o 256 -- " + three.string() + " " + encrypted.string()), 0);
    }
    std::filesystem::path no_xref, one, three, empty, encrypted, text;
};

}  // namespace pdf_fixtures
