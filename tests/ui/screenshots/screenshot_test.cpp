#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "shell/check/link_check.h"
#include "core/runtime/bridge_runtime.h"
#include "features/devices/feature/devices_feature.h"
#include "text/l.h"
#include "ui/components/dualsense_view.h"
#include "ui/components/level_meter.h"
#include "ui/components/row_button.h"
#include "ui/design/metrics.h"
#include "ui/interface/interface.h"
#include "ui/pairing/pairing_window.h"
#include "ui/popover/popover_window.h"
#include "ui/settings/settings_window.h"
#include "ui/support/interface_fixture.h"
#include "ui/support/layout_check.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;

// The leftmost and rightmost edges, in the window, of the visible widgets inside `area` that `counts`.
std::optional<std::pair<int, int>> edges(QWidget* window, QWidget* area, const std::function<bool(QWidget*)>& counts) {
    std::optional<std::pair<int, int>> found;
    for (auto* w : area->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !counts(w)) continue;
        const int left = w->mapTo(window, QPoint(0, 0)).x(), right = left + w->width();
        found = found ? std::pair(std::min(found->first, left), std::max(found->second, right)) : std::pair(left, right);
    }
    return found;
}

// A pairing step whose footer buttons do not line up with its content: those
// on the left start where the content starts, those on the right end where it ends.
QString footerOutOfLine(PairingWindow* pairing) {
    auto* page = pairing->findChild<QStackedWidget*>()->currentWidget();
    auto* content = page->findChild<QWidget*>(QStringLiteral("content"));
    auto* footer = page->findChild<QWidget*>(QStringLiteral("footer"));
    if (!content || !footer) return QStringLiteral("no content or footer on this step");
    const auto above = edges(pairing, content, [](QWidget*) { return true; });
    if (!above) return QStringLiteral("an empty content");
    const int middle = footer->mapTo(pairing, QPoint(footer->width() / 2, 0)).x();
    auto onSide = [&](bool left) {
        return [&, left](QWidget* w) {
            return qobject_cast<QPushButton*>(w) && (w->mapTo(pairing, w->rect().center()).x() < middle) == left;
        };
    };
    QStringList faults;
    if (const auto left = edges(pairing, footer, onSide(true)); left && std::abs(left->first - above->first) > 1)
        faults << QStringLiteral("the footer's left buttons start at %1, the content at %2").arg(left->first).arg(above->first);
    if (const auto right = edges(pairing, footer, onSide(false)); right && std::abs(right->second - above->second) > 1)
        faults << QStringLiteral("the footer's right buttons end at %1, the content at %2").arg(right->second).arg(above->second);
    return faults.join(QStringLiteral("; "));
}

// Every window in light and dark, English and Russian, at device pixel
// ratios 1 and 2, saved under the build tree; no label may be cut and no
// widget may reach outside its window.
class Screenshots : public testing::InterfaceFixture {
protected:
    void TearDown() override {
        if (normalFont_) QApplication::setFont(*normalFont_);
        InterfaceFixture::TearDown();
    }
    // A person who reads at a larger size: the application's font ×1.4 until the test ends.
    void useLargeFont() {
        normalFont_ = QApplication::font();
        QFont large = *normalFont_;
        large.setPointSizeF(large.pointSizeF() * 1.4);
        QApplication::setFont(large);
    }
    std::optional<QFont> normalFont_;

