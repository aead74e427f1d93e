// PDFs for the page-operation tests, written here: pages labelled with a
// text in Helvetica ("A1", "A2", ...), and pages that each show one
// incompressible image, for timing runs on documents of a given size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace page_fixtures {

namespace detail {

// Numbered objects and a classic xref table; `object(body)` answers the
// object's number.
class Writer {
  public:
    // Offsets are measured from the start of out_, so the header has to go in first. The four
    // bytes above 127 mark the file as binary to tools that might treat it as text.
    Writer() { put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"); }
    void put(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }
    void put_bytes(const std::vector<std::uint8_t>& bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    // The offset is taken before the header is written, so it points at the object's number, which
    // is then the count of offsets: 1 for the first object. The caller must write the body and
    // endobj itself, as image_pages_pdf does around its raw samples.
    int begin_object() {
        offsets_.push_back(out_.size());
        put(std::to_string(offsets_.size()) + " 0 obj\n");
        return static_cast<int>(offsets_.size());
    }
    int object(const std::string& body) {
        int n = begin_object();
        put(body + "\nendobj\n");
        return n;
    }
    // Reserves a number for an object written later with `fill`.
    int reserve() {
        // The 0 only holds the slot. finish lists every slot as in use, so each reserved number
        // must be filled before it runs.
        offsets_.push_back(0);
        return static_cast<int>(offsets_.size());
    }
    void fill(int n, const std::string& body) {
        // Object numbers start at 1 and the vector at 0, so object 1 uses slot 0.
        offsets_[n - 1] = out_.size();
        put(std::to_string(n) + " 0 obj\n" + body + "\nendobj\n");
    }
    // Call it once and last: it moves the buffer out, which leaves the writer spent.
    std::vector<std::uint8_t> finish(int root) {
        const std::size_t xref = out_.size();
        // The extra one counts the free entry 0 that heads the table: three objects give "0 4"
        // here and /Size 4 in the trailer.
        put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        for (std::size_t offset : offsets_) {
            char line[32];
            // An entry must be exactly 20 bytes, as readers reach it by index: 10 digits, a space,
            // 5 digits, a space, the n, a space and the newline.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            put(line);
        }
        put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(root) +
            " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        return std::move(out_);
    }

  private:
    std::vector<std::uint8_t> out_;
    std::vector<std::size_t> offsets_;
};

inline std::string refs(const std::vector<int>& objects) {
    std::string text;
    for (int n : objects) text += std::to_string(n) + " 0 R ";
    return text;
}

}  // namespace detail

// `count` pages of `width` x `height` points, page n showing `prefix` + n.
inline std::vector<std::uint8_t> labelled_pdf(const std::string& prefix, int count, double width,
                                              double height) {
    detail::Writer w;
    // Each page names its parent before the list of kids is complete, so the tree's number is
    // taken first. With two pages the tree is 1, the font 2, the streams 3 and 5, the pages 4 and
    // 6, and the catalog 7.
    const int pages = w.reserve();
    const int font = w.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::vector<int> kids;
    char box[64];
    std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", width, height);
    for (int i = 1; i <= count; ++i) {
        // The prefix goes in unescaped, so it must hold no backslash or unbalanced parenthesis.
        // The text sits 400 points up, so the page must be taller than that to show it.
        const std::string content = "BT /F1 36 Tf 72 400 Td (" + prefix + std::to_string(i) + ") Tj ET";
        const int stream = w.object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                                    content + "\nendstream");
        kids.push_back(w.object("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox " + box +
                                " /Resources << /Font << /F1 " + std::to_string(font) +
                                " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>"));
    }
    w.fill(pages,
           "<< /Type /Pages /Kids [" + detail::refs(kids) + "] /Count " + std::to_string(count) + " >>");
    return w.finish(w.object("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

// `count` Letter pages, each one uncompressed image; about `total_bytes` in all.
inline std::vector<std::uint8_t> image_pages_pdf(int count, std::size_t total_bytes, std::uint64_t seed = 1) {
    constexpr std::size_t kWidth = 256;
    // count must not be 0. 1,000,000 bytes over 10 pages give 130 + 1 rows of 768 bytes, or
    // 100,608 bytes a page; the extra row also keeps a tiny total from giving an empty image.
    const std::size_t rows = total_bytes / count / (kWidth * 3) + 1;
    const std::size_t length = rows * kWidth * 3;
    detail::Writer w;
    const int pages = w.reserve();
    // An image fills the unit square, so this matrix stretches it over the whole page whatever its
    // number of rows.
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    std::vector<int> kids;
    // The state runs on from page to page, so the images differ, while the same seed gives the
    // same file again.
    std::uint64_t state = seed;
    std::vector<std::uint8_t> samples(length);
    for (int i = 0; i < count; ++i) {
        // splitmix64: nothing a compressor could shrink.
        for (std::size_t b = 0; b < length; b += 8) {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            for (std::size_t k = 0; k < 8 && b + k < length; ++k)
                samples[b + k] = static_cast<std::uint8_t>(z >> (8 * k));
        }
        const int image = w.begin_object();
        w.put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " +
              std::to_string(rows) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
              std::to_string(length) + " >>\nstream\n");
        w.put_bytes(samples);
        w.put("\nendstream\nendobj\n");
        const int stream = w.object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                                    content + "\nendstream");
        kids.push_back(w.object("<< /Type /Page /Parent " + std::to_string(pages) +
                                " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " +
                                std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(stream) +
                                " 0 R >>"));
    }
    w.fill(pages,
           "<< /Type /Pages /Kids [" + detail::refs(kids) + "] /Count " + std::to_string(count) + " >>");
    return w.finish(w.object("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace page_fixtures
