#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "text/l.h"
#include "ui/settings/settings_window.h"
#include "ui/support/layout_check.h"
#include "ui/support/ui_session.h"

namespace tessavane::ui {
namespace {

class LayoutCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startUiSession(); }

    QStringList problemsOf(QWidget& window) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return testing::layoutProblems(&window);
    }
};

TEST_F(LayoutCheck, ASideRowTooNarrowForItsBoldTitleIsElided) {
    QWidget window;
    window.resize(300, 100);
    auto* row = new SideRow(QStringLiteral("clipboard"), QStringLiteral("doc.on.clipboard"),
                            QStringLiteral("Буфер обмена"), nullptr, &window);
    row->setGeometry(0, 0, row->sizeHint().width(), 32);
    EXPECT_TRUE(problemsOf(window).isEmpty()) << problemsOf(window).join(QStringLiteral("\n")).toStdString();

    // Two pixels short: the title fits in regular weight but not once the row is selected.
    row->setGeometry(0, 0, row->sizeHint().width() - 2, 32);
    const QStringList problems = testing::layoutProblems(&window);
    ASSERT_EQ(problems.size(), 1) << problems.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(problems.front().contains(QStringLiteral("Буфер обмена")) && problems.front().contains(QStringLiteral("elided")));
}

TEST_F(LayoutCheck, AWrappedTextWithSideMarginsIsCutOnlyWhenItsLinesDoNotFit) {
    QWidget window;
    window.resize(300, 200);
    auto* note = new QLabel(QStringLiteral("A footnote long enough to need two or three lines at this width."), &window);
    note->setWordWrap(true);
    note->setContentsMargins(4, 0, 4, 0);
    // A width at which the text needs one line fewer than it would without
    // its margins' room: measuring the text inside the margins twice over
    // would call it cut there.
    int width = 120;
    while (width < 290 && note->heightForWidth(width - 8) == note->heightForWidth(width)) ++width;
    ASSERT_LT(width, 290);
    note->setGeometry(0, 0, width, note->heightForWidth(width));
    EXPECT_TRUE(problemsOf(window).isEmpty()) << "exactly the height its lines take: "
                                              << problemsOf(window).join(QStringLiteral("\n")).toStdString();

    note->setGeometry(0, 0, width, note->heightForWidth(width) - note->fontMetrics().height());
    const QStringList problems = testing::layoutProblems(&window);
    ASSERT_EQ(problems.size(), 1) << problems.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(problems.front().contains(QStringLiteral("cut at the bottom")));
}

}  // namespace
}  // namespace tessavane::ui
