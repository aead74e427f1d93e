#pragma once

namespace app {

// The process's start-up and event loop; returns the exit status.
int run(int argc, char** argv);

}  // namespace app
