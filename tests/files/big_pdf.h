// A two-page PDF of about a given size, made of incompressible bytes: the
// first page shows one large uncompressed image, the second is empty. Valid
// for qpdf and PDFium, and quick to make even at hundreds of MiB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace save_fixtures {

// Builds the PDF text and image bytes in one buffer, noting each object's byte offset as it starts
// so that the cross-reference table at the end can point back to it. An object's number is its
// place in offsets, so objects must be written in order: the references such as "6 0 R" are fixed
// text. The size is rounded to whole image rows and always gains one: 10000 asks for 3 + 1 rows,
// giving 12288 image bytes. The same size and seed give the same file.
inline std::vector<std::uint8_t> big_pdf(std::size_t approx_size, std::uint64_t seed = 1) {
    constexpr std::size_t kWidth = 1024;
    const std::size_t rows = approx_size / (kWidth * 3) + 1;
    const std::size_t length = rows * kWidth * 3;
    std::vector<std::uint8_t> out;
    // The extra 1024 bytes leave room for the text around the image, so a large buffer need not be
    // reallocated and copied.
    out.reserve(length + 1024);
    std::vector<std::size_t> offsets;
    auto put = [&](const std::string& text) { out.insert(out.end(), text.begin(), text.end()); };
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        put(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 6 0 R >> >> "
        "/Contents 5 0 R >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");

    // The image skips the object helper, which would need the whole body as a string first. Its
    // offset must still be pushed before its header is written.
    offsets.push_back(out.size());
    put("6 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " +
        std::to_string(rows) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
        std::to_string(length) + " >>\nstream\n");
    // splitmix64: fast, and nothing a compressor could shrink.
    std::uint64_t state = seed;
    const std::size_t start = out.size();
    out.resize(start + length);
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (std::size_t b = 0; b < 8 && i + b < length; ++b)
            out[start + i + b] = static_cast<std::uint8_t>(z >> (8 * b));
    }
    put("\nendstream\nendobj\n");

    const std::size_t xref = out.size();
    put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (std::size_t offset : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes, hence the ten padded digits and the
        // space before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        put(line);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
    return out;
}

}  // namespace save_fixtures
