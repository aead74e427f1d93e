#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/events.h"
#include "app/pending_files.h"
#include "app/setup.h"
#include "base/utf8.h"
#include "config/app_config.h"
#include "log/log.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/plugins/install.h"
#include "platform/linux/shell.h"
#include "platform/linux/single_instance.h"
#include "windows/windows.h"

namespace app {
namespace {

constexpr std::string_view kTarget = "sorrelwick";
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<assets::AssetTable> assets;
    std::optional<config::AppContext> context;
    std::string failure;
};

// The configuration is built on a thread of its own with a large stack; the
// main thread waits for it.
config::AppContext build_context_on_thread(assets::AssetTable assets) {
    ConfigJob job;
    job.assets.emplace(std::move(assets));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* job = static_cast<ConfigJob*>(data);
            pthread_setname_np(pthread_self(), "gen-config-init");
            try {
                job->context.emplace(config::make_context(std::move(*job->assets)));
            } catch (const std::exception& e) {
                job->failure = e.what();
            } catch (...) {
                job->failure = "unknown error";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated configuration failed during creation: %s\n", job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

// The window to tell about new files, and how, as the shell does it.
OpenHost open_host(platform::Shell& shell, const AppHandle& commands) {
    OpenHost host;
    host.target_window = [&shell] { return windows::target_window(shell); };
    host.emit_open_files = [&commands](const std::string& label) {
        commands.emit_to(label, "open-files", nullptr);
    };
    host.unminimize = [&shell](const std::string& label) {
        if (platform::Window* w = shell.window(label)) gtk_window_deiconify(w->gtk_window());
    };
    host.focus = [&shell](const std::string& label) { shell.focus_window(label); };
    return host;
}

// From the guard's thread: the launch is handled on the main thread, where
// windows may be touched, while `live` says the shell is still there.
void post_second_launch(platform::Shell& shell, std::shared_ptr<const AppHandle> commands,
                        std::shared_ptr<const bool> live, platform::single_instance::Launch launch) {
    struct Job {
        platform::Shell* shell;
        std::shared_ptr<const AppHandle> commands;
        std::shared_ptr<const bool> live;
        std::vector<std::string> argv;
        std::string cwd;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (!*job->live) return G_SOURCE_REMOVE;
            second_launch(job->argv, published_state().get(), open_host(*job->shell, *job->commands),
                          job->cwd);
            return G_SOURCE_REMOVE;
        },
        new Job{&shell, std::move(commands), std::move(live), std::move(launch.argv), std::move(launch.cwd)},
        [](gpointer data) { delete static_cast<Job*>(data); });
}

bool has_flag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && flag == argv[i]) return true;
    return false;
}

}  // namespace

int run(int argc, char** argv, assets::AssetTable assets) {
    // A second launch hands its command line to the running instance and
    // ends before it opens (and rotates) the log the instance writes to.
    using platform::single_instance::Guard;
    Guard guard = Guard::acquire(platform::single_instance::this_launch(argc, argv));
    if (guard.role() == Guard::Role::HandedOver) return 0;

    // 1. Logging, with GLib's messages routed into the same log.
    logging::open_log();
    platform::install_glib_log_writer();
    logging::info(kTarget, "Sorrelwick Desktop " SW_VERSION " starting");
    for (const auto& warning : guard.warnings()) logging::warn(kTarget, warning);

    // 2. Command line: the documents named on it wait for the first window.
    // Relative names mean the folder the app was started in; one that is not
    // UTF-8 (or unreadable) could only name other files, so it resolves none.
    std::error_code cwd_error;
    std::string cwd = std::filesystem::current_path(cwd_error).native();
    if (cwd_error || base::check_utf8(cwd)) cwd.clear();
    auto pending_files = std::make_shared<PendingFiles>(resolved_in(pdf_args(startup_args(argc, argv)), cwd));

    // 3. The shell, assembled in the order its parts register.
    auto registry = std::make_shared<windows::Windows>();
    platform::ShellBuilder builder;
    auto commands = std::make_shared<AppHandle>(runtime::Runtime::shared());
    commands->manage_windows(registry);
    auto shell_live = std::make_shared<bool>(true);
    builder.plugin(platform::Plugin{"single-instance",
                                    [&guard, commands, shell_live](platform::Shell& shell) {
                                        guard.listen([&shell, commands, shell_live](auto launch) {
                                            post_second_launch(shell, commands, shell_live,
                                                               std::move(launch));
                                        });
                                    },
                                    {},
                                    {}});
    platform::plugins::install(builder, commands);
    builder.plugin(platform::Plugin{"sw-no-updater", {}, {}, {}})
        .on_menu_event([](platform::Shell& shell, std::string_view id) { on_menu_event(shell, id); })
        .manage(registry)
        .on_window_event([](platform::Shell& shell, platform::Window& window, windows::WindowEvent event) {
            on_window_event(shell, window.label(), event);
        })
        .setup([pending_files](platform::Shell& shell) { run_setup_in_shell(shell, pending_files); });

    // 4. The compiled-in configuration.
    config::AppContext context = build_context_on_thread(std::move(assets));

    // 5. The application.
    platform::ShellOptions options;
    options.automation = has_flag(argc, argv, "--automation");
    auto shell = builder.build(std::move(context), options);
    if (!shell) {
        std::string text = "Sorrelwickの起動に失敗しました: " + shell.error().to_string();
        std::fprintf(stderr, "%s\n", text.c_str());
        logging::error(kTarget, text);
        return 1;
    }

    // 6. The event loop.
    int status = (*shell)->run([](platform::Shell& shell, platform::RunEvent event, bool& prevent_exit) {
        if (event == platform::RunEvent::ExitRequested) prevent_exit = on_exit_requested(shell);
    });
    // No later launch may reach the shell once it is going.
    guard.stop();
    *shell_live = false;
    logging::info(kTarget, "Sorrelwick Desktop exiting");
    return status;
}

}  // namespace app
