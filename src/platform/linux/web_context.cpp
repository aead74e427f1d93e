/*
 * Decides where web data is stored and builds the web context around it. make_web_context asks
 * xdg_app_dir for a data folder and a cache folder, gives both to a website data manager, then
 * sets the language list that ui_locale reads from the environment.
 */
#include "platform/linux/web_context.h"

#include <cstdlib>
#include <vector>

#include "config/app_config.h"
#include "ui_locale.h"

namespace platform {

std::optional<std::filesystem::path> xdg_app_dir(const char* var, const char* home_relative) {
    std::string id(config::kIdentifier);
    const char* value = std::getenv(var);
    // A relative value is ignored and the lookup falls through to HOME.
    if (value && value[0] == '/') return std::filesystem::path(value) / id;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::filesystem::path(home) / home_relative / id;
    return std::nullopt;
}

WebKitWebContext* make_web_context() {
    auto data = xdg_app_dir("XDG_DATA_HOME", ".local/share");
    auto cache = xdg_app_dir("XDG_CACHE_HOME", ".cache");
    WebKitWebsiteDataManager* manager = nullptr;
    // Both folders are needed: if only one is found, the context is still ephemeral and nothing
    // goes to the folder that was found.
    if (data && cache) {
        auto data_dir = (*data / "webview").string();
        auto cache_dir = (*cache / "webview").string();
        manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                  "base-cache-directory", cache_dir.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Without this WebKitGTK reports navigator.languages as ["C"] or
    // ["en-US"], and a new profile would start in the wrong language.
    auto languages = ui_locale::clean_languages(ui_locale::system_languages());
    if (!languages.empty()) {
        std::vector<const char*> list;
        for (const auto& l : languages) list.push_back(l.c_str());
        // WebKit reads the list up to a null pointer; the entries borrow from `languages`, which
        // must outlive the call.
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context, list.data());
    }
    return context;
}

}  // namespace platform
