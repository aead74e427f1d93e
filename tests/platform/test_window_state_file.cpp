// The window-state file without windows: round trip, damage, failures.
#include <gtest/gtest.h>

#include "platform/linux/plugins/window_state.h"
#include "support/temp_dir.h"

using platform::window_state::read_states;
using platform::window_state::WindowState;
using platform::window_state::write_states;

TEST(WindowStateFile, RoundTripThroughARename) {
    testing_support::TempDir dir;
    // Folder sub does not exist yet, so the first write has to create it along the way.
    const auto file = dir / "sub/.window-state.json";
    const WindowState main{1200, 800, 10, -20, true, true, false, false};
    ASSERT_TRUE(write_states(file, {{"main", main}}).ok());
    EXPECT_EQ(read_states(file), (std::map<std::string, WindowState>{{"main", main}}));
    // This write finds a file already there; the width going from 1200 to 300 shows that the new
    // content replaces the old.
    ASSERT_TRUE(write_states(file, {{"main", WindowState{300, 200}}}).ok());
    EXPECT_EQ(read_states(file).at("main").width, 300);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
}

TEST(WindowStateFile, DamageIsIgnored) {
    testing_support::TempDir dir;
    const auto file = dir / ".window-state.json";
    // Nothing has been written yet, so a missing file must also read as an empty map.
    EXPECT_TRUE(read_states(file).empty());
    // The last text has the right type for each member and is dropped only for its width of 0, so
    // correct types alone do not keep an entry.
    for (
        const char* text :
        {"", "{", "[]", "null", "\xff\xfe", R"({"main":{"width":"wide"}})",
         R"({"main":{"width":0,"height":10,"x":0,"y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"}) {
        testing_support::write_file(file, text);
        EXPECT_TRUE(read_states(file).empty()) << text;
    }
    // A damaged entry goes; a good one beside it stays.
    testing_support::write_file(
        file,
        R"({"main":{"width":5,"height":6,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,)"
        R"("fullscreen":true},"other":7})");
    auto states = read_states(file);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states.at("main").fullscreen);
}

TEST(WindowStateFile, AFolderInTheWayIsAnError) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "blocker", "x");
    // The parent of the target is a regular file, so no folder can be made there, and the failure
    // has to come back in the result.
    EXPECT_FALSE(write_states(dir / "blocker/.window-state.json", {{"main", WindowState{1, 1}}}).ok());
}
