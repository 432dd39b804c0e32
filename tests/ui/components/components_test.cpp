/*
 * Each test builds a small window of the program's own widgets, drives it with synthesized mouse,
 * key and drag events or with direct setters, and checks what it shows, says or emits. The UI
 * session starts once for the suite, and every test selects English, so expected texts come from
 * L::t. The painting tests read real pixels back from the screen. The two loops over themes set
 * the theme back to the system's when they finish. The gallery saves a shot for each theme so a
 * person can look at them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <fstream>

#include "support/temp_folder.h"
#include "text/l.h"
#include "ui/components/drop_zone.h"
#include "ui/components/dualsense_view.h"
#include "ui/components/elided_label.h"
#include "ui/components/level_meter.h"
#include "ui/components/buttons.h"
#include "ui/components/panels.h"
#include "ui/components/plain_tip.h"
#include "ui/components/row_button.h"
#include "ui/components/state_word.h"
#include "ui/components/switch_button.h"
#include "ui/design/theme.h"
#include "ui/pairing/pairing_window.h"
#include "ui/settings/send_rates.h"
#include "ui/settings/settings_window.h"
#include "ui/support/layout_check.h"
#include "ui/support/ui_session.h"

namespace tessavane::ui {
namespace {

class Components : public ::testing::Test {
protected:
    // Runs once before any widget is made in this suite.
    static void SetUpTestSuite() { testing::startUiSession(); }
    // Reset for every test, because the expected texts are the English ones.
    void SetUp() override { L::select(AppLanguage::en); }
};

TEST_F(Components, LayoutCheckFindsCutLabelsNarrowButtonsAndEscapedWidgets) {
    QWidget window;
    window.resize(200, 100);
    auto* cut = new QLabel(QStringLiteral("A label far too long for the room it was given here"), &window);
    // Sixty pixels for a sentence many times that wide, so the check must find the label cut.
    cut->setGeometry(0, 0, 60, 20);
    auto* elided = new ElidedLabel(TextStyle::body, Colour::textPrimary, &window);
    elided->setText(QStringLiteral("Another long text that cannot fit"));
    // Fifty pixels forces the label to elide, which the check reports separately from a cut label.
    elided->setGeometry(0, 30, 50, 20);
    auto* outside = new QWidget(&window);
    // At 180,90 with size 50 the widget reaches 230,140, past the 200 by 100 window on both axes.
    outside->setGeometry(180, 90, 50, 50);
    auto* fine = new QLabel(QStringLiteral("ok"), &window);
    fine->setGeometry(0, 60, 100, 20);
    // A scrolling pane kept shorter than its wrapped text needs.
    auto* area = new QScrollArea(&window);
    area->setGeometry(110, 0, 80, 80);
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    auto* text = new QLabel(QStringLiteral("words enough to wrap over several lines in a narrow pane"));
    text->setWordWrap(true);
    column->addWidget(text);
    area->setWidget(pane);
    // Sized after setWidget so this size is the one that stays: 20 pixels of height for text that
    // wraps over several lines at 60 pixels wide.
    pane->setGeometry(0, 0, 60, 20);
    window.show();
    // Waiting for the window to be exposed lets geometry and elision settle before the check.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QStringList problems = testing::layoutProblems(&window);
    ASSERT_EQ(problems.size(), 5) << problems.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(problems.filter(QStringLiteral("squeezed")).size() == 1);
    EXPECT_TRUE(problems.filter(QStringLiteral("far too long")).size() == 1);
    EXPECT_TRUE(problems.filter(QStringLiteral("elided")).size() == 1);
    EXPECT_TRUE(problems.filter(QStringLiteral("leaves its window")).size() == 1);
    EXPECT_TRUE(elided->isElided());
    EXPECT_EQ(elided->toolTip(), elided->text()) << "an elided text shows in full as its tool tip";
}

// What a tool tip shows: Qt renders a text that looks like markup as rich text.
QString shownAsTip(const QString& tip) {
    // Plain text passes unchanged. Text that Qt would take as markup is rendered through
    // QTextDocument and read back as plain text, which is what the tip would show.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Network and file names in tool tips read letter for letter, markup or not.
TEST_F(Components, TipsShowNamesAsTheyAre) {
    // Apart from the first, each name holds something Qt could read as markup. The last one mixes
    // tags with a newline, which rendered HTML would fold into a space.
    const QString names[] = {
        QStringLiteral("GAMING-PC"), QStringLiteral("<b>Den</b> PC"), QStringLiteral("<img src=\"/etc/passwd\"> x"),
        QStringLiteral("<a href=\"https://example.org\">click</a>"), QStringLiteral("a < b && c > d"),
        QStringLiteral("<i>two</i>\nlines"),
    };
    QWidget window;
    window.resize(120, 40);
    auto* label = new ElidedLabel(TextStyle::body, Colour::textPrimary, &window);
    label->setGeometry(0, 0, 60, 20);
    for (const auto& name : names) {
        SCOPED_TRACE(name.toStdString());
        // plainTip must give a tip that shows the name letter for letter.
        EXPECT_EQ(shownAsTip(plainTip(name)), name);
        // The tail makes the 60-pixel label elide, so the label's own tip must also show its full
        // text unchanged.
        label->setText(name + QStringLiteral(" and a tail long enough to be cut"));
        ASSERT_TRUE(label->isElided());
        EXPECT_EQ(shownAsTip(label->toolTip()), label->text());
    }
}

TEST_F(Components, LevelMeterCaptionsAndItsFall) {
    LevelMeter meter;
    auto now = LevelMeter::Clock::now();
    // A fixed clock that the test moves by hand makes the fall exact, with no real time passing.
    meter.setClock([&] { return now; });
    meter.setLevel(0.0, false);
    EXPECT_EQ(meter.caption().toStdString(), L::t("meter.silence"));
    // The level spreads 60 dB over 0 to 1, so 46/60 lies 14/60 below full scale.
    meter.setLevel(46.0 / 60.0, false);  // −14 dBFS
    EXPECT_EQ(meter.caption().toStdString(), L::t("meter.peak", -14));
    meter.setLevel(0.5, true);
    EXPECT_EQ(meter.caption().toStdString(), L::t("meter.muted"));

    // Rises at once, falls at 24 dB a second rather than dropping: 6 dB in a quarter second.
    meter.setLevel(1.0, false);
    EXPECT_DOUBLE_EQ(meter.shownLevel(), 1.0);
    now += std::chrono::milliseconds(250);
    meter.setLevel(0.0, false);
    // A quarter second's fall is a tenth of the 60 dB scale, so 60/60 becomes 54/60.
    EXPECT_DOUBLE_EQ(meter.shownLevel(), 54.0 / 60.0);
    // Three more seconds would fall 72 dB, more than the 54 dB that remain, so the shown level
    // stops at the target of 0.
    now += std::chrono::seconds(3);
    meter.setLevel(0.0, false);
    EXPECT_DOUBLE_EQ(meter.shownLevel(), 0.0) << "down to the level, not past it";
}

TEST_F(Components, SwitchTogglesByClickAndKeyboardButNotWhenDisabled) {
    Switch s;
    QSignalSpy clicked(&s, &Switch::clicked);
    s.show();
    QTest::mouseClick(&s, Qt::LeftButton);
    EXPECT_TRUE(s.isChecked());
    // The switch needs focus for the space key to reach it.
    s.setFocus();
    QTest::keyClick(&s, Qt::Key_Space);
    EXPECT_FALSE(s.isChecked());
    s.setEnabled(false);
    QTest::mouseClick(&s, Qt::LeftButton);
    EXPECT_FALSE(s.isChecked());
    // Two: the mouse click and the space key. The click on the disabled switch emits nothing.
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(Components, DropZoneSendsEachDroppedFileAndIgnoresFolders) {
    testing::TempFolder folder;
    std::ofstream(folder / "clip.mp4") << "frames";
    std::ofstream(folder / "notes.txt") << "text";
    std::filesystem::create_directory(folder / "a folder");
    DropZone zone(56);
    zone.resize(300, 56);
    zone.show();
    QSignalSpy chosen(&zone, &DropZone::fileChosen);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "clip.mp4").string())),
                  QUrl::fromLocalFile(QString::fromStdString((folder / "a folder").string())),
                  QUrl::fromLocalFile(QString::fromStdString((folder / "notes.txt").string())),
                  QUrl(QStringLiteral("https://example.invalid/file"))});
    // Events are sent straight to the zone, so no real drag or window system takes part.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &enter);
    EXPECT_TRUE(zone.isDragActive());
    // During the drag the accessible name switches to the active-drop text.
    EXPECT_EQ(zone.accessibleName().toStdString(), L::t("files.drop.active"));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &drop);
    EXPECT_FALSE(zone.isDragActive());
    // The folder and the web address are passed over, and the two files arrive in the order of
    // their URLs.
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_TRUE(chosen[0][0].toString().endsWith(QStringLiteral("clip.mp4")));
    EXPECT_TRUE(chosen[1][0].toString().endsWith(QStringLiteral("notes.txt")));

    // A drag with no local file is not taken.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/x"))});
    QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &other);
    EXPECT_FALSE(zone.isDragActive());
}

TEST_F(Components, CodeCaretStaysAfterTheSameCharacter) {
    // Each case gives the typed text, the caret index in it, the formatted text, and the caret
    // index expected in the formatted text. The caret keeps the same kept characters before it:
    // "ABCD-EFGHJ" with the caret after J becomes "ABCD-EFGH-J" with the caret at 11, one past the
    // dash that was added.
    struct Case { const char* typed; int caret; const char* formatted; int expected; } cases[] = {
        {"ABCDE", 5, "ABCD-E", 6},        // the dash inserted before the fifth character
        {"ABCD-EFGH", 2, "ABCD-EFGH", 2},
        {"abcdx", 5, "ABCD-X", 6},
        {"AB1CD", 3, "ABCD", 2},         // a dropped character does not move the caret on
        {"ABCD-EFGHJ", 10, "ABCD-EFGH-J", 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caretAfterFormat(QString::fromLatin1(c.typed), c.caret, QString::fromLatin1(c.formatted)), c.expected) << c.typed;
}

TEST_F(Components, SendRateChoicesAndTheirTexts) {
    // A current rate joins the fixed list in sorted order. A rate already on the list is not added
    // twice, and zero adds nothing.
    EXPECT_EQ(sendRateChoices(std::nullopt), (std::vector<std::int64_t>{1024, 2048, 5120, 10240, 25600}));
    EXPECT_EQ(sendRateChoices(3000), (std::vector<std::int64_t>{1024, 2048, 3000, 5120, 10240, 25600}));
    EXPECT_EQ(sendRateChoices(2048), (std::vector<std::int64_t>{1024, 2048, 5120, 10240, 25600}));
    EXPECT_EQ(sendRateChoices(0), (std::vector<std::int64_t>{1024, 2048, 5120, 10240, 25600}));
    EXPECT_EQ(sendRateText(1024), L::t("unit.mbs", "1"));
    EXPECT_EQ(sendRateText(25600), L::t("unit.mbs", "25"));
    // Rates are divided by 1024: 3000 gives about 2.93, shown with one decimal as 2.9, while 1024
    // and 25600 come out whole as 1 and 25.
    EXPECT_EQ(sendRateText(3000), L::t("unit.mbs", L::number(2.9, 1)));
}

TEST_F(Components, ControllerDrawingNamesWhatIsPressedAndTouched) {
    DualSenseView view;
    EXPECT_EQ(view.caption().toStdString(), L::t("dev.live.none"));
    GamepadState state;
    state.buttons.rawValue = GamepadState::Buttons::cross | GamepadState::Buttons::r1;
    // Only one of the two points has its first field set, and the caption is expected to count one
    // touch.
    state.touch = {{true, 1, 900, 300}, {false, 2, 0, 0}};
    view.setState(state);
    const QString caption = view.caption();
    EXPECT_TRUE(caption.contains(QStringLiteral("R1"))) << caption.toStdString();
    EXPECT_TRUE(caption.contains(QString::fromStdString(L::plural("dev.live.touches", 1)))) << caption.toStdString();
    // The accessible description repeats the caption, so a screen reader hears the same words.
    EXPECT_EQ(view.accessibleDescription(), caption);
    state.buttons.rawValue = 0;
    state.touch.clear();
    view.setState(state);
    // Before any state the caption reads the none text; after an empty state it reads the
    // nothing-pressed text instead.
    EXPECT_EQ(view.caption().toStdString(), L::t("dev.live.nothingPressed"));
}

// A layer laid over a colour, as the hover layer is laid over a control's fill.
QColor layered(const QColor& base, const QColor& layer, double times) {
    // The alpha is multiplied by times and capped at 1, then each channel mixes linearly. For
    // example, a layer of alpha 0.08 laid twice mixes in 16 percent of its colour.
    const double a = std::min(1.0, layer.alphaF() * times);
    return QColor::fromRgbF(base.redF() * (1 - a) + layer.redF() * a, base.greenF() * (1 - a) + layer.greenF() * a,
                            base.blueF() * (1 - a) + layer.blueF() * a);
}

bool near(const QColor& a, const QColor& b) {
    // Allows 2 of 255 per channel for rounding in the painter and the screen grab.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

// Each control a pointer can act on takes the hover layer when the pointer is
// over it and twice the layer while it is held down, in both themes.
TEST_F(Components, ControlsPaintTheHoverLayerAndTwiceItWhenPressed) {
    for (auto theme : {AppTheme::light, AppTheme::dark}) {
        Theme::instance().setAppTheme(theme);
        SCOPED_TRACE(theme == AppTheme::dark ? "dark" : "light");
        QWidget window;
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        auto* row = new RowButton(&window);
        (new QHBoxLayout(row))->addWidget(new QLabel(QStringLiteral("GAMING-PC"), row));
        auto* picker = new QComboBox(&window);
        picker->addItems({QStringLiteral("Light"), QStringLiteral("Dark")});
        struct Case {
            const char* name;
            QWidget* control;
            QPoint at;  // a point of the fill, clear of text and icons
        } cases[] = {
            {"primary button", makeButton(QStringLiteral("Pair"), ButtonKind::primary, {}, ButtonSize::regular, &window), {6, 14}},
            {"secondary button", makeButton(QStringLiteral("Restart"), ButtonKind::secondary, {}, ButtonSize::regular, &window), {6, 14}},
            {"flat button", makeButton(QStringLiteral("Quit"), ButtonKind::flat, {}, ButtonSize::regular, &window), {6, 14}},
            {"switch", new Switch(&window), {30, 12}},
            {"drop zone", new DropZone(56, &window), {10, 28}},
            {"list row", row, {6, 22}},
            {"picker", picker, {5, 14}},
            {"side list row", new SideRow(QStringLiteral("general"), QStringLiteral("gearshape"), QStringLiteral("General"), nullptr, &window), {4, 16}},
        };
        // AlignLeft keeps each control at its own width, so the fill points land where the cases
        // expect them.
        for (const auto& c : cases) column->addWidget(c.control, 0, Qt::AlignLeft);
        // An empty area, apart from every control, where the pointer can rest.
        auto* away = new QWidget(&window);
        away->setFixedSize(100, 40);
        column->addWidget(away);
        window.resize(320, 400);
        window.show();
        window.activateWindow();
        // Waits for the window to become active, not just exposed, before moving the pointer over
        // it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const QColor layer = Theme::instance()[Colour::hoverOverlay];
        // Read from the X server's copy of the window: what is on the screen once the control has
        // repainted, including what shows through a control without a fill.
        auto onScreen = [&window](QWidget* w, QPoint at) {
            const QPoint p = w->mapTo(&window, at);
            // Grabs a single pixel at the point mapped into window coordinates.
            return window.screen()->grabWindow(window.winId(), p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
        };
        auto shows = [&](QWidget* w, QPoint at, const QColor& wanted) -> ::testing::AssertionResult {
            QColor seen;
            // Polls for up to 2 seconds, because a repaint comes after the event. The last colour
            // seen goes into the failure message.
            if (QTest::qWaitFor([&] { return near(seen = onScreen(w, at), wanted); }, 2000)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << seen.name().toStdString() << " instead of " << wanted.name().toStdString();
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            QTest::mouseMove(away, QPoint(50, 20));
            // The pointer rests away from the control for 100 ms, so the control is read in its
            // resting state.
            QTest::qWait(100);
            // The resting colour is read from the screen rather than assumed, because some
            // controls let the window show through them.
            const QColor rest = onScreen(c.control, c.at);
            QTest::mouseMove(c.control, c.at);
            EXPECT_TRUE(shows(c.control, c.at, layered(rest, layer, 1)));
            if (c.control == picker) continue;  // pressing a picker opens its list
            QTest::mousePress(c.control, Qt::LeftButton, {}, c.at);
            EXPECT_TRUE(shows(c.control, c.at, layered(rest, layer, 2)));
            // Let go elsewhere, so nothing is clicked.
            const QPoint elsewhere = c.control->mapFromGlobal(away->mapToGlobal(QPoint(50, 20)));
            QTest::mouseMove(c.control, elsewhere);
            QTest::mouseRelease(c.control, Qt::LeftButton, {}, elsewhere);
            // A point other than 50,20 is used, so this is a real move away from where the release
            // left the pointer.
            QTest::mouseMove(away, QPoint(60, 20));
            EXPECT_TRUE(shows(c.control, c.at, rest)) << "the layer goes with the pointer";
        }
        // A row reached by the keyboard shows the focus ring.
        QTest::mouseMove(away, QPoint(50, 20));
        // TabFocusReason marks the focus as coming from the keyboard.
        row->setFocus(Qt::TabFocusReason);
        // The pixel one in from the left edge, at mid-height, is expected to lie on the ring.
        EXPECT_TRUE(shows(row, QPoint(1, row->height() / 2), Theme::instance()[Colour::focusRing]));
    }
    // Sets the theme back to the system's so later tests start from it.
    Theme::instance().setAppTheme(AppTheme::system);
}

TEST_F(Components, ARowIsClickedWhereverOnItThePointerIs) {
    RowButton row;
    auto* name = new QLabel(QStringLiteral("GAMING-PC"), &row);
    (new QHBoxLayout(&row))->addWidget(name);
    row.resize(240, 44);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy clicked(&row, &RowButton::clicked);
    QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 4, 22));
    // One click on the label child and one on the row's free right edge: both must count, two in
    // all.
    EXPECT_EQ(clicked.count(), 2);
}

// Every component in both themes, for looking at.
TEST_F(Components, GalleryInBothThemes) {
    for (auto theme : {AppTheme::light, AppTheme::dark}) {
        Theme::instance().setAppTheme(theme);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        auto* words = new QHBoxLayout;
        const std::pair<Tone, StateWord> tones[] = {{Tone::ok, StateWord::working}, {Tone::neutral, StateWord::starting},
                                                    {Tone::warn, StateWord::waiting}, {Tone::bad, StateWord::notWorking},
                                                    {Tone::off, StateWord::off}};
        // One state word for each tone, each with its own word.
        for (auto [tone, word] : tones) {
            auto* w = new StateWordView(&window);
            w->set(tone, QString::fromStdString(stateWordText(word)));
            words->addWidget(w);
        }
        words->addStretch(1);
        column->addLayout(words);
        auto* on = new Switch(&window);
        on->setChecked(true);
        column->addWidget(on);
        for (Tone tone : {Tone::neutral, Tone::warn, Tone::bad, Tone::ok}) {
            auto* alert = new InlineAlert(&window);
            alert->set(tone, QStringLiteral("Restart the connection to use the new bitrate."));
            // Only the warning alert gets an action, so the gallery shows alerts both with and
            // without one.
            if (tone == Tone::warn) alert->setAction(QStringLiteral("Restart"), [] {});
            column->addWidget(alert);
        }
        // Four meters: a normal level, one near full, a muted one and silence, each with its
        // caption shown.
        for (auto [level, muted] : {std::pair{0.7, false}, std::pair{0.98, false}, std::pair{0.6, true}, std::pair{0.0, false}}) {
            auto* meter = new LevelMeter(&window);
            meter->setShowsCaption(true);
            meter->setLevel(level, muted);
            column->addWidget(meter);
        }
        auto* progress = new TransferProgress(&window);
        progress->set(2540, 4096, QStringLiteral("2,540 of 4,096 blocks"));
        column->addWidget(progress);
        column->addWidget(new DropZone(32, &window));
        auto* tiles = new QHBoxLayout;
        auto* packets = new MetricTile(QStringLiteral("Packets/s"), &window);
        packets->set(QStringLiteral("50"));
        auto* loss = new MetricTile(QStringLiteral("Loss"), &window);
        loss->set(QStringLiteral("1.8"), QStringLiteral("%"), Tone::warn);
        tiles->addWidget(packets);
        tiles->addWidget(loss);
        column->addLayout(tiles);
        auto* checks = new BoxedList(&window);
        auto* ok = new CheckRow(checks);
        ok->set(CheckRow::Mark::ok, QStringLiteral("Address"), QStringLiteral("192.168.1.40"));
        auto* failed = new CheckRow(checks);
        failed->set(CheckRow::Mark::failed, QStringLiteral("The PC gets this computer's packets"), QStringLiteral("0 packets"));
        checks->addRow(ok);
        checks->addRow(failed);
        column->addWidget(checks);
        auto* pad = new DualSenseView(&window);
        GamepadState state;
        state.buttons.rawValue = GamepadState::Buttons::cross | GamepadState::Buttons::r1;
        state.l2 = 40;
        state.r2 = 214;
        state.left.x = 200;
        state.touch = {{true, 1, 1200, 400}};
        pad->setState(state);
        column->addWidget(pad);
        // The layout check below must find this 400 by 980 window big enough for every component.
        window.resize(400, 980);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString name = QStringLiteral("components-") + (theme == AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // Checks the finished gallery, so no component may be cut or squeezed at this size.
        EXPECT_TRUE(testing::layoutProblems(&window).isEmpty()) << testing::layoutProblems(&window).join(QStringLiteral("\n")).toStdString();
        // The name carries the theme, so the light and dark shots do not replace each other.
        testing::saveShot(&window, name, 2.0);
    }
    // Sets the theme back to the system's so later tests start from it.
    Theme::instance().setAppTheme(AppTheme::system);
}

}  // namespace
}  // namespace tessavane::ui
