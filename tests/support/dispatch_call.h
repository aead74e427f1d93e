// One request through the real dispatcher and command table, as a window
// sends it; waits up to 30 seconds for the answer.
#pragma once

#include <string>

#include "app/dispatch.h"

namespace testing_support {

app::Answer dispatch_and_wait(app::AppHandle& handle, const std::string& name, app::Body body,
                              app::Headers headers = {});

}  // namespace testing_support
