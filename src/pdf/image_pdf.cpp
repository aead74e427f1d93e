#include "pdf/image_pdf.h"

#include <array>
#include <string>

#include "app/local_path.h"
#include "text/unicode.h"

namespace pdf::image_pdf {

bool is_image(std::string_view path) {
    auto extension = app::path_extension(path);
    if (!extension) return false;
    static constexpr std::array<std::string_view, 5> kImages = {"jpg", "jpeg", "jpe", "jfif", "png"};
    const std::string lower = text::lower(*extension);
    for (auto image : kImages)
        if (lower == image) return true;
    return false;
}

}  // namespace pdf::image_pdf
