/*
 * Checks, on a real display, that interface widgets animate a state change only when the desktop
 * allows motion, and show the new look at once when it does not. The fixture serves an animation
 * setting from a portal thread, connects a DesktopAppearance to it over a named bus connection and
 * makes the Theme follow it, so widgets built afterwards read reduced motion from the Theme. Tests
 * grab a widget's image before and after a change and compare the two with difference, or they
 * watch signals, heights and icons over time. Tests that run both settings call TearDown
 * themselves between passes, so the next useDesktop starts from a stopped portal and a closed
 * connection.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <set>

#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/drop_zone.h"
#include "ui/components/motion.h"
#include "ui/components/panels.h"
#include "ui/components/state_word.h"
#include "ui/components/switch_button.h"
#include "ui/components/symbol_view.h"
#include "ui/design/desktop_appearance.h"
#include "ui/design/theme.h"
#include "ui/support/fake_portal.h"
#include "ui/support/ui_session.h"

namespace tessavane::ui {
namespace {

// The largest difference of any channel of any pixel, 0..255, where both
// looks have pixels (a widget that grew is compared on what it was).
int difference(const QImage& a, const QImage& b) {
    // Only the shared top-left rectangle is compared, so images of different sizes are never read
    // past their ends; for example, 200×40 against 200×48 compares 200×40.
    const QRect both(QPoint(0, 0), a.size().boundedTo(b.size()));
    // Converting both images to ARGB32 lets each scanline be read as QRgb words, whatever format
    // grab produced.
    const QImage x = a.copy(both).convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.copy(both).convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i)
            worst = std::max({worst, std::abs(qRed(p[i]) - qRed(q[i])), std::abs(qGreen(p[i]) - qGreen(q[i])),
                              std::abs(qBlue(p[i]) - qBlue(q[i])), std::abs(qAlpha(p[i]) - qAlpha(q[i]))});
    }
    // 0 means the two images are identical on the shared area; the tests read 16 or less as the
    // old look and more than 40 as a visible change.
    return worst;
}

// What the widget shows (of a progress bar, the bar alone: its figures are information and change at once).
QImage look(QWidget* w) {
    // Only the top 4 rows of a progress bar are grabbed, so its text, which changes at once, never
    // counts as motion.
    if (qobject_cast<TransferProgress*>(w)) return w->grab(QRect(0, 0, w->width(), 4)).toImage();
    return w->grab().toImage();
}

// Lays out what the change resized, as the next pass of the event loop would, without running timers.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }

// Widgets on a real X server, with the desktop's animation setting from a stand-in portal.
class Motion : public ::testing::Test {
protected:
    // The UI session is started once for the suite, so every test in it uses the same display and
    // session bus.
    static void SetUpTestSuite() { testing::startUiSession(); }
    // English is selected before each test so that any text a widget draws comes from one table.
    void SetUp() override { L::select(AppLanguage::en); }
    void useDesktop(bool animations) {
        // ready is cleared before start so that the wait below sees this start's readiness and not
        // a previous pass's.
        portal_.animations = animations;
        portal_.ready = false;
        portal_.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(portal_.ready); }, 5000));
        // The connection is opened under a fixed name so that TearDown can disconnect the same
        // connection by that name.
        desktop_ = std::make_unique<DesktopAppearance>(
            QDBusConnection::connectToBus(testing::sessionBusAddress(), QStringLiteral("motion")));
        Theme::instance().follow(desktop_.get());
        // This confirms the Theme has taken the portal's setting before any widget is built,
        // because widgets read reduced motion through the Theme.
        ASSERT_EQ(Theme::instance().reducedMotion(), !animations);
    }
    // The Theme stops following before desktop_ is destroyed, so it never keeps a pointer to a
    // deleted object, and the bus connection is closed only after the object that used it is gone.
    void TearDown() override {
        Theme::instance().follow(nullptr);
        desktop_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("motion"));
        // The isRunning check lets TearDown run twice, once from a test's loop and again from
        // gtest at the end, without quitting a stopped thread.
        if (portal_.isRunning()) {
            portal_.quit();
            portal_.wait();
        }
    }
    // Shows `w` in a window of its own and waits until it is on screen.
    template <class W>
    W* shown(W* w, QSize size) {
        // Replacing window_ destroys the previous window and, through its layout, the widget that
        // was shown there.
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        // Top-left alignment keeps the widget at its own size hint instead of stretching it, so a
        // widget that grows still starts from the corner that difference compares.
        layout->addWidget(w, 0, Qt::AlignLeft | Qt::AlignTop);
        window_->resize(size);
        window_->show();
        // This uses EXPECT because an ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return w;
    }

    // Serves the animation setting that useDesktop writes; it is restarted on each call.
    testing::PortalThread portal_;
    std::unique_ptr<DesktopAppearance> desktop_;
    // Owns the window around the widget under test; each call to shown replaces it.
    std::unique_ptr<QWidget> window_;
};

// Each state change the interface animates, and how to make it.
struct Change {
    const char* what;
    // Builds the widget in its starting state; the window that shown creates takes ownership of
    // it.
    std::function<QWidget*()> make;
    // Applies the change to the widget that the matching make built; the static casts depend on
    // that pairing.
    std::function<void(QWidget*)> change;
};

// A new list is built on each call, so each pass works with fresh closures and widgets.
std::vector<Change> changes() {
    return {
        {"word and pill", [] { auto* w = new StateWordView; w->set(Tone::ok, QStringLiteral("Streaming")); return w; },
         [](QWidget* w) { static_cast<StateWordView*>(w)->set(Tone::bad, QStringLiteral("Not working")); }},
        {"feature tile", [] { return new IconTile(QStringLiteral("mic.fill")); },
         [](QWidget* w) { static_cast<IconTile*>(w)->set(QStringLiteral("mic.fill"), true, Tone::bad); }},
        {"icon", [] { return new SymbolView(QStringLiteral("checkmark.circle.fill"), 28, Colour::toneOk); },
         [](QWidget* w) {
             auto* s = static_cast<SymbolView*>(w);
             s->setSymbol(QStringLiteral("xmark.octagon.fill"));
             s->setRole(Colour::toneBad);
         }},
        {"activity dot going idle", [] { auto* d = new StatusDot; d->setActive(true); return d; },
         [](QWidget* w) { static_cast<StatusDot*>(w)->setActive(false); }},
        {"check row", [] { auto* r = new CheckRow; r->set(CheckRow::Mark::pending, QStringLiteral("Reachable")); return r; },
         [](QWidget* w) { static_cast<CheckRow*>(w)->set(CheckRow::Mark::ok, QStringLiteral("Reachable")); }},
        {"drop zone taking a drag", [] { auto* z = new DropZone(56); z->setFixedWidth(300); return z; },
         [](QWidget* w) {
             // The mime data can live on the stack because sendEvent delivers the event
             // synchronously, before the data goes out of scope.
             QMimeData mime;
             mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))});
             // A drag-enter event is sent straight to the widget, so no real drag session is
             // needed.
             QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(w, &enter);
         }},
        {"switch", [] { return new Switch; }, [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }},
        {"transfer progress", [] { auto* p = new TransferProgress; p->setFixedWidth(200); p->set(0, 100, QStringLiteral("a")); return p; },
         [](QWidget* w) { static_cast<TransferProgress*>(w)->set(60, 100, QStringLiteral("a")); }},
    };
}

TEST_F(Motion, StateChangesGlideFromTheOldLookToTheNewOrAreWholeAtOnceWithAnimationsOff) {
    // Animations run first and then with animations off; useDesktop at the top of each pass
    // restarts the portal that the previous pass's TearDown stopped.
    for (const bool animations : {true, false}) {
        useDesktop(animations);
        for (const auto& c : changes()) {
            SCOPED_TRACE(std::string(c.what) + (animations ? "" : ", animations off"));
            // Each change gets a new window; the previous window and its widget are destroyed
            // here.
            QWidget* w = shown(c.make(), {360, 120});
            const QImage before = look(w);
            c.change(w);
            // The change may resize the widget, so pending layout requests are delivered without
            // running timers, and the first look is taken before any animation step.
            settle();
            const QImage first = look(w);
            // A limit of 16 leaves room for parts that switch at once, such as the drop zone's
            // hover layer, while every change itself exceeds 40 in the end.
            if (animations) {
                // The first frame after the change still shows the old look (a drag over the drop
                // zone also lights its hover layer at once)…
                EXPECT_LE(difference(first, before), 16);
            } else {
                // With animations off, the first frame after the change must already show the new
                // look.
                EXPECT_GT(difference(first, before), 40);
            }
            // …and the new one arrives once the motion ends.
            QImage last = first, now;
            // Polls every 100 ms until two successive grabs are identical, which means the motion
            // has ended; the wait is capped at 3000 ms.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                QTest::qWait(100);
                now = look(w);
                const bool still = difference(now, last) == 0;
                last = now;
                return still;
            }, 3000));
            EXPECT_GT(difference(now, before), 40) << "the change shows in the end";
            if (!animations) {
                // A change of 2 per channel is tolerated; anything larger means the look kept
                // moving after a change that should be instant.
                EXPECT_LE(difference(now, first), 2) << "nothing moves after the change";
            }
        }
        // Stops the portal and closes the connection so that the next pass can start the portal
        // with the other setting.
        TearDown();
    }
}

// A widget whose whole look is one colour, fading slowly enough to catch it halfway.
class Swatch : public QWidget {
public:
    // A fixed 40×40 size puts the pixel sampled at (20, 20) well inside the widget.
    Swatch() { setFixedSize(40, 40); }
    void setColour(QColor c) {
        // keepOldLook must be called before the colour changes so that the fade captures the red
        // look rather than the blue one.
        fade_.keepOldLook();
        colour_ = c;
        update();
    }
    // A 2000 ms fade is slow enough for polling to catch a mixed frame; the member is public so
    // the test can ask whether the fade is running.
    CrossFade fade_{this, 2000};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The lambda paints the current look, and the fade blends it with the look it kept.
        fade_.paint(p, [this](QPainter& q) { q.fillRect(rect(), colour_); });
    }

private:
    QColor colour_ = Qt::red;
};

TEST_F(Motion, ACrossFadeMixesTheLooksWithoutLettingTheBackgroundThrough) {
    useDesktop(true);
    auto* swatch = shown(new Swatch, {100, 100});
    swatch->setColour(Qt::blue);
    QRgb mid = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        mid = look(swatch).pixel(20, 20);
        // Waits for a frame in which both red and blue exceed 90, which only a blend of the two
        // looks produces.
        return qBlue(mid) > 90 && qRed(mid) > 90;
    }, 3000)) << std::hex << mid;
    // Full alpha shows that nothing behind the widget shows through the blend.
    EXPECT_EQ(qAlpha(mid), 255);
    // For example, 128 + 127 = 255 passes this check; two looks faded separately over transparency
    // would fall short.
    EXPECT_GE(qRed(mid) + qBlue(mid), 250) << "red and blue add up to a whole colour halfway";
    EXPECT_TRUE(swatch->fade_.running());
    // After the halfway frame, the fade must finish and leave exactly the new colour.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !swatch->fade_.running(); }, 5000));
    EXPECT_EQ(look(swatch).pixel(20, 20), QColor(Qt::blue).rgb());
}

TEST_F(Motion, ASpinnerTurnsOnlyWhileShownAndStandsStillWithAnimationsOff) {
    for (const bool animations : {true, false}) {
        SCOPED_TRACE(animations);
        useDesktop(animations);
        auto* row = shown(new CheckRow, {300, 60});
        row->set(CheckRow::Mark::running, QStringLiteral("Reachable"));
        // The spinner is a child that the row creates for the running mark, so it is looked up
        // after set.
        auto* spin = row->findChild<Spin*>();
        ASSERT_NE(spin, nullptr);
        QSignalSpy turned(spin, &Spin::turned);
        if (animations) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return turned.count() > 3; }, 5000)) << "it turns";
            window_->hide();
            // Hiding the window must stop the spinner's turning and reset its angle to 0.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !spin->turning(); }, 5000)) << "a hidden spinner wakes nobody";
            EXPECT_EQ(spin->angle(), 0);
            // The count is cleared so that only turns made after the window is shown again are
            // counted.
            turned.clear();
            window_->show();
            EXPECT_TRUE(QTest::qWaitFor([&] { return spin->turning() && turned.count() > 0; }, 5000));
            row->set(CheckRow::Mark::ok, QStringLiteral("Reachable"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !spin->turning(); }, 5000)) << "a finished check stops turning";
        } else {
            // One pass of the event loop gives any timer start a chance to happen; with animations
            // off, the spinner must still be standing still.
            QCoreApplication::processEvents();
            EXPECT_FALSE(spin->turning());
            EXPECT_EQ(turned.count(), 0);
            EXPECT_EQ(spin->angle(), 0);
        }
        TearDown();
    }
}

// Notes every height a widget is given.
class HeightsSeen : public QObject {
public:
    // Installs itself as an event filter on w; heights is held by reference, so the set must
    // outlive this object.
    HeightsSeen(QWidget* w, std::set<int>& heights) : heights_(heights) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) heights_.insert(static_cast<QResizeEvent*>(e)->size().height());
        // Returning false lets the widget still receive every resize.
        return false;
    }

private:
    std::set<int>& heights_;
};

TEST_F(Motion, ABusyButtonTurnsASpinnerForItsIconAndGetsItsIconBack) {
    for (const bool animations : {true, false}) {
        SCOPED_TRACE(animations);
        useDesktop(animations);
        auto* button = shown(makeButton(QStringLiteral("Pair"), ButtonKind::primary, QStringLiteral("link")), {200, 60});
        // The 16-pixel idle icon is the reference that the busy and restored icons are compared
        // against.
        const QImage idle = button->icon().pixmap(16).toImage();
        setButtonBusy(button, true);
        EXPECT_TRUE(isButtonBusy(button));
        const QImage first = button->icon().pixmap(16).toImage();
        EXPECT_GT(difference(first, idle), 40) << "the spinner stands for the icon";
        // After 300 ms, a spinner that turns has drawn a different frame.
        QTest::qWait(300);
        const QImage later = button->icon().pixmap(16).toImage();
        if (animations)
            EXPECT_GT(difference(later, first), 40) << "it turns";
        else
            EXPECT_EQ(difference(later, first), 0) << "it stands still";
        setButtonBusy(button, false);
        EXPECT_FALSE(isButtonBusy(button));
        // Clearing busy must bring back exactly the original icon.
        EXPECT_EQ(difference(button->icon().pixmap(16).toImage(), idle), 0);
        TearDown();
    }
}

TEST_F(Motion, ASectionGlidesToTheHeightOfWhatItHolds) {
    for (const bool animations : {true, false}) {
        SCOPED_TRACE(animations);
        useDesktop(animations);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->addWidget(new QLabel(QStringLiteral("Microphone")));
        auto* card = new QLabel(QStringLiteral("card"));
        card->setFixedHeight(120);
        // The card starts hidden, so the first height the glide lays out is the closed one.
        card->hide();
        column->addWidget(card);
        auto* glide = new HeightGlide(body);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        // SetFixedSize makes the window follow the glide's size hint, so the glide is never
        // stretched or squeezed by the window.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(glide);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        const int closed = glide->height();
        // The hint with the card hidden, plus the card's 120 and one spacing between label and
        // card; for example, a hint of 40 with spacing 6 gives 40 + 120 + 6 = 166.
        const int open = body->sizeHint().height() + 120 + column->spacing();
        std::set<int> heights;
        // The filter is installed after the first layout, so the closed height recorded here comes
        // only from the glide back.
        HeightsSeen seen(glide, heights);

        card->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !glide->gliding() && glide->height() == open; }, 3000))
            << glide->height() << " of " << open;
        EXPECT_EQ(body->height(), open) << "what it holds is laid out whole";
        card->hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !glide->gliding() && glide->height() == closed; }, 3000));
        // Removing the two end heights leaves only the heights passed through in between.
        heights.erase(closed);
        heights.erase(open);
        if (animations)
            EXPECT_GE(heights.size(), 2u) << "it passes through heights in between both ways";
        else
            EXPECT_TRUE(heights.empty()) << "it jumps";
        TearDown();
    }
}

}  // namespace
}  // namespace tessavane::ui
