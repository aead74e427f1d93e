/*
 * Makes a PDF with one page per picture, a file with several frames giving several pages.
 * read_image either keeps a JPEG's bytes as they are or decodes the file and repacks its pixels,
 * and both ways end in a PageImage, so page building treats them alike. page_size works from the
 * size after any turn, and page_content supplies the matrix that makes the turn. An unreadable
 * file is noted in the report and the rest go on; the run fails when no page results or an
 * exception is thrown.
 */
#include "pdf/image_pdf.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/local_path.h"
#include "files/fsutil.h"
#include "pdf/numfmt.h"
#include "text/unicode.h"

namespace pdf::image_pdf {

namespace {

// A4 in points of 1/72 inch, rounded to whole numbers.
constexpr float kA4Short = 595.0f;
constexpr float kA4Long = 842.0f;

// A JPEG a reader draws as it is: baseline or progressive Huffman (SOF0-2)
// whose markers reached the scan, 8-bit grey or RGB, and a turn a page
// matrix can make. Lossless, hierarchical and arithmetic frames, 12-bit
// samples, CMYK and mirrored orientations are decoded instead.
std::optional<PageImage> pass_through(const std::vector<std::uint8_t>& bytes) {
    const auto markers = decode::jpeg_markers(bytes);
    if (!markers.reached_scan || markers.frame_marker < 0xC0 || markers.frame_marker > 0xC2)
        return std::nullopt;
    if ((markers.components != 1 && markers.components != 3) || markers.precision != 8) return std::nullopt;
    // A zero side would become a divisor in page_size.
    if (markers.width == 0 || markers.height == 0) return std::nullopt;
    const int orientation = decode::exif_orientation(markers.exif);
    if (orientation != 1 && orientation != 3 && orientation != 6 && orientation != 8) return std::nullopt;
    PageImage page;
    page.image.filter = "/DCTDecode";
    page.image.colour_space = markers.components == 1 ? "/DeviceGray" : "/DeviceRGB";
    page.image.width = markers.width;
    page.image.height = markers.height;
    // The complete file becomes the stream, so nothing is recompressed. The image keeps its stored
    // width and height; only the page matrix applies the orientation.
    page.image.data = bytes;
    page.width = markers.width;
    page.height = markers.height;
    // A quarter turn swaps the sides: a 4000 by 3000 photo with orientation 6 is shown as 3000 by
    // 4000.
    const bool turned = orientation == 6 || orientation == 8;
    page.shown_width = turned ? markers.height : markers.width;
    page.shown_height = turned ? markers.width : markers.height;
    page.orientation = orientation;
    return page;
}

// A qpdf stream is an indirect object of its document, so the returned handle goes into /XObject
// or /SMask as a reference.
QPDFObjectHandle stream_of(QPDF& pdf, const ImageStream& image) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    // The data is already encoded; the filter is only named here, and the null stands for no
    // decode parameters.
    stream.replaceStreamData(std::string(image.data.begin(), image.data.end()),
                             QPDFObjectHandle::newName(image.filter), QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(image.colour_space));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bits));
    return stream;
}

std::string file_name(const std::string& path) {
    // Keeps folder names out of the report.
    return std::filesystem::path(path).filename().string();
}

}  // namespace

// Judges by the extension alone, in any letter case, without opening the file.
bool is_image(std::string_view path) {
    auto extension = base::path_extension(path);
    if (!extension) return false;
    static constexpr std::array<std::string_view, 5> kImages = {"jpg", "jpeg", "jpe", "jfif", "png"};
    const std::string lower = text::lower(*extension);
    for (auto image : kImages)
        if (lower == image) return true;
    return false;
}

nlohmann::ordered_json to_json(const ImageReport& report) {
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    // The JSON library's dump throws on invalid UTF-8 by default, and a file name need not be
    // valid, so each entry is decoded and encoded again first.
    for (const auto& entry : report.skipped) skipped.push_back(text::encode_utf8(text::decode_utf8(entry)));
    return {{"images", report.images}, {"pages", report.pages}, {"skipped", std::move(skipped)}};
}