    // Renders the window in every look and checks each one's layout; `ready`
    // says when what the window shows has caught up (live figures, say).
    void shoot(const std::function<QWidget*()>& window, const QString& name,
               const std::function<bool(QWidget*)>& ready = {}) {
        for (const char* language : {"en", "ru"}) {
            for (const char* theme : {"light", "dark"}) {
                model->setLanguage(language);
                model->setTheme(theme);
                QWidget* w = window();
                ASSERT_NE(w, nullptr);
                w->show();
                QApplication::processEvents();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                QApplication::processEvents();
                if (ready) {
                    ASSERT_TRUE(waitFor([&] { return ready(w); })) << name.toStdString() << " never caught up";
                    QApplication::processEvents();  // the layouts its last change asked for
                }
                // A new language or theme changes words and heights, and live figures can reflow
                // tiles for a few turns of the loop: the picture waits until all of it stays put.
                QString laidOut;
                ASSERT_TRUE(waitFor([&] {
                    QApplication::processEvents();
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    const QString now = testing::layoutSignature(w);
                    const bool still = now == laidOut && testing::motionSettled(w);
                    laidOut = now;
                    return still;
                })) << name.toStdString() << " kept moving";
                const QString look = QStringLiteral("%1-%2-%3").arg(name, QLatin1String(theme), QLatin1String(language));
                EXPECT_TRUE(testing::layoutProblems(w).isEmpty())
                    << look.toStdString() << ":\n  " << testing::layoutProblems(w).join(QStringLiteral("\n  ")).toStdString();
                if (auto* pairing = qobject_cast<PairingWindow*>(w)) {
                    EXPECT_EQ(footerOutOfLine(pairing).toStdString(), "") << look.toStdString();
                }
                for (double dpr : {1.0, 2.0}) {
                    const QImage shot = testing::saveShot(w, look + (dpr > 1 ? QStringLiteral("@2x") : QString()), dpr);
                    EXPECT_EQ(shot.width(), int(w->width() * dpr));
                }
                // A settings pane whole, past the part the window shows, to be looked at.
                if (auto* settings = qobject_cast<SettingsWindow*>(w))
                    testing::saveShot(settings->currentPane(), look + QStringLiteral("-whole"), 1.0);
            }
        }
        model->setLanguage("en");
        model->setTheme("light");
    }

    // A DualSense forwarded to the PC and held by a player, as the devices card and pane show it.
    void startWithController() {
        plugController();
        start();
        holdButtons();
        auto* devices = dynamic_cast<DevicesFeature*>(model->feature("devices"));
        ASSERT_NE(devices, nullptr);
        ASSERT_TRUE(waitFor([&] {
            const auto& bridge = devices->bridge();
            return devices->status().tone == Tone::ok && bridge && bridge->devices.size() == 1 &&
                   bridge->devices[0].attachAcknowledged && bridge->devices[0].reportsForwarded > 0 &&
                   bridge->devices[0].outputsApplied > 0;
        }, 20s)) << devices->status().headline << " / " << devices->status().detail;
    }

    // The devices pane draws the controller as the player holds it, its light bar in the PC's colour.
    static bool drawsThePlayersHands(QWidget* settings) {
        auto* drawing = static_cast<SettingsWindow*>(settings)->currentPane()->findChild<DualSenseView*>();
        return drawing && drawing->isVisible() && drawing->caption().contains(QStringLiteral("✕ R1 R2")) &&
               drawing->lightbar().has_value();
    }

    // Every settings pane, shot in every look, under `prefix`.
    void shootEverySettingsPane(const QString& prefix, const std::function<void(const char*)>& after = {}) {
        auto& ui = *interface;
        for (const char* pane : {"general", "microphone", "devices", "clipboard", "files", "link", "diagnostics"}) {
            shoot([&] {
                model->setSelectedPane(pane);  // before opening: a new window shows it first
                ui.openSettings();
                return static_cast<QWidget*>(ui.settings());
            }, prefix + QLatin1String(pane),
                  std::string_view(pane) == "devices" && controller ? std::function<bool(QWidget*)>(drawsThePlayersHands) : nullptr);
            if (after) after(pane);
        }
    }

    void shootPopover(const QString& status, const std::function<bool(QWidget*)>& ready = {}) {
        shoot([this] {
            interface->showPopover();
            return static_cast<QWidget*>(interface->popover());
        }, QStringLiteral("popover-") + status, ready);
    }

};

TEST_F(Screenshots, PopoverLive) {
    startWithController();
    speak();
    ASSERT_TRUE(waitFor([&] { return model->summary().tone == Tone::ok; }, 20s)) << model->summary().headline;
    shootPopover(QStringLiteral("live"), [](QWidget* popover) {
        auto* meter = popover->findChild<LevelMeter*>();
        return meter && meter->shownLevel() > 0.3;
    });
}

TEST_F(Screenshots, PopoverLiveAtALargeFont) {
    // The panel keeps its width; its texts wrap or move under their titles and nothing is cut.
    useLargeFont();
    startWithController();
    speak();
    ASSERT_TRUE(waitFor([&] { return model->summary().tone == Tone::ok; }, 20s)) << model->summary().headline;
    shootPopover(QStringLiteral("large-live"));
}

