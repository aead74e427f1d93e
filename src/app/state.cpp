/*
 * Holds the published state in one atomic shared pointer, so a reader's copy stays alive even
 * after a later store.
 */
#include "app/state.h"

#include <atomic>

namespace app {
namespace {

std::atomic<std::shared_ptr<const AppState>>& slot() {
    static std::atomic<std::shared_ptr<const AppState>> state;
    return state;
}

}  // namespace

void publish_state(std::shared_ptr<const AppState> state) {
    slot().store(std::move(state));
}

std::shared_ptr<const AppState> published_state() {
    return slot().load();
}

}  // namespace app
