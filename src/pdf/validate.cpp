#include "pdf/validate.h"

#include <charconv>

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
            return AppError::validation("ページ数を取得できません").with_message("native.pdf.pageCountUnavailable");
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

const pdfium_backend::PdfiumState* NativeValidator::pdfium() const { return engine_ ? &engine_->state : nullptr; }

Result<Validation> NativeValidator::validate(const std::filesystem::path& file,
                                             const std::optional<std::string>& password) const {
    std::optional<QpdfAnswer> qpdf;
    if (qpdf_) {
        // The structural check comes first: a file qpdf rejects is never counted.
        auto check = qpdf_->check(file, password);
        if (!check) return std::move(check).error();
        std::vector<std::string> args{"--show-npages"};
        if (password) args.push_back("--password=" + *password);
        args.push_back(qpdf::file_argument(file));
        auto count = qpdf_->run(args);
        if (!count) return std::move(count).error();
        qpdf = QpdfAnswer{check->warnings, parse_page_count(count->stdout)};
    }
    std::optional<std::uint32_t> pdfium_pages;
    if (pages_) {
        auto pages = pages_->page_count(file, password);
        if (!pages) return std::move(pages).error();
        pdfium_pages = *pages;
    }
    return judge(qpdf, pdfium_pages);
}

}  // namespace pdf::validate
