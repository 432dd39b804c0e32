/*
 * Checks that the popover's scrolling list of features fades into the panel colour at its bottom
 * edge while more content lies below, and shows its last row unfaded once wheeled to the end.
 * Russian texts are used to make the list overflow. The fixture owns the Interface and destroys it
 * before the base fixture's teardown. The test waits for the model's summary to turn ok and for
 * the popover to finish fading in, then samples a grabbed pixel of the viewport's bottom row.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/design/theme.h"
#include "ui/interface/interface.h"
#include "ui/popover/popover_window.h"
#include "ui/support/interface_fixture.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;

class PopoverList : public testing::InterfaceFixture {
protected:
    // The Interface is released before the base teardown runs.
    void TearDown() override {
        interface.reset();
        InterfaceFixture::TearDown();
    }
    std::unique_ptr<Interface> interface;
};

// The Russian texts make the four live features longer than the list's room.
TEST_F(PopoverList, FadesIntoThePanelAtTheBottomWhileMoreLiesBelow) {
    make();
    model->setLanguage("ru");
    interface = std::make_unique<Interface>(*model, Interface::Options{});
    // Up to 20 s for the model's live features to report ok. The headline is printed on failure.
    ASSERT_TRUE(waitFor([&] { return model->summary().tone == Tone::ok; }, 20s)) << model->summary().headline;
    interface->showPopover();
    PopoverWindow* popover = interface->popover();
    // Visible with opacity exactly 1 means the opening fade has ended, so grabbed pixels are not
    // blended with the background.
    ASSERT_TRUE(waitFor([&] { return popover->isVisible() && popover->windowOpacity() == 1.0; }, 3s));
    auto* area = popover->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    // A maximum of 0 would mean nothing lies below, and the first check could not show the fade.
    ASSERT_GT(bar->maximum(), 0) << "the list should overflow for this test";

    // The bottom row of the list shows the panel's own colour while there is more below.
    const QColor panel = Theme::instance()[Colour::surface];
    // Pending events are processed first so the latest paint is in the grab. The pixel is at the
    // horizontal middle of the viewport's last row, mapped into popover coordinates because the
    // whole popover is grabbed.
    auto bottom = [&] {
        QApplication::processEvents();
        const QPoint at = area->viewport()->mapTo(popover, QPoint(area->viewport()->width() / 2, area->viewport()->height() - 1));
        return popover->grab().toImage().pixelColor(at);
    };
    // Allows 4 per channel of difference, so rounding in the blend still counts as the panel
    // colour.
    auto isPanel = [&](const QColor& c) {
        return std::abs(c.red() - panel.red()) <= 4 && std::abs(c.green() - panel.green()) <= 4 && std::abs(c.blue() - panel.blue()) <= 4;
    };
    EXPECT_TRUE(isPanel(bottom())) << bottom().name().toStdString();

    // Wheeled to the end, nothing lies below: the last row shows as it is.
    for (int turn = 0; turn < 50 && bar->value() < bar->maximum(); ++turn) {
        const QPointF at(area->viewport()->width() / 2.0, area->viewport()->height() / 2.0);
        QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &wheel);
    }
    ASSERT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(isPanel(bottom())) << bottom().name().toStdString();
}

}  // namespace
}  // namespace tessavane::ui