ImageStream flate_image(std::uint32_t width, std::uint32_t height, std::string colour_space, int bits,
                        std::span<const std::uint8_t> samples) {
    ImageStream image;
    image.filter = "/FlateDecode";
    image.colour_space = std::move(colour_space);
    image.bits = bits;
    image.width = width;
    image.height = height;
    // compressBound gives the largest size the output can need. compress2 then puts the real
    // length into size, and the second resize cuts the buffer to it.
    uLongf size = compressBound(static_cast<uLong>(samples.size()));
    image.data.resize(size);
    compress2(image.data.data(), &size, samples.data(), static_cast<uLong>(samples.size()), 6);
    image.data.resize(size);
    return image;
}

// One scan over the pixels picks the smallest format that loses nothing: 8-bit RGB, 8-bit grey, or
// one bit when only pure black and white occur. frame.bgra must hold width * height * 4 bytes with
// no padding between rows.
PageImage pixels_to_image(const Frame& frame) {
    const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
    const std::uint8_t* px = frame.bgra.data();
    bool opaque = true;
    bool colour = false;
    bool grey = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = px + i * 4;
        opaque = opaque && p[3] == 255;
        // One pixel with unequal channels makes the picture colour, whatever the others are. The
        // channels of fully transparent pixels count too.
        if (p[0] != p[1] || p[1] != p[2])
            colour = true;
        else if (p[0] != 0 && p[0] != 255)
            grey = true;
    }
    std::vector<std::uint8_t> samples;
    PageImage page;
    if (colour) {
        samples.resize(count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            // The source order is blue, green, red, alpha, while /DeviceRGB wants red first.
            samples[i * 3] = px[i * 4 + 2];
            samples[i * 3 + 1] = px[i * 4 + 1];
            samples[i * 3 + 2] = px[i * 4];
        }
        page.image = flate_image(frame.width, frame.height, "/DeviceRGB", 8, samples);
    } else if (grey) {
        samples.resize(count);
        // The three colour channels are equal here, so the first stands for all.
        for (std::size_t i = 0; i < count; ++i) samples[i] = px[i * 4];
        page.image = flate_image(frame.width, frame.height, "/DeviceGray", 8, samples);
    } else {
        // PDF image rows start on a byte boundary, so a width of 10 takes (10 + 7) / 8 = 2 bytes.
        const std::size_t row = (static_cast<std::size_t>(frame.width) + 7) / 8;
        // Zero bits are black in /DeviceGray, so only white pixels need setting. The leftmost
        // pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in the row's byte 1.
        samples.assign(row * frame.height, 0);
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x)
                if (px[(static_cast<std::size_t>(y) * frame.width + x) * 4] == 255)
                    samples[y * row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        page.image = flate_image(frame.width, frame.height, "/DeviceGray", 1, samples);
    }
    if (!opaque) {
        // The buffer is used again. It shrinks after RGB and grows after one-bit samples, and the
        // loop overwrites all count bytes either way. The colour samples were already compressed
        // into page.image.
        samples.resize(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = px[i * 4 + 3];
        page.smask = flate_image(frame.width, frame.height, "/DeviceGray", 8,
                                 std::span<const std::uint8_t>(samples.data(), count));
    }
    page.width = page.shown_width = frame.width;
    page.height = page.shown_height = frame.height;
    page.dpi_x = frame.dpi_x;
    page.dpi_y = frame.dpi_y;
    return page;
}

Result<std::vector<PageImage>> read_image(const std::string& path) {
    auto bytes = files::fsutil::read_regular(path);
    if (!bytes) return std::move(bytes).error();
    // Tried first, since it avoids decoding. Whatever it declines goes to the decoder, which may
    // return several frames.
    if (auto page = pass_through(*bytes)) return std::vector<PageImage>{std::move(*page)};
    auto frames = decode::frames(*bytes);
    if (!frames) return std::move(frames).error();
    std::vector<PageImage> pages;
    for (const auto& frame : *frames) pages.push_back(pixels_to_image(frame));
    return pages;
}

PageSize page_size(std::uint32_t shown_width, std::uint32_t shown_height) {
    const auto w = static_cast<float>(shown_width);
    const auto h = static_cast<float>(shown_height);
    // A wide picture is fitted to landscape A4, a tall or square one to portrait. The smaller
    // ratio lets both sides fit, and small pictures are enlarged as well. For 3000 by 4000 the
    // ratios are 0.1983 and 0.2105, so the page is 595 by about 793.3.
    const float scale = h < w ? std::min(kA4Long / w, kA4Short / h) : std::min(kA4Short / w, kA4Long / h);
    // A very thin picture could scale to almost nothing: 1 by 10000 would be 0.0842 wide, so each
    // side is at least 1.
    return {std::max(1.0f, w * scale), std::max(1.0f, h * scale)};
}

