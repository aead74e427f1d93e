// Images as PDF pages. For now only the test of which files count as images.
#pragma once

#include <string_view>

namespace pdf::image_pdf {

// True when the path's last name has the extension jpg, jpeg, jpe, jfif or
// png in any letter case (full Unicode lower-casing).
bool is_image(std::string_view path);

}  // namespace pdf::image_pdf
