/*
 * Hands the command line and the embedded asset table to the application.
 */
#include "app/run.h"
#include "assets/embedded.h"

int main(int argc, char** argv) {
    return app::run(argc, argv, assets::embedded_table());
}
