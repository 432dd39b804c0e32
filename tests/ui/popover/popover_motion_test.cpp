#include <gtest/gtest.h>

#include <QCursor>
#include <QScreen>

#include "ui/design/theme.h"
#include "ui/interface/interface.h"
#include "ui/popover/popover_window.h"
#include "ui/support/fake_portal.h"
#include "ui/support/interface_fixture.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;

// The popover on the real model, opened where the pointer is (Xvfb has no
// tray), with the desktop's animation setting from a stand-in portal.
class PopoverMotion : public testing::InterfaceFixture {
protected:
    void start(bool animations) {
        portal.animations = animations;
        portal.start();
        ASSERT_TRUE(waitFor([&] { return bool(portal.ready); }));
        make();
        interface = std::make_unique<Interface>(*model, Interface::Options{});
    }
    void TearDown() override {
        interface.reset();
        InterfaceFixture::TearDown();
        portal.quit();
        portal.wait();
    }
    PopoverWindow* openAt(QPoint pointer) {
        QCursor::setPos(pointer);
        EXPECT_TRUE(waitFor([&] { return QCursor::pos() == pointer; }));
        interface->showPopover();
        return interface->popover();
    }
    static bool settled(PopoverWindow* p) { return p->isVisible() && p->windowOpacity() == 1.0; }

    testing::PortalThread portal;
    std::unique_ptr<Interface> interface;
};

TEST_F(PopoverMotion, FadesInSlidingAwayFromThePointerAndFadesOut) {
    start(true);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A panel opening below the pointer comes down to its place; one opening above comes up.
    const struct {
        QPoint pointer;
        int slide;
    } cases[] = {{{screen.center().x(), screen.top() + 10}, -6}, {{screen.center().x(), screen.bottom() - 10}, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slide);
        PopoverWindow* p = openAt(c.pointer);
        ASSERT_TRUE(p->isVisible());
        EXPECT_LT(p->windowOpacity(), 0.1) << "it starts transparent";
        const QPoint first = p->pos();
        ASSERT_TRUE(waitFor([&] { return settled(p); }, 3s)) << p->windowOpacity();
        EXPECT_EQ(p->pos().x(), first.x());
        EXPECT_EQ(first.y() - p->pos().y(), c.slide);
        EXPECT_TRUE(model->popoverOpen());

        // Esc fades it out: still there at once, gone after the fade.
        QTest::keyClick(p, Qt::Key_Escape);
        EXPECT_TRUE(p->isVisible());
        EXPECT_TRUE(p->isClosing());
        ASSERT_TRUE(waitFor([&] { return !p->isVisible(); }, 3s));
        EXPECT_FALSE(model->popoverOpen());
    }
}

TEST_F(PopoverMotion, AClickOutsideFadesItOut) {
    start(true);
    PopoverWindow* p = openAt(QGuiApplication::primaryScreen()->availableGeometry().center());
    ASSERT_TRUE(waitFor([&] { return settled(p); }, 3s));
    QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(-40, -40));
    EXPECT_TRUE(p->isVisible() && p->isClosing()) << "Qt's close of a popup goes through the fade";
    ASSERT_TRUE(waitFor([&] { return !p->isVisible(); }, 3s));
    EXPECT_FALSE(model->popoverOpen());
}

TEST_F(PopoverMotion, ACloseWhileOpeningEndsHiddenAndTheNextOpeningIsWhole) {
    start(true);
    const QPoint pointer = QGuiApplication::primaryScreen()->availableGeometry().center();
    PopoverWindow* p = openAt(pointer);
    ASSERT_LT(p->windowOpacity(), 0.1);
    QTest::keyClick(p, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !p->isVisible(); }, 3s));
    // The opening that was cut short does not bring it back.
    QTest::qWait(400);
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(model->popoverOpen());

    openAt(pointer);
    ASSERT_TRUE(waitFor([&] { return settled(p); }, 3s)) << p->windowOpacity();
    EXPECT_TRUE(model->popoverOpen());
}

TEST_F(PopoverMotion, WithAnimationsOffItIsWholeAtOnceAndGoesAtOnce) {
    start(false);
    ASSERT_TRUE(waitFor([&] { return Theme::instance().reducedMotion(); }));
    const QPoint pointer = QGuiApplication::primaryScreen()->availableGeometry().center();
    PopoverWindow* p = openAt(pointer);
    EXPECT_EQ(p->windowOpacity(), 1.0);
    const QPoint at = p->pos();
    QTest::qWait(300);
    EXPECT_EQ(p->pos(), at) << "nothing moves after it is shown";
    QTest::keyClick(p, Qt::Key_Escape);
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(model->popoverOpen());

    openAt(pointer);
    ASSERT_TRUE(p->isVisible());
    QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(-40, -40));
    EXPECT_FALSE(p->isVisible()) << "a click outside closes it at once";
}

}  // namespace
}  // namespace tessavane::ui
