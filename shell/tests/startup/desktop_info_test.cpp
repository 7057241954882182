/*
 * Pins the exact JSON text that build_desktop_info gives for a state, so key order, escaping and
 * value types are all checked by one string comparison.
 */
#include "startup/desktop_info.h"

#include <gtest/gtest.h>

#include "support/state_maker.h"

namespace cartola {
namespace {

using testing::make_state;

TEST(DesktopInfo, RightAfterStartWithTheEmbeddedBuild) {
    // The switches and the updated flag are not set here, so the values expected for them are the
    // ones a state from make_state starts with.
    auto state = make_state("/opt/cartola/Cartola data");
    state->current_build.built = "2024-05-01T10:00:00Z";
    state->current_build.recipes = 1234;
    EXPECT_EQ(build_desktop_info(*state).dump(),
              R"({"built":"2024-05-01T10:00:00Z","dataDir":"/opt/cartola/Cartola data",)"
              R"("folders":[],"mediaKeys":true,"recipes":1234,"updateCheck":true,)"
              R"("updated":false,"version":"0.1.0","watch":true})");
}

TEST(DesktopInfo, ShowsTheSettingsAndTheDownloadedBuild) {
    // A data folder whose path is not valid UTF-8 is shown with U+FFFD in its place.
    auto state = make_state("/media/M\xFAsica/Cartola data");
    // The backslash in the second folder has to come out doubled in the JSON.
    state->settings.folders = {"/roms/snes", "D:\\ROMs"};
    state->settings.watch = false;
    state->settings.update_check = false;
    state->build_updated = true;
    // The recipe count is left alone this time, which is why 0 is expected next to a filled-in
    // build time.
    state->current_build.built = "2025-01-02";
    EXPECT_EQ(build_desktop_info(*state).dump(),
              R"({"built":"2025-01-02","dataDir":"/media/M)"
              "\xEF\xBF\xBD"
              R"(sica/Cartola data","folders":["/roms/snes","D:\\ROMs"],"mediaKeys":true,)"
              R"("recipes":0,"updateCheck":false,"updated":true,"version":"0.1.0","watch":false})");
}

}  // namespace
}  // namespace cartola
