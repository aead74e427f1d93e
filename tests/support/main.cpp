// Every test binary runs with HOME and the XDG folders in a fresh temporary
// folder, so no test touches the developer's own data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sw-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) {
        std::filesystem::path home(tmpl);
        const std::pair<const char*, const char*> dirs[] = {
            {"XDG_DATA_HOME", "data"},     {"XDG_STATE_HOME", "state"},    {"XDG_CACHE_HOME", "cache"},
            {"XDG_CONFIG_HOME", "config"}, {"XDG_RUNTIME_DIR", "runtime"},
        };
        ::setenv("HOME", home.c_str(), 1);
        for (auto [name, sub] : dirs) {
            std::filesystem::create_directories(home / sub);
            std::filesystem::permissions(home / sub, std::filesystem::perms::owner_all);
            ::setenv(name, (home / sub).c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (!tmpl.empty()) std::filesystem::remove_all(tmpl, ec);
    return rc;
}
