/*
 * Turns the callback answer of app::dispatch into a return value: the responder fulfils a promise
 * while the calling thread blocks on its future.
 */
#include "support/dispatch_call.h"

#include <gtest/gtest.h>

#include <future>

namespace testing_support {

app::Answer dispatch_and_wait(app::AppHandle& handle, const std::string& name, app::Body body,
                              app::Headers headers) {
    // Shared with the responder, so an answer that arrives after the timeout return still finds a
    // live promise.
    auto answered = std::make_shared<std::promise<app::Answer>>();
    auto got = answered->get_future();
    app::Request request{
        name, {std::move(body), std::move(headers)}, {}, app::Responder(name, [answered](app::Answer a) {
            answered->set_value(std::move(a));
        })};
    EXPECT_TRUE(app::dispatch(handle, std::move(request)));
    if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << name << " was not answered within 30 seconds";
        return app::Answer::failure("no answer");
    }
    return got.get();
}

}  // namespace testing_support
