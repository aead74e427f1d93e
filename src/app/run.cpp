#include "app/run.h"

#include "log/log.h"

namespace app {

int run(int argc, char** argv) {
    logging::open_log();
    logging::info("sorrelwick", "Sorrelwick Desktop " SW_VERSION " starting");
    return 0;
}

}  // namespace app
