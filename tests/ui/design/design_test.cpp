/*
 * Checks the design layer: each colour exists in both schemes and maps onto widget roles, broken
 * palette files are refused, and each symbol the interface names is drawn. It also checks that
 * DesktopAppearance and the Theme follow settings that a portal thread publishes on the session
 * bus. The portal test changes settings while the Theme follows and waits on the event loop for
 * the new scheme, motion setting and durations to arrive.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

#include "ui/design/desktop_appearance.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/theme.h"
#include "ui/support/fake_portal.h"
#include "ui/support/ui_session.h"

namespace tessavane::ui {
namespace {

class DesignTest : public ::testing::Test {
protected:
    // All tests in the suite share one UI session, which provides the display and the session bus.
    static void SetUpTestSuite() { testing::startUiSession(); }
};

TEST_F(DesignTest, PaletteHasEveryColourInBothSchemesAndMapsTheWidgetRoles) {
    const auto& light = Palette::of(Scheme::light);
    const auto& dark = Palette::of(Scheme::dark);
    // Walks each Colour value from 0 to colourCount − 1, so any colour without both schemes or a
    // name that round-trips through colourNamed fails here.
    for (int i = 0; i < colourCount; ++i) {
        const auto c = static_cast<Colour>(i);
        EXPECT_TRUE(light[c].isValid()) << colourName(c).toStdString();
        EXPECT_TRUE(dark[c].isValid()) << colourName(c).toStdString();
        EXPECT_EQ(colourNamed(colourName(c)), c);
    }
    // Two fixed values pin entries of the palette data itself.
    EXPECT_EQ(light[Colour::surface], QColor(0xF4, 0xF4, 0xF7));
    EXPECT_EQ(dark[Colour::accent], QColor(0x6E, 0x5F, 0xEE));
    // Alpha is read from #AARRGGBB.
    EXPECT_EQ(light[Colour::hoverOverlay].alpha(), 0x0F);
    // widgetPalette places the scheme's colours on the QPalette roles that plain Qt widgets draw
    // with.
    const QPalette q = dark.widgetPalette();
    EXPECT_EQ(q.color(QPalette::Window), dark[Colour::surface]);
    EXPECT_EQ(q.color(QPalette::Base), dark[Colour::surfaceRaised]);
    EXPECT_EQ(q.color(QPalette::Highlight), dark[Colour::accent]);
    EXPECT_EQ(q.color(QPalette::Disabled, QPalette::Text), dark[Colour::textDisabled]);
}

TEST_F(DesignTest, PaletteFileWithAMissingOrUnreadableColourIsRefused) {
    QString why;
    // A file that lists only one colour lacks the rest, and the reason must say something is
    // missing.
    EXPECT_FALSE(Palette::parse(R"({"colours":[{"name":"surface","light":"#FFFFFF","dark":"#000000"}]})", &why));
    EXPECT_TRUE(why.contains(QStringLiteral("missing"))) << why.toStdString();
    // An unreadable colour value is refused, and the reason names the colour it belongs to.
    EXPECT_FALSE(Palette::parse(R"({"colours":[{"name":"surface","light":"white-ish","dark":"#000000"}]})", &why));
    EXPECT_TRUE(why.contains(QStringLiteral("surface"))) << why.toStdString();
    EXPECT_FALSE(Palette::parse("not json", &why));
}

// Draws a symbol and counts the pixels it covered.
int inkOf(const QString& symbol) {
    // Premultiplied ARGB filled with transparent, so any pixel with alpha was covered by the
    // symbol.
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    icons::paint(p, symbol, QRectF(0, 0, 48, 48), Qt::black);
    p.end();
    int ink = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) ink += qAlpha(image.pixel(x, y)) > 64;
    return ink;
}

TEST_F(DesignTest, EverySymbolTheInterfaceNamesIsDrawn) {
    const char* symbols[] = {
        "waveform", "waveform.slash", "waveform.badge.exclamationmark", "waveform.badge.magnifyingglass", "mic.fill",
        "mic.slash", "mic.slash.fill", "gamecontroller", "keyboard", "computermouse", "cable.connector",
        "doc.on.clipboard", "arrow.down.doc", "arrow.down.doc.fill", "gearshape", "network", "stethoscope",
        "link.badge.plus", "checkmark.circle.fill", "exclamationmark.triangle.fill", "exclamationmark.triangle",
        "xmark.octagon.fill", "circle.slash", "ellipsis.circle",
    };
    for (const char* s : symbols) {
        EXPECT_TRUE(icons::known(QString::fromLatin1(s))) << s;
        // More than 20 covered pixels shows that the symbol draws real shapes.
        EXPECT_GT(inkOf(QString::fromLatin1(s)), 20) << s;
    }
    EXPECT_FALSE(icons::known(QStringLiteral("no.such.symbol")));
    // An unknown symbol draws nothing at all.
    EXPECT_EQ(inkOf(QStringLiteral("no.such.symbol")), 0);
    // The composites cut the bars: the slashed waveform is not the plain one with a line on top.
    EXPECT_NE(inkOf(QStringLiteral("waveform.slash")), inkOf(QStringLiteral("waveform")));
}

using testing::PortalThread;

TEST_F(DesignTest, SystemThemeAndReducedMotionFollowThePortalLive) {
    PortalThread portal;
    portal.scheme = 1;  // dark
    portal.animations = false;
    portal.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(portal.ready); }, 5000));

    // A named connection, so it can be disconnected by name at the end.
    auto client = QDBusConnection::connectToBus(testing::sessionBusAddress(), QStringLiteral("client"));
    {
        // desktop lives in an inner scope so that it is destroyed before the connection is
        // disconnected.
        DesktopAppearance desktop(client);
        EXPECT_EQ(desktop.colourScheme(), Scheme::dark);
        EXPECT_FALSE(desktop.animationsEnabled());

        auto& theme = Theme::instance();
        theme.follow(&desktop);
        // With the system theme chosen, the app's scheme comes from the desktop.
        theme.setAppTheme(AppTheme::system);
        EXPECT_EQ(theme.scheme(), Scheme::dark);
        // With animations off, every duration becomes 0.
        EXPECT_EQ(theme.duration(150), 0);
        // The application palette is switched along with the scheme.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::of(Scheme::dark)[Colour::surface]);

        // A chosen theme wins over the desktop's; the tray still follows the desktop.
        theme.setAppTheme(AppTheme::light);
        EXPECT_EQ(theme.scheme(), Scheme::light);
        EXPECT_EQ(theme.desktopScheme(), Scheme::dark);
        theme.setAppTheme(AppTheme::system);

        // The spy is created before the portal changes, so that the changes it records come from
        // them.
        QSignalSpy changed(&theme, &Theme::changed);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QStringLiteral("uint32:2"));
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), QStringLiteral("boolean:true"));
        // Changes arrive as bus signals that are handled in the event loop, so the test waits
        // instead of checking at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return theme.scheme() == Scheme::light; }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !theme.reducedMotion(); }, 5000));
        EXPECT_GE(changed.count(), 1);
        // With animations enabled and no factor set, a duration is returned unchanged.
        EXPECT_EQ(theme.duration(150), 150);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::of(Scheme::light)[Colour::surface]);

        // KDE's factor scales durations, and 0 turns them off.
        portal.change(QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), QStringLiteral("double:0.5"));
        // A factor of 0.5 gives 150 × 0.5 = 75.
        EXPECT_TRUE(QTest::qWaitFor([&] { return theme.duration(150) == 75; }, 5000));
        portal.change(QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), QStringLiteral("double:0"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return theme.reducedMotion(); }, 5000));
        // The Theme stops following before desktop goes out of scope.
        theme.follow(nullptr);
    }
    // The connection is closed first, and then the portal thread is stopped and joined.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    portal.quit();
    portal.wait();
}

TEST_F(DesignTest, WithoutAPortalNothingIsKnownAndAnimationsRun) {
    auto client = QDBusConnection::connectToBus(testing::sessionBusAddress(), QStringLiteral("lonely"));
    DesktopAppearance desktop(client);
    // With no portal answering, colourScheme holds no value, and animations are reported as on.
    EXPECT_FALSE(desktop.colourScheme());
    EXPECT_TRUE(desktop.animationsEnabled());
}

}  // namespace
}  // namespace tessavane::ui

