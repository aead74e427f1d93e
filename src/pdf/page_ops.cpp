/*
 * Turns a JSON page list into a new PDF, or joins whole files, by writing inputs into a work
 * folder, building an argument list for qpdf and reading back the file it produced. The request is
 * parsed first, and checks that need the disk or a page size wait until composing. Composing
 * stores the sent bytes, resolves each entry to a path and page number, groups neighbours from one
 * path into runs, and starts a second qpdf run only when some page turns. Steps share state
 * through file names in the work folder, which must be new for each operation. Failures travel
 * back as error results, and the first one ends the work.
 */
#include "pdf/page_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/json_strict.h"
#include "base/local_path.h"
#include "paths.h"
#include "pdf/numfmt.h"

namespace pdf::page_ops {

namespace fs = std::filesystem;
namespace json = base::json;
using Json = nlohmann::ordered_json;

namespace {

constexpr float kMinSide = 1.0f;
constexpr float kMaxSide = 14'400.0f;

// Dispatches on `kind`, so members belonging to another kind are not looked at. A blank's sides
// are read here without a range check; compose applies blank_size_ok before it makes the page.
Result<PageSource> read_source(const Json& value) {
    if (!value.is_object()) return json::member_error("source", "expected an object");
    auto kind = json::text(value, "kind");
    if (!kind) return std::move(kind).error();
    if (*kind == "current") return PageSource(CurrentSource{});
    if (*kind == "file") {
        auto path = json::text(value, "path");
        if (!path) return std::move(path).error();
        return PageSource(FileSource{std::move(*path)});
    }
    if (*kind == "blank") {
        auto width = json::f32(value, "width");
        if (!width) return std::move(width).error();
        auto height = json::f32(value, "height");
        if (!height) return std::move(height).error();
        return PageSource(BlankSource{*width, *height});
    }
    return json::member_error("kind",
                              "unknown variant `" + *kind + "`, expected one of `current`, `file`, `blank`");
}

Result<PageSpec> read_page_entry(const Json& value) {
    if (!value.is_object()) return json::member_error("pages", "expected a list of page objects");
    auto source_it = value.find("source");
    if (source_it == value.end()) return AppError::general("missing member `source`");
    auto source = read_source(*source_it);
    if (!source) return std::move(source).error();
    auto index = json::optional_u32(value, "index");
    if (!index) return std::move(index).error();
    auto rotate = json::optional_i32(value, "rotate");
    if (!rotate) return std::move(rotate).error();
    // An entry that gives no `index` or `rotate` takes page 0 of its source, unturned.
    return PageSpec{std::move(*source), index->value_or(0), rotate->value_or(0)};
}

// float → int64 is undefined beyond the range; the key only has to order
// and compare, so the extremes stand for everything past them.
std::int64_t truncated(float value) {
    constexpr float limit = 9.2233720368547758e18f;  // 2^63, exact in float
    // NaN needs its own test: both comparisons below are false for it, and it would otherwise
    // reach the cast, which is undefined for NaN.
    if (std::isnan(value)) return 0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    // -2^63 is itself the smallest int64, so returning the minimum at equality is exact, while
    // +2^63 is one past the largest and has to be clamped.
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

bool side_ok(float side) {
    return side >= kMinSide && side <= kMaxSide;  // false for NaN
}

AppError general_keyed(std::string text, std::string_view key) {
    return AppError::general(std::move(text)).with_message(key);
}

// The folder of one operation: its parents as needed, the folder itself new
// and ours alone.
Result<void> make_work_dir(const fs::path& workdir) {
    if (auto parent = paths::create_dir_all(workdir.parent_path()); !parent) return parent;
    // Plain mkdir fails with EEXIST on a folder that is already there, so files left by an earlier
    // operation can never mix with this one. Only the parents may exist beforehand.
    if (::mkdir(workdir.c_str(), 0700) != 0) return AppError::io(errno);
    return {};
}

// One stretch of adjacent output pages taken from the same file.
struct SourceRun {
    fs::path path;
    // Decides whether the password is repeated after this run's path in the qpdf arguments; runs
    // from other files get none.
    bool current = false;              // the sent document
    std::vector<std::uint64_t> pages;  // 1-based
};

// Keeps order and repeats, since both carry meaning in a page selection: {3, 1, 1} becomes
// "3,1,1", which is page 3 and then page 1 twice. The same form serves the page selection and the
// rotation ranges.
std::string page_list(const std::vector<std::uint64_t>& pages) {
    std::string text;
    for (auto page : pages) {
        if (!text.empty()) text += ',';
        text += std::to_string(page);
    }
    return text;
}

std::string password_argument(const std::string& password) {
    return "--password=" + password;
}

}  // namespace

// Entries are read in list order and the first bad one ends the reading, so no partly filled
// request is returned. The password is looked at only after all pages have been accepted.
Result<PageOpsRequest> read_request(const Json& value) {
    if (auto object = json::expect_object(value); !object) return std::move(object).error();
    auto pages_it = value.find("pages");
    if (pages_it == value.end()) return AppError::general("missing member `pages`");
    if (!pages_it->is_array()) return json::member_error("pages", "expected a list of page objects");
    PageOpsRequest request;
    request.pages.reserve(pages_it->size());
    for (const auto& item : *pages_it) {
        auto entry = read_page_entry(item);
        if (!entry) return std::move(entry).error();
        request.pages.push_back(std::move(*entry));
    }
    auto password = json::optional_text(value, "password");
    if (!password) return std::move(password).error();
    request.password = std::move(*password);
    return request;
}

// The key also names the blank's file. A side of 595.28 gives 59528 and one of 841.89 gives 84189,
// so that blank is stored as blank_59528x84189.pdf.
SizeKey size_key(float width, float height) {
    // Each product is rounded to float first, as the key is defined.
    const float w = width * 100.0f;
    const float h = height * 100.0f;
    return {truncated(w), truncated(h)};
}

bool blank_size_ok(float width, float height) {
    return side_ok(width) && side_ok(height);
}

std::optional<int> rotation_angle(std::int32_t rotate) {
    // r % 360 is defined for every int32 (INT32_MIN included) and the sum
    // stays far from overflow.
    const int angle = ((rotate % 360) + 360) % 360;
    if (angle % 90 != 0) return std::nullopt;
    return angle;
}

AppError qpdf_not_found() {
    return AppError::sidecar("qpdfが見つかりません").with_message("native.pdf.qpdfNotFound");
}

Result<Bytes> compose(const qpdf::Qpdf& qpdf, const fs::path& workdir, std::span<const std::uint8_t> bytes,
                      const PageOpsRequest& request) {
    // Tested before the folder is made, so an empty request leaves nothing on disk.
    if (request.pages.empty()) return general_keyed("ページが1枚もありません", "native.pdf.noPages");
    if (auto made = make_work_dir(workdir); !made) return std::move(made).error();
    const fs::path current = workdir / "current.pdf";
    // Written even when no entry uses the sent document, because it is also the primary input of
    // the assembling run below.
    if (auto written = write_private_file(current, bytes); !written) return std::move(written).error();

    // Files already made for a size. The lookup is needed for more than saving work:
    // write_private_file refuses an existing name, so writing the same blank twice would fail.
    std::map<SizeKey, fs::path> blanks;
    std::vector<SourceRun> runs;
    for (const auto& entry : request.pages) {
        fs::path path;
        bool is_current = false;
        // qpdf counts pages from 1. Widening before the addition keeps the largest index,
        // 4294967295, from wrapping round to 0.
        std::uint64_t page = std::uint64_t{entry.index} + 1;
        if (std::holds_alternative<CurrentSource>(entry.source)) {
            path = current;
            is_current = true;
        } else if (const auto* file = std::get_if<FileSource>(&entry.source)) {
            if (auto checked = base::require_pdf_path(file->path); !checked)
                return std::move(checked).error();
            struct stat st {};
            // Each failure of stat is reported as not found with the path, whatever errno says,
            // and it comes before qpdf is started.
            if (::stat(file->path.c_str(), &st) != 0) return AppError::not_found(file->path);
            path = file->path;
        } else {
            const auto& blank = std::get<BlankSource>(entry.source);
            const SizeKey key = size_key(blank.width, blank.height);
            if (auto known = blanks.find(key); known != blanks.end()) {
                path = known->second;
            } else {
                path = workdir /
                       ("blank_" + std::to_string(key.first) + "x" + std::to_string(key.second) + ".pdf");
                if (!blank_size_ok(blank.width, blank.height))
                    return general_keyed("白紙ページの大きさが不正です", "native.pdf.invalidBlankSize");
                auto pdf = blank_page(blank.width, blank.height);
                if (!pdf) return std::move(pdf).error();
                if (auto written = write_private_file(path, *pdf); !written)
                    return std::move(written).error();
                // The map takes a copy of the path, because the original is moved into a run
                // further down.
                blanks.emplace(key, path);
            }
            // A blank file holds exactly one page, so the entry's index is replaced.
            page = 1;
        }
        // Paths compare component by component: "/a//b.pdf" is "/a/b.pdf".
        if (!runs.empty() && runs.back().path == path)
            runs.back().pages.push_back(page);
        else
            runs.push_back(SourceRun{std::move(path), is_current, {page}});
    }

    const fs::path composed = workdir / "composed.pdf";
    std::vector<std::string> args;
    if (request.password) args.push_back(password_argument(*request.password));
    // The primary input supplies the document-level data, such as the outline and metadata, while
    // the pages come solely from the selection that follows. Current pages 1 and 3, then page 1 of
    // a.pdf, then current page 2 form three runs: current.pdf 1,3, a.pdf 1, current.pdf 2. Merging
    // only neighbouring runs is what preserves the requested order.
    args.push_back(qpdf::file_argument(current));
    args.push_back("--pages");
    for (const auto& run : runs) {
        args.push_back(qpdf::file_argument(run.path));
        // Within the page selection a password belongs to the file named just before it, so it
        // must sit between the path and the page list.
        if (request.password && run.current) args.push_back(password_argument(*request.password));
        args.push_back(page_list(run.pages));
    }
    args.push_back("--");
    args.push_back(qpdf::file_argument(composed));
    if (auto ran = qpdf.run(args); !ran) return std::move(ran).error();

    // Keyed by angle, with positions counted from 1 in the composed output rather than in the
    // sources. Turns of 90, 0, -270 and 180 give 90 → 1,3 and 180 → 4, hence "--rotate=+90:1,3"
    // and "--rotate=+180:4". The plus sign adds to a page's existing rotation instead of replacing
    // it.
    std::map<int, std::vector<std::uint64_t>> rotations;
    std::uint64_t position = 0;
    for (const auto& entry : request.pages) {
        ++position;
        auto angle = rotation_angle(entry.rotate);
        if (!angle)
            return AppError::general("回転は90度単位で指定してください: " + std::to_string(entry.rotate))
                .with_message("native.pdf.rotationInvalid")
                .with_param("rotation", static_cast<std::int64_t>(entry.rotate));
        if (*angle != 0) rotations[*angle].push_back(position);
    }
    if (rotations.empty()) return read_work_file(composed);

    const fs::path rotated = workdir / "rotated.pdf";
    args.clear();
    // qpdf keeps the primary input's encryption in its output by default, so the composed file may
    // need the same password to be opened again.
    if (request.password) args.push_back(password_argument(*request.password));
    args.push_back(qpdf::file_argument(composed));
    for (const auto& [angle, positions] : rotations)
        args.push_back("--rotate=+" + std::to_string(angle) + ":" + page_list(positions));
    args.push_back("--");
    args.push_back(qpdf::file_argument(rotated));
    if (auto ran = qpdf.run(args); !ran) return std::move(ran).error();
    return read_work_file(rotated);
}

Result<Bytes> merge_files(const qpdf::Qpdf& qpdf, const fs::path& workdir,
                          const std::vector<std::string>& paths) {
    if (paths.size() < 2)
        return general_keyed("束ねるには2つ以上のPDFを選んでください", "native.pdf.mergeNeedsTwo");
    if (auto made = make_work_dir(workdir); !made) return std::move(made).error();
    const fs::path merged = workdir / "merged.pdf";
    // With an empty primary input there is no document whose outline or metadata could be carried
    // over.
    std::vector<std::string> args{"--empty", "--pages"};
    for (const auto& path : paths) {
        args.push_back(qpdf::file_argument(path));
        // In a qpdf page range "z" stands for the last page, so the page count need not be known.
        args.push_back("1-z");
    }
    args.push_back("--");
    args.push_back(qpdf::file_argument(merged));
    if (auto ran = qpdf.run(args); !ran) return std::move(ran).error();
    return read_work_file(merged);
}

Result<Bytes> blank_page(float width, float height) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.emptyPDF();
        QPDFObjectHandle pages = pdf.getRoot().getKey("/Pages");
        // The page must be an indirect object: /Kids holds references, and the page in turn points
        // back to its parent.
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/Parent", pages);
        // Reals from their shortest text: newReal(double) would write 595.28f
        // as 595.280029.
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray({
                                         QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newReal(numfmt::shortest(width)),
                                         QPDFObjectHandle::newReal(numfmt::shortest(height)),
                                     }));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        pages.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
        pages.replaceKey("/Count", QPDFObjectHandle::newInteger(1));