TEST_F(Screenshots, PopoverWaiting) {
    // A socket that takes the datagrams and never answers, as a PC whose receiver hangs.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &length);
    config.target = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    start();
    ASSERT_TRUE(waitFor([&] { return model->feature("microphone")->status().state == FeatureState::waiting; }, 20s))
        << model->summary().headline;
    shootPopover(QStringLiteral("waiting"));
    ::close(silent);
}

TEST_F(Screenshots, PopoverError) {
    config.psk = "not a key";
    start();
    ASSERT_TRUE(waitFor([&] { return model->summary().tone == Tone::bad || model->summary().tone == Tone::warn; }, 20s))
        << model->summary().headline;
    shootPopover(QStringLiteral("error"));
}

TEST_F(Screenshots, EverySettingsPane) {
    startWithController();
    speak();
    auto& ui = *interface;
    shootEverySettingsPane(QStringLiteral("settings-"));
    // At the desktop's usual size every pane fits the window's designed width in both languages.
    EXPECT_EQ(ui.settings()->width(), Metrics::settingsWidth) << "a pane widened the window";
    // Once no view shows the controller, its live state is no longer kept.
    ui.settings()->select("devices");
    ASSERT_TRUE(waitFor([&] { return drawsThePlayersHands(ui.settings()); }));
    ui.settings()->close();
    ASSERT_TRUE(waitFor([&] {
        auto bridge = model->runtime() ? model->runtime()->devices() : nullptr;
        return bridge && !bridge->liveState(0);
    })) << "the bridge still keeps the live state for a view no longer shown";
}

TEST_F(Screenshots, EverySettingsPaneAtALargeFont) {
    // A person who reads at a larger size: tiles, rows and notes reflow, and
    // the window keeps its width, in both languages.
    useLargeFont();
    startWithController();
    shootEverySettingsPane(QStringLiteral("settings-large-"), [&](const char* pane) {
        EXPECT_EQ(interface->settings()->width(), Metrics::settingsWidth) << pane << " widened the window at a large font";
        // A window once widened stays so; the next pane starts in a new one.
        interface->settings()->close();
        ASSERT_TRUE(waitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return interface->settings() == nullptr;
        }));
    });
}

TEST_F(Screenshots, FeaturePanesWhileOff) {
    config.microphone = false;
    config.clipboard = false;
    config.files = false;
    auto& ui = start();
    for (const char* pane : {"microphone", "clipboard", "files"}) {
        shoot([&] {
            ui.openSettings();
            ui.settings()->select(pane);
            return static_cast<QWidget*>(ui.settings());
        }, QStringLiteral("settings-off-") + QLatin1String(pane));
    }
}

TEST_F(Screenshots, EveryPairingStep) {
    networkPCs = {{"GAMING-PC", "192.168.1.40"}, {"LIVINGROOM-PC", "192.168.1.57"}, {"STUDIO-PC", std::nullopt}};
    auto& ui = start();
    const char* names[] = {"choose", "code", "check", "done"};
    for (int step = 0; step < 4; ++step) {
        shoot([&] {
            ui.openPairing();
            if (step == 1 && ui.pairing()->codeField()->text().isEmpty()) {
                // Picked from the list, as a player would: the code step then says where it was found.
                ui.pairing()->setStep(PairingWindow::Step::choose);
                const auto rows = ui.pairing()->findChildren<RowButton*>();
                EXPECT_EQ(rows.size(), 3) << "the PCs on the network are listed";
                if (!rows.isEmpty()) rows.front()->click();
                QTest::keyClicks(ui.pairing()->codeField(), QStringLiteral("K7QMX4TR9HWD"));
            }
            ui.pairing()->setStep(PairingWindow::Step(step));
            return static_cast<QWidget*>(ui.pairing());
        }, QStringLiteral("pairing-") + QLatin1String(names[step]));
        if (step == 1) {
            model->runLinkCheck();
            ASSERT_TRUE(waitFor([&] { return model->linkCheck().finished(); }, 30s));
        }
    }
    // A link from outside, asking to replace the pairing in force: the step that waits for the person.
    model->open("tessavane://pair?h=192.168.1.57&p=47702&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&n=LIVINGROOM-PC");
    shoot([&] {
        ui.openPairing();
        return static_cast<QWidget*>(ui.pairing());
    }, QStringLiteral("pairing-confirm"), [](QWidget* w) { return static_cast<PairingWindow*>(w)->step() == PairingWindow::Step::confirm; });
    EXPECT_TRUE(model->pairing().pending()) << "showing the question answered it";
}

}  // namespace
}  // namespace tessavane::ui
