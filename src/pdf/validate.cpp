#include "pdf/validate.h"

#include <charconv>
#include <future>
#include <system_error>
#include <vector>

namespace pdf::validate {

class NativeValidator::EngineCounter final : public PageCounter {
  public:
    explicit EngineCounter(pdfium_backend::PdfiumState state) : state(std::move(state)) {}
    Result<std::uint32_t> page_count(const std::filesystem::path& file,
                                     const std::optional<std::string>& password) const override {
        return state.page_count(file, password);
    }
    pdfium_backend::PdfiumState state;
};

std::optional<std::uint32_t> parse_page_count(std::string_view text) {
    text = qpdf::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<Validation> judge(const std::optional<QpdfAnswer>& qpdf, std::optional<std::uint32_t> pdfium_pages) {
    if (!qpdf && !pdfium_pages)
        return AppError::validation("検証エンジン（PDFium／QPDF）が見つかりません")
            .with_message("native.pdf.validationEngineMissing");
    if (!pdfium_pages) {
        if (!qpdf->pages)
            return AppError::validation("ページ数を取得できません")
                .with_message("native.pdf.pageCountUnavailable");
        return Validation{*qpdf->pages, qpdf->warnings};
    }
    if (qpdf && qpdf->pages && *qpdf->pages != *pdfium_pages) {
        return AppError::validation("PDFium（" + std::to_string(*pdfium_pages) + "ページ）とQPDF（" +
                                    std::to_string(*qpdf->pages) + "ページ）の結果が一致しません")
            .with_message("native.pdf.engineCountMismatch")
            .with_param("pdfium", *pdfium_pages)
            .with_param("qpdf", *qpdf->pages);
    }
    return Validation{*pdfium_pages, qpdf && qpdf->warnings};
}

NativeValidator::NativeValidator(std::optional<pdfium_backend::PdfiumState> pdfium,
                                 std::optional<qpdf::Qpdf> qpdf)
    : engine_(pdfium ? std::make_shared<const EngineCounter>(std::move(*pdfium)) : nullptr),
      pages_(engine_),
      qpdf_(std::move(qpdf)) {}

NativeValidator::NativeValidator(std::shared_ptr<const PageCounter> pages, std::optional<qpdf::Qpdf> qpdf)
    : pages_(std::move(pages)), qpdf_(std::move(qpdf)) {}

const pdfium_backend::PdfiumState* NativeValidator::pdfium() const {
    return engine_ ? &engine_->state : nullptr;
}

namespace {

// A step started on its own thread; where no thread can be had, it runs when
// its answer is asked for.
template <class F>
auto start(F step) {
    try {
        return std::async(std::launch::async, step);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, step);
    }
}

}  // namespace

Result<Validation> NativeValidator::validate(const std::filesystem::path& file,
                                             const std::optional<std::string>& password) const {
    // The three steps read the file only and do not depend on each other, so
    // they run at the same time; their answers are read in the fixed order
    // below, so which error wins is the same as when run one after another.
    // PDFium takes its own lock inside the count.
    using Run = Result<qpdf::QpdfOutput>;
    std::future<Run> check, count;
    std::future<Result<std::uint32_t>> pages;
    if (qpdf_) {
        check = start([&] { return qpdf_->check(file, password); });
        count = start([&] {
            std::vector<std::string> args{"--show-npages"};
            if (password) args.push_back("--password=" + *password);
            args.push_back(qpdf::file_argument(file));
            return qpdf_->run(args);
        });
    }
    if (pages_) pages = start([&] { return pages_->page_count(file, password); });
    // Every step is waited for before returning, whatever wins.
    std::optional<Run> checked, counted;
    std::optional<Result<std::uint32_t>> pdfium_count;
    if (check.valid()) checked.emplace(check.get());
    if (count.valid()) counted.emplace(count.get());
    if (pages.valid()) pdfium_count.emplace(pages.get());

    std::optional<QpdfAnswer> qpdf;
    if (checked) {
        // A file qpdf's check rejects fails on that, whatever the counts say.
        if (!*checked) return std::move(*checked).error();
        if (!*counted) return std::move(*counted).error();
        qpdf = QpdfAnswer{(*checked)->warnings, parse_page_count((*counted)->stdout)};
    }
    std::optional<std::uint32_t> pdfium_pages;
    if (pdfium_count) {
        if (!*pdfium_count) return std::move(*pdfium_count).error();
        pdfium_pages = **pdfium_count;
    }
    return judge(qpdf, pdfium_pages);
}

}  // namespace pdf::validate