        QPDFWriter writer(pdf);
        // Memory output has to be chosen before write(), and the buffer can be fetched only after
        // it.
        writer.setOutputMemory();
        writer.forcePDFVersion("1.7");
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        const auto* data = buffer->getBuffer();
        return Bytes(data, data + buffer->getSize());
    } catch (const std::exception& e) {
        // qpdf signals trouble by throwing; catching here keeps exceptions from leaving a function
        // whose callers expect a Result.
        return AppError::pdf(e.what());
    }
}

Result<void> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes creation fail if the name exists, even as a link, so nothing is overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return AppError::io(errno);
    // Takes the error number by value because close and unlink may change errno before the result
    // is built.
    auto fail = [&](int errnum) -> Result<void> {
        ::close(fd);
        ::unlink(path.c_str());
        return AppError::io(errnum);
    };
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // A write may accept fewer bytes than asked. If 4,096 of 10,000 are taken, the pointer
        // moves on by 4,096 and 5,904 remain for the next turn.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        // `fail` is not used here, since it would close the descriptor a second time. errno is
        // saved before unlink can change it.
        int errnum = errno;
        ::unlink(path.c_str());
        return AppError::io(errnum);
    }
    return {};
}

Result<Bytes> read_work_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return AppError::io(errno);
    // Closes the descriptor on every return below, including when allocating the buffer throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AppError::io(errno);
    // Tested before st_size is used, because the size is a byte count to read only for a regular
    // file.
    if (!S_ISREG(st.st_mode)) return AppError::io_other("not a regular file: " + path.string());
    Bytes out(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        // End of file before the measured size means the file shrank after fstat; an error is
        // returned rather than a buffer padded with zeros. An empty file never enters the loop and
        // gives an empty result.
        if (n == 0) return AppError::io_other("the file ended early: " + path.string());
        got += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace pdf::page_ops
