/*
 * Tests the tray side of the interface on the fixture's X server. One test runs with no tray, one
 * uses a real XEmbed tray run by trayer and clicks its icon with xdotool, and one is a pure check
 * of PopoverWindow::placement. The tests build the interface themselves with make() and their own
 * Options instead of calling start().
 */
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "support/live_process.h"
#include "ui/interface/interface.h"
#include "ui/popover/popover_window.h"
#include "ui/settings/settings_window.h"
#include "ui/support/interface_fixture.h"
#include "ui/tray/tray_icon.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;

// Declares its own interface member, which hides the fixture's. TearDown resets it before the
// fixture tears down the model.
class TrayTest : public testing::InterfaceFixture {
protected:
    // The environment for child processes, so that trayer and xdotool use the same X display as
    // the test.
    std::map<std::string, std::string> display() const {
        return {{"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()}};
    }
    // The interface goes first because it refers to the model. The trayer process is stopped last,
    // with up to 5 s to exit.
    void TearDown() override {
        interface.reset();
        InterfaceFixture::TearDown();
        if (trayer) {
            trayer->signal(SIGTERM);
            trayer->wait(5s);
        }
    }
    std::unique_ptr<Interface> interface;
    std::unique_ptr<testing::LiveProcess> trayer;
    std::vector<std::string> lines;
};

TEST_F(TrayTest, WithoutATrayTheProgramSaysSoOnceAndOpensTheSettings) {
    // The fixture's X server has no tray, and asserting that here makes the no-tray case certain.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    make();
    Interface::Options options;
    options.log = [this](const std::string& line) { lines.push_back(line); };
    interface = std::make_unique<Interface>(*model, options);
    interface->start();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with a start position of 0 works as a starts-with test on the single log line.
    EXPECT_EQ(lines[0].rfind("tessavane: ", 0), 0u);
    ASSERT_NE(interface->settings(), nullptr);
    EXPECT_TRUE(waitFor([&] { return interface->settings()->isVisible(); }));
    // Activating the program again shows the popover.
    model->open("");
    EXPECT_TRUE(waitFor([&] { return interface->popover() && interface->popover()->isVisible(); }));
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(TrayTest, ClickingTheIconInAnXEmbedTrayShowsThePopoverNextToIt) {
    // Docks a 120×32 px tray at the top right. If no tray appears within 10 s, its stderr is
    // printed with the failure.
    trayer = std::make_unique<testing::LiveProcess>(
        "/usr/bin/trayer", std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                           "--height", "32", "--SetDockType", "true", "--transparent", "false"},
        display());
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s)) << trayer->err();
    make();
    interface = std::make_unique<Interface>(*model, Interface::Options{});
    interface->start();
    ASSERT_NE(interface->tray(), nullptr);
    QRect icon;
    // Polls until the tray has embedded the icon, so that its geometry is valid, non-empty and
    // away from x 0.
    ASSERT_TRUE(waitFor([&] {
        icon = interface->tray()->geometry();
        return icon.isValid() && !icon.isEmpty() && icon.x() > 0;
    }, 10s));
    EXPECT_FALSE(interface->tray()->icon().toolTip().isEmpty());

    const QPoint centre = icon.center();
    // Building the LiveProcess runs xdotool, which moves the pointer to the icon's centre, waits
    // for the move, then left-clicks.
    testing::LiveProcess click("/usr/bin/xdotool",
                               {"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"},
                               display());
    ASSERT_TRUE(waitFor([&] { return interface->popover() && interface->popover()->isVisible(); }, 10s));
    EXPECT_TRUE(model->popoverOpen());
    // Where it comes to rest once it has slid in.
    ASSERT_TRUE(waitFor([&] { return interface->popover()->windowOpacity() == 1.0; }, 10s));
    const QRect panel = interface->popover()->frameGeometry();
    // When desktopComposites() is true, the frame is shrunk by 16 px on each side to get the drawn
    // panel.
    const int margin = desktopComposites() ? 16 : 0;
    const QRect drawn = panel.adjusted(margin, margin, -margin, -margin);
    // Right edges aligned (or pushed in by the screen's edge), 8 pixels below the icon.
    EXPECT_LE(std::abs(drawn.right() - icon.right()), 2) << drawn.right() << " vs " << icon.right();
    // icon.bottom() is the last row of the icon, so +1 is the first row below it. For an icon at y
    // 4 with height 24, bottom is 27 and the expected top is 36.
    EXPECT_NEAR(drawn.top(), icon.bottom() + 1 + 8, 2);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(drawn));

    // A second click closes it.
    testing::LiveProcess again("/usr/bin/xdotool", {"click", "1"}, display());
    EXPECT_TRUE(waitFor([&] { return !interface->popover()->isVisible(); }, 10s));
    EXPECT_FALSE(model->popoverOpen());
}

TEST(TrayPlacement, PanelStaysOnScreenWhereverTheIconIs) {
    const QRect screen(0, 0, 1600, 1200);
    const QSize size(340, 500);
    // With margin 0, a right-aligned x is the icon's x plus width minus 340. Case 3 gives
    // 10+24−340 < 0, which is pushed to 0. Case 4 gives 1614−340 = 1274, which would end past 1600
    // and is pulled back to 1260. A bottom icon puts the panel above it: 1176−8−500 = 668.
    struct Case { QRect icon; QPoint at; } cases[] = {
        {{1500, 0, 24, 24}, {1524 - 340, 24 + 8}},          // top right: below, right edges aligned
        {{1500, 1176, 24, 24}, {1524 - 340, 1176 - 8 - 500}},  // bottom panel: above
        {{10, 0, 24, 24}, {0, 32}},                         // near the left edge: pushed in
        {{1590, 0, 24, 24}, {1600 - 340, 32}},              // icon partly off screen
    };
    for (const auto& c : cases) EXPECT_EQ(PopoverWindow::placement(c.icon, size, screen, 0), c.at) << c.icon.x() << "," << c.icon.y();
}

}  // namespace
}  // namespace tessavane::ui
