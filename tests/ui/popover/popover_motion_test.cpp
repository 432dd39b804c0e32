/*
 * Tests the popover's motion: fading in while sliding a few pixels away from the pointer, fading
 * out on Esc or an outside click, an opening cut short by a close, and section height glides after
 * a feature is switched off. Each test runs once with animations on and once with them off. A
 * portal thread supplies the desktop's animation setting and must be ready before the model and
 * interface are made. openAt places the pointer and shows the popover there. HeightsSeen records
 * the list's heights while a glide runs, and switchFirstFeatureOff is the shared body of the two
 * glide tests.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QResizeEvent>
#include <QScreen>

#include <functional>
#include <set>

#include "ui/components/motion.h"
#include "ui/components/switch_button.h"
#include "ui/design/theme.h"
#include "ui/interface/interface.h"
#include "ui/popover/feature_section.h"
#include "ui/popover/popover_window.h"
#include "ui/support/fake_portal.h"
#include "ui/support/interface_fixture.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;

// Notes every height a widget is given while `counts` holds.
class HeightsSeen : public QObject {
public:
    // Filters events of w for its whole life. The predicate is asked on every resize.
    HeightsSeen(QWidget* w, std::function<bool()> counts) : counts_(std::move(counts)) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        // A set, so a height passed through more than once counts once. The number of distinct
        // heights tells a glide from a jump.
        if (e->type() == QEvent::Resize && counts_()) heights.insert(static_cast<QResizeEvent*>(e)->size().height());
        // Never consumes the event, so the widget still resizes normally.
        return false;
    }
    std::set<int> heights;

private:
    std::function<bool()> counts_;
};

// The popover on the real model, opened where the pointer is (Xvfb has no
// tray), with the desktop's animation setting from a stand-in portal.
class PopoverMotion : public testing::InterfaceFixture {
protected:
    // Model and interface are made only after the portal reports ready, so the animation setting
    // is already on offer when they start.
    void start(bool animations) {
        portal.animations = animations;
        portal.start();
        ASSERT_TRUE(waitFor([&] { return bool(portal.ready); }));
        make();
        interface = std::make_unique<Interface>(*model, Interface::Options{});
    }
    // Interface, then base fixture, then the portal thread, which is asked to quit and then
    // joined.
    void TearDown() override {
        interface.reset();
        InterfaceFixture::TearDown();
        portal.quit();
        portal.wait();
    }
    // Waits until Qt reports the pointer at the new place before showing, because the popover
    // opens where the pointer is.
    PopoverWindow* openAt(QPoint pointer) {
        QCursor::setPos(pointer);
        EXPECT_TRUE(waitFor([&] { return QCursor::pos() == pointer; }));
        interface->showPopover();
        return interface->popover();
    }
    // Visible and fully opaque is taken as the end of the opening animation.
    static bool settled(PopoverWindow* p) { return p->isVisible() && p->windowOpacity() == 1.0; }
    void switchFirstFeatureOff(bool animations, std::set<int>& between);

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
        // Right after showing it is still almost transparent.
        EXPECT_LT(p->windowOpacity(), 0.1) << "it starts transparent";
        const QPoint first = p->pos();
        ASSERT_TRUE(waitFor([&] { return settled(p); }, 3s)) << p->windowOpacity();
        // The slide is vertical only.
        EXPECT_EQ(p->pos().x(), first.x());
        EXPECT_EQ(first.y() - p->pos().y(), c.slide);
        EXPECT_TRUE(model->popoverOpen());

        // Esc fades it out: still there at once, gone after the fade.
        QTest::keyClick(p, Qt::Key_Escape);
        // Closing is only begun: the window stays visible, with isClosing set, until the fade
        // ends.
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
    // (-40, -40) relative to the popup is outside it. This is a click outside.
    QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(-40, -40));
    EXPECT_TRUE(p->isVisible() && p->isClosing()) << "Qt's close of a popup goes through the fade";
    ASSERT_TRUE(waitFor([&] { return !p->isVisible(); }, 3s));
    EXPECT_FALSE(model->popoverOpen());
}

TEST_F(PopoverMotion, ACloseWhileOpeningEndsHiddenAndTheNextOpeningIsWhole) {
    start(true);
    const QPoint pointer = QGuiApplication::primaryScreen()->availableGeometry().center();
    PopoverWindow* p = openAt(pointer);
    // Esc arrives while the opening fade has barely started.
    ASSERT_LT(p->windowOpacity(), 0.1);
    QTest::keyClick(p, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !p->isVisible(); }, 3s));
    // The opening that was cut short does not bring it back.
    QTest::qWait(400);
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(model->popoverOpen());

    // The same window is opened again and must reach full opacity.
    openAt(pointer);
    ASSERT_TRUE(waitFor([&] { return settled(p); }, 3s)) << p->windowOpacity();
    EXPECT_TRUE(model->popoverOpen());
}


// Switches the first feature off in the open panel and notes the heights the
// panel's list of features passes through while a section glides.
void PopoverMotion::switchFirstFeatureOff(bool animations, std::set<int>& between) {
    // The first HeightGlide found wraps the first feature's section.
    start(animations);
    PopoverWindow* p = openAt(QGuiApplication::primaryScreen()->availableGeometry().center());
    ASSERT_TRUE(waitFor([&] { return settled(p); }, 3s));
    auto* glide = p->findChild<HeightGlide*>();
    ASSERT_NE(glide, nullptr);
    auto* section = qobject_cast<FeatureSection*>(glide->body());
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(section->toggle()->isChecked());
    // The live statuses that arrive just after opening move the sections first.
    const auto glides = p->findChildren<HeightGlide*>();
    // True when no section's glide is running.
    auto still = [&] { return std::none_of(glides.begin(), glides.end(), [](auto* g) { return g->gliding(); }); };
    // Still, then still again after 300 ms. This is so late status updates that start a glide just
    // after a quiet moment are waited out too.
    ASSERT_TRUE(waitFor([&] { return still() && (QTest::qWait(300), still()); }, 5s));
    QWidget* list = glide->parentWidget();
    // Sum of all section heights, to compare with the list's own height change.
    auto sections = [&] {
        int sum = 0;
        for (auto* g : glides) sum += g->height();
        return sum;
    };
    const int open = list->height(), sectionOpen = glide->height(), sectionsOpen = sections();
    // Only resizes that happen while some glide runs are recorded.
    HeightsSeen seen(list, [&] { return !still(); });

    QTest::mouseClick(section->toggle(), Qt::LeftButton);
    // Waits for the glide to finish with the section shorter than before. The extra 100 ms lets
    // the list's last resize land.
    ASSERT_TRUE(waitFor([&] { return still() && glide->height() < sectionOpen; }, 3s));
    QTest::qWait(100);
    const int closed = list->height();
    // The list shrinks by exactly what its sections lost together.
    EXPECT_EQ(open - closed, sectionsOpen - sections()) << "the list follows its sections";
    between = seen.heights;
}

TEST_F(PopoverMotion, SwitchingAFeatureOffGlidesItsSectionAndThePanelFollows) {
    std::set<int> between;
    switchFirstFeatureOff(true, between);
    // A glide passes through at least two distinct list heights while it runs.
    EXPECT_GE(between.size(), 2u) << "the list follows the section's glide";
}

TEST_F(PopoverMotion, WithAnimationsOffASwitchedOffSectionAndThePanelJump) {
    std::set<int> between;
    switchFirstFeatureOff(false, between);
    // With animations off the list jumps, so no resize happens while a glide is running.
    EXPECT_TRUE(between.empty()) << between.size() << " heights while a section glided";
}

TEST_F(PopoverMotion, WithAnimationsOffItIsWholeAtOnceAndGoesAtOnce) {
    start(false);
    // The portal's setting reaches the theme asynchronously. Waits for it before opening.
    ASSERT_TRUE(waitFor([&] { return Theme::instance().reducedMotion(); }));
    const QPoint pointer = QGuiApplication::primaryScreen()->availableGeometry().center();
    PopoverWindow* p = openAt(pointer);
    // Fully opaque at once, with no fade.
    EXPECT_EQ(p->windowOpacity(), 1.0);
    const QPoint at = p->pos();
    QTest::qWait(300);
    EXPECT_EQ(p->pos(), at) << "nothing moves after it is shown";
    QTest::keyClick(p, Qt::Key_Escape);
    // Esc hides it immediately, with no fade-out.
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(model->popoverOpen());

    openAt(pointer);
    ASSERT_TRUE(p->isVisible());
    QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(-40, -40));
    // The outside click also closes it at once.
    EXPECT_FALSE(p->isVisible()) << "a click outside closes it at once";
}

}  // namespace
}  // namespace tessavane::ui
