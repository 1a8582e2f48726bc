#include "Display.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DisplayCase {
    const char* name;
    std::string qtPlatform;
    bool xServer;
    bool wayland;
    bool shown;
};

void PrintTo(const DisplayCase& row, std::ostream* out) {
    *out << row.name;
}

class DisplayDecision : public testing::TestWithParam<DisplayCase> {};

// Where Qt's platform would find no display, the windowed start goes unattended instead of aborting in Qt.
TEST_P(DisplayDecision, WindowsOnlyWhereQtCanShowThem) {
    const DisplayCase& row = GetParam();
    EXPECT_EQ(cli::windowsCanBeShownIn({row.qtPlatform, row.xServer, row.wayland}), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayDecision,
    testing::Values(DisplayCase{"ADesktop", "", true, false, true},
                    DisplayCase{"AWaylandDesktop", "", false, true, true},
                    DisplayCase{"AServerWithoutADisplay", "", false, false, false},
                    DisplayCase{"XcbAskedForWithoutAServer", "xcb", false, true, false},
                    DisplayCase{"WaylandAskedForWithOptions", "wayland-egl:foo", false, true, true},
                    DisplayCase{"EitherInTurn", "wayland;xcb", true, false, true},
                    DisplayCase{"NeitherInTurn", "wayland;xcb", false, false, false},
                    // Drawn where nobody sees them: a message box there would wait for ever.
                    DisplayCase{"Offscreen", "offscreen", true, false, false},
                    DisplayCase{"OffscreenWithItsSettings", "offscreen:configfile=/tmp/x.json", false, false, false},
                    DisplayCase{"Minimal", "minimal", true, true, false},
                    DisplayCase{"OffscreenThenAnXServer", "offscreen;xcb", true, false, true},
                    DisplayCase{"Vnc", "vnc", false, false, true},
                    // A framebuffer is found by Qt or not: without one its platform starts with no screen, which
                    // the start checks itself.
                    DisplayCase{"Framebuffer", "linuxfb", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A service's window station, or a task's that runs whether the user is logged on or not, is not visible.
TEST(WindowStation, OnlyAVisibleOneShowsWindows) {
    EXPECT_TRUE(cli::windowsCanBeShownOnStation(0x0001));
    EXPECT_FALSE(cli::windowsCanBeShownOnStation(0));
    EXPECT_FALSE(cli::windowsCanBeShownOnStation(0x0002));
}

} // namespace
