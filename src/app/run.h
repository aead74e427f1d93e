#pragma once

#include "assets/assets.h"

namespace app {

// The process's start-up and event loop. Returns the exit status once the
// loop has ended; start-up failures end the process with their own status.
int run(int argc, char** argv, assets::AssetTable assets);

}  // namespace app