std::string page_content(int orientation, PageSize size) {
    const float pw = size.width;
    const float ph = size.height;
    // An image fills the unit square, and the matrix stretches it over the page. For orientation 6
    // it maps (x, y) to (pw * y, ph - ph * x): the stored top left (0, 1) lands at the top right,
    // a clockwise quarter turn. The offsets of the turned cases bring the picture back inside the
    // page.
    std::array<float, 6> m = {pw, 0, 0, ph, 0, 0};
    if (orientation == 3) m = {-pw, 0, 0, -ph, pw, ph};
    if (orientation == 6) m = {0, -ph, pw, 0, 0, ph};
    if (orientation == 8) m = {0, ph, -pw, 0, pw, 0};
    std::string out = "q";
    for (float v : m) out += " " + numfmt::fixed(static_cast<double>(v), 4);
    return out + " cm /Im0 Do Q";
}

Result<ImagesPdf> images_to_pdf(const std::vector<std::string>& paths) {
    ImagesPdf out;
    try {
        QPDF pdf;
        pdf.emptyPDF();
        // The empty document already has a page tree. Its handle serves as /Parent of each page
        // now and receives /Kids and /Count after the loop.
        QPDFObjectHandle pages = pdf.getRoot().getKey("/Pages");
        std::vector<QPDFObjectHandle> kids;
        for (const auto& path : paths) {
            auto images = read_image(path);
            if (!images) {
                out.report.skipped.push_back(file_name(path) + "：" + images.error().to_string());
                continue;
            }
            for (const auto& image : *images) {
                QPDFObjectHandle xobject = stream_of(pdf, image.image);
                if (image.smask) xobject.getDict().replaceKey("/SMask", stream_of(pdf, *image.smask));
                const PageSize size = page_size(image.shown_width, image.shown_height);
                QPDFObjectHandle content =
                    QPDFObjectHandle::newStream(&pdf, page_content(image.orientation, size));
                QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
                page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
                page.replaceKey("/Parent", pages);
                // The page is exactly as large as the scaled picture, so there is no margin; A4 is
                // only the outer limit.
                page.replaceKey("/MediaBox", QPDFObjectHandle::newArray({
                                                 QPDFObjectHandle::newInteger(0),
                                                 QPDFObjectHandle::newInteger(0),
                                                 QPDFObjectHandle::newReal(numfmt::shortest(size.width)),
                                                 QPDFObjectHandle::newReal(numfmt::shortest(size.height)),
                                             }));
                QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
                xobjects.replaceKey("/Im0", xobject);
                QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
                resources.replaceKey("/XObject", xobjects);
                page.replaceKey("/Resources", resources);
                page.replaceKey("/Contents", content);
                kids.push_back(pdf.makeIndirectObject(page));
            }
            // images counts files and pages counts frames, so a file with three frames adds 1 and
            // 3.
            ++out.report.images;
            out.report.pages += static_cast<unsigned>(images->size());
        }
        // Without pages the reasons for the skipped files become the error text, one per line,
        // since no report is returned with an error.
        if (kids.empty()) {
            if (out.report.skipped.empty()) return AppError::general("画像がありません");
            std::string joined;
            for (const auto& entry : out.report.skipped) joined += (joined.empty() ? "" : "\n") + entry;
            return AppError::general(joined);
        }
        pages.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
        // The tree is flat, so /Count equals the number of /Kids.
        pages.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
        // DCT, Flate and content bytes go out exactly as made here.
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.forcePDFVersion("1.7");
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
        // The memory buffer can be fetched only after write has finished, and its bytes are copied
        // out before the writer goes away.
        auto buffer = writer.getBufferSharedPointer();
        const auto* data = buffer->getBuffer();
        out.bytes.assign(data, data + buffer->getSize());
    } catch (const std::exception& e) {
        return AppError::general(e.what());
    }
    return out;
}

}  // namespace pdf::image_pdf
