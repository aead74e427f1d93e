// The state the setup step makes once and every command reads. Its fields
// never change after publication; the pool, the engine inside the validator
// and the pending list guard their own insides.
#pragma once

#include <memory>

#include "app/pending_files.h"
#include "app/profile_lock.h"
#include "paths.h"
#include "pdf/validate.h"
#include "ui_locale.h"

namespace db {
class Pool;
}

namespace app {

struct AppState {
    std::shared_ptr<db::Pool> pool;
    std::shared_ptr<const paths::AppPaths> paths;
    std::shared_ptr<const pdf::validate::NativeValidator> validator;
    std::shared_ptr<PendingFiles> pending_files;
    ui_locale::UiLocaleBootstrap locale;
    // Held for as long as the state lives; null when another process keeps
    // this profile (then this one ran no recovery and no sweep).
    std::shared_ptr<const ProfileLock> profile_lock;

    AppState() = default;
    AppState(const AppState&) = default;
    AppState(AppState&&) noexcept = default;
    AppState& operator=(const AppState&) = default;
    AppState& operator=(AppState&&) noexcept = default;
    // Handles go in declaration order: the pool (and its connections) first.
    ~AppState() {
        pool.reset();
        paths.reset();
        validator.reset();
        pending_files.reset();
        profile_lock.reset();
    }

    // One more reference on each handle and a deep copy of the locale data:
    // what a command takes to carry on on another thread.
    AppState clone() const { return *this; }
};

// The one published state. Setup stores it with a single atomic store, so a
// reader on any thread (the second-launch listener) sees all of it or none.
void publish_state(std::shared_ptr<const AppState> state);
// Nothing before the setup step has finished.
std::shared_ptr<const AppState> published_state();

}  // namespace app
