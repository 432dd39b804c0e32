/*
 * Drives the whole interface through InterfaceFixture: it opens the popover, settings panes and
 * the pairing window, clicks and types into their widgets, and then checks the model's
 * configuration, the file saved on disk and what the windows show. Widgets are found by object
 * name through named, by accessible name through switchFor and checkMark, or by their visible
 * text. A change reaches the model at once but is written to disk only after a pause, so disk
 * checks poll with waitFor. Some tests pair with a peer, plug in a controller or start another
 * process, and wait on them with long timeouts.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "shell/check/link_check.h"
#include "support/live_process.h"
#include "text/l.h"
#include "ui/components/buttons.h"
#include "ui/components/dualsense_view.h"
#include "ui/components/panels.h"
#include "ui/components/switch_button.h"
#include "ui/components/symbol_view.h"
#include "ui/design/theme.h"
#include "ui/interface/interface.h"
#include "ui/pairing/pairing_window.h"
#include "ui/popover/feature_section.h"
#include "ui/popover/popover_window.h"
#include "ui/settings/settings_window.h"
#include "ui/support/interface_fixture.h"

namespace tessavane::ui {
namespace {

using namespace std::chrono_literals;
using testing::InterfaceFixture;

class InterfaceTest : public InterfaceFixture {
protected:
    // Opens the settings, selects a pane, and waits until the pane with that object name is
    // current before returning the window.
    SettingsWindow& settingsOn(const std::string& pane) {
        interface->openSettings();
        interface->settings()->select(pane);
        EXPECT_TRUE(waitFor([&] { return interface->settings()->currentPane()->objectName() == QString::fromStdString(pane); }));
        return *interface->settings();
    }
    template <class T>
    T* named(QWidget* in, const char* name) {
        // A missing child gives null and a failure that names it; EXPECT is used because the
        // function returns a value.
        auto* w = in->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

// The switch of the feature whose accessible name is the feature's title, in a window.
Switch* switchFor(QWidget* window, const std::string& title) {
    // Only a visible switch counts, because a window may also hold hidden ones with the same name;
    // the first match is returned, and null if there is none.
    for (auto* s : window->findChildren<Switch*>())
        if (s->accessibleName() == QString::fromStdString(title) && s->isVisible()) return s;
    return nullptr;
}

TEST_F(InterfaceTest, SwitchingAFeatureWritesTheConfigurationOnceEditsPause) {
    auto& ui = start();
    ui.showPopover();
    ASSERT_TRUE(waitFor([&] { return ui.popover()->isVisible(); }));
    EXPECT_TRUE(model->popoverOpen());
    const std::string clipboardTitle = model->feature("clipboard")->title();
    const std::string filesTitle = model->feature("files")->title();

    // In the popover.
    Switch* clip = switchFor(ui.popover(), clipboardTitle);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->isChecked());
    // The click changes the model at once.
    clip->click();
    EXPECT_FALSE(model->feature("clipboard")->isEnabled());
    // Saved after the pause, not at once.
    EXPECT_NE(configOnDisk().find("\"clipboard\": true"), std::string::npos);
    // The 5 s wait covers the pause before the configuration is saved.
    EXPECT_TRUE(waitFor([&] { return configOnDisk().find("\"clipboard\": false") != std::string::npos; }, 5s)) << configOnDisk();

    // In the general pane.
    auto& settings = settingsOn("general");
    EXPECT_FALSE(ui.popover()->isVisible()) << "opening a window closes the popover";
    EXPECT_FALSE(model->popoverOpen());
    Switch* files = switchFor(settings.currentPane(), filesTitle);
    ASSERT_NE(files, nullptr);
    files->click();
    EXPECT_NE(configOnDisk().find("\"files\": true"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return configOnDisk().find("\"files\": false") != std::string::npos; }, 5s)) << configOnDisk();
    // The popover's switch follows the model.
    ui.showPopover();
    // Reopening the popover shows that its clipboard switch took the value from the model.
    EXPECT_FALSE(switchFor(ui.popover(), clipboardTitle)->isChecked());
}

TEST_F(InterfaceTest, EditingTheAddressShowsTheRestartBannerAndRestartClearsIt) {
    start();
    auto& settings = settingsOn("link");
    auto* address = named<QLineEdit>(settings.currentPane(), "address");
    // The banner is found by its text in the current language; it returns null when the pane has
    // none.
    auto banner = [&]() -> InlineAlert* {
        for (auto* a : settings.currentPane()->findChildren<InlineAlert*>())
            if (a->text() == QString::fromStdString(L::t("restart.notice"))) return a;
        return nullptr;
    };
    ASSERT_NE(banner(), nullptr);
    EXPECT_FALSE(banner()->isVisible());
    // Focusing the field and selecting all its text makes the typing replace the whole address.
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("127.0.0.1:") + QString::number(receiverPort));
    EXPECT_EQ(model->config().target, "127.0.0.1:" + std::to_string(receiverPort));
    ASSERT_TRUE(waitFor([&] { return banner()->isVisible(); })) << "a new address needs a restart";
    // The banner's button restarts the pipeline; the banner must then hide and the restart flag
    // must clear.
    banner()->actionButton()->click();
    EXPECT_TRUE(waitFor([&] { return !model->needsRestart() && !banner()->isVisible(); }, 10s));
    // The restarted pipeline talks to the peer.
    EXPECT_TRUE(waitFor([&] { return model->runtime()->running(); }, 10s));
}

TEST_F(InterfaceTest, KeyFieldRevealsCopiesForAnotherProgramAndGenerates) {
    start();
    auto& settings = settingsOn("link");
    auto* pane = settings.currentPane();
    auto* key = named<QLineEdit>(pane, "key");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    named<QPushButton>(pane, "reveal")->click();
    EXPECT_TRUE(model->revealPSK());
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    // When revealed, the field shows the fixture's key in full.
    EXPECT_EQ(key->text().toStdString(), this->key);

    named<QPushButton>(pane, "copy")->click();
    // Lets the copy take ownership of the clipboard before the reader starts.
    QApplication::processEvents();
    // Another process reads the clipboard while this one owns it: the event loop keeps answering.
    testing::LiveProcess reader(CLIPBOARD_READER, {}, {{"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()}, {"QT_QPA_PLATFORM", "xcb"}});
    // Each read attempt waits 50 ms, and the attempts continue for up to 10 s.
    EXPECT_TRUE(waitFor([&] { return reader.waitForText(this->key, 50ms); }, 10s)) << reader.out() << reader.err();

    const QString before = named<QLabel>(pane, "fingerprint")->text();
    named<QPushButton>(pane, "generate")->click();
    EXPECT_NE(model->config().psk, this->key);
    EXPECT_EQ(model->config().psk.size(), 44u);
    EXPECT_EQ(key->text().toStdString(), model->config().psk);
    // A new key must change the fingerprint shown beside the field.
    EXPECT_NE(named<QLabel>(pane, "fingerprint")->text(), before);
    EXPECT_TRUE(waitFor([&] { return configOnDisk().find(model->config().psk) != std::string::npos; }, 5s));
}

TEST_F(InterfaceTest, BitrateLossAndSendRatePickersWriteTheirValues) {
    start();
    auto& settings = settingsOn("link");
    auto* pane = settings.currentPane();
    // The bitrate, loss and send-rate controls are found after the advanced section is opened, and
    // the bitrate picker must be visible.
    named<QPushButton>(pane, "advanced")->click();
    auto* bitrate = named<QComboBox>(pane, "bitrate");
    auto* loss = named<QSpinBox>(pane, "loss");
    auto* rate = named<QComboBox>(pane, "sendRate");
    ASSERT_TRUE(bitrate->isVisible());
    EXPECT_EQ(bitrate->count(), 5);
    bitrate->setCurrentIndex(bitrate->findData(48000));
    // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so the
    // test emits it to run the picker's handler.
    Q_EMIT bitrate->activated(bitrate->currentIndex());
    loss->setFocus();
    QTest::keyClick(loss, Qt::Key_Up);  // 10 → 15
    // The send-rate data is stored as qlonglong, so findData must be given that type to match.
    rate->setCurrentIndex(rate->findData(qlonglong(5120)));
    Q_EMIT rate->activated(rate->currentIndex());
    EXPECT_EQ(model->config().bitrate, 48000);
    EXPECT_EQ(model->config().expectedLossPercent, 15);
    EXPECT_EQ(model->config().sendRate, 5120);
    EXPECT_EQ(rate->currentText().toStdString(), L::t("unit.mbs", "5"));
    EXPECT_TRUE(waitFor([&] {
        const auto disk = configOnDisk();
        return disk.find("\"bitrate\": 48000") != std::string::npos && disk.find("\"expectedLossPercent\": 15") != std::string::npos &&
               disk.find("\"sendRate\": 5120") != std::string::npos;
    }, 5s)) << configOnDisk();
    // Back to no limit.
    rate->setCurrentIndex(0);
    Q_EMIT rate->activated(0);
    // Index 0 means no limit, so sendRate ends up with no value.
    EXPECT_FALSE(model->config().sendRate.has_value());
}

TEST_F(InterfaceTest, LanguagePickerSwitchesEveryVisibleTextToRussianAtOnce) {
    auto& ui = start();
    ui.showPopover();
    auto& settings = settingsOn("general");
    ui.showPopover();
    // The second combo box in the general pane is taken as the language picker; the test depends
    // on that order.
    auto* language = settings.currentPane()->findChildren<QComboBox*>().value(1);
    ASSERT_NE(language, nullptr);
    const int ru = language->findData(QStringLiteral("ru"));
    ASSERT_GE(ru, 0);
    language->setCurrentIndex(ru);
    Q_EMIT language->activated(ru);
    ASSERT_EQ(L::code(), "ru");
    EXPECT_EQ(settings.windowTitle().toStdString(), L::t("settings.title"));
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Настройки Tessavane"));
    // Every text shown in the settings and the popover is now from the Russian table.
    auto english = [](QWidget* window) {
        QStringList found;
        for (auto* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QRegularExpression(QStringLiteral("\\b(the|and|Settings|General|Startup)\\b"))))
                found << label->text();
        for (auto* button : window->findChildren<QAbstractButton*>())
            if (button->isVisible() && button->text().contains(QRegularExpression(QStringLiteral("^(Settings|Quit|General|Connection)"))))
                found << button->text();
        return found;
    };
    EXPECT_TRUE(english(&settings).isEmpty()) << english(&settings).join(" | ").toStdString();
    ASSERT_NE(ui.popover(), nullptr);
    // The popover is shown again so that its texts are visible when they are checked.
    ui.showPopover();
    EXPECT_TRUE(english(ui.popover()).isEmpty()) << english(ui.popover()).join(" | ").toStdString();
    EXPECT_EQ(ui.popover()->settingsButton()->text(), QStringLiteral("Настройки…"));
    EXPECT_TRUE(waitFor([&] { return configOnDisk().find("\"language\": \"ru\"") != std::string::npos; }, 5s));
}

TEST_F(InterfaceTest, PairingWithTheCodeChecksTheLinkAndEndsWithThePeersName) {
    // Clears the fixture's pairing so that the window starts with nothing paired.
    config.target.clear();
    config.paired = false;
    config.peerName.reset();
    config.psk.clear();
    auto& ui = start();
    ui.openPairing();
    auto* window = ui.pairing();
    window->setStep(PairingWindow::Step::code);
    // The fields keep their designed heights (the style sheet's least height once overrode them).
    EXPECT_EQ(window->addressField()->height(), 32);
    EXPECT_EQ(window->codeField()->height(), 56);
    // Spaces around the address are trimmed; the target becomes this host with the receiver's
    // port.
    QTest::keyClicks(window->addressField(), QStringLiteral(" 127.0.0.1 "));
    // Typed in lower case with spaces: shown in groups as it is typed.
    QTest::keyClicks(window->codeField(), QStringLiteral("k7qm x4t"));
    // Lower case becomes upper case, the space is dropped, and a dash follows every four
    // characters.
    EXPECT_EQ(window->codeField()->text(), QStringLiteral("K7QM-X4T"));
    // Seven characters are too few to pair.
    EXPECT_FALSE(window->pairButton()->isEnabled());
    QTest::keyClicks(window->codeField(), QStringLiteral("r9hwd"));
    // Twelve characters fill three groups, and only then is Pair enabled.
    EXPECT_EQ(window->codeField()->text(), QStringLiteral("K7QM-X4TR-9HWD"));
    ASSERT_TRUE(window->pairButton()->isEnabled());
    window->pairButton()->click();
    EXPECT_TRUE(window->busy());
    // Key derivation takes a moment on a loaded machine.
    ASSERT_TRUE(waitFor([&] { return window->step() == PairingWindow::Step::check; }, 60s)) << window->failureText().toStdString();
    // After pairing, the configuration holds the fixture's key, the peer's name and the address
    // with the receiver's port.
    EXPECT_EQ(model->config().psk, key);
    EXPECT_EQ(model->config().peerName, std::string(testing::peerName));
    EXPECT_EQ(model->config().target, "127.0.0.1:" + std::to_string(receiverPort));
    // The link check runs after pairing and must end with the ok verdict.
    ASSERT_TRUE(waitFor([&] { return model->linkCheck().finished(); }, 30s));
    EXPECT_EQ(model->linkCheck().verdict(), L::t("check.verdict.ok"));
    window->findChild<QPushButton*>(QStringLiteral("next"))->click();
    EXPECT_EQ(window->step(), PairingWindow::Step::done);
    EXPECT_EQ(window->doneText().toStdString(), L::t("pair.done.peer", testing::peerName));
}

// A pairing link from outside opens the pairing window on a step that shows where
// it leads; Cancel keeps everything, and only the confirming button pairs.
TEST_F(InterfaceTest, APairingLinkShowsWhereItLeadsAndPairsOnlyWhenConfirmed) {
    auto& ui = start();
    const auto before = model->config();
    const auto saved = configOnDisk();
    const auto newKey = crypto::base64Encode(crypto::randomBytes(32));
    std::string urlKey;
    // Converts the key to the URL-safe base64 alphabet: '+' becomes '-', '/' becomes '_', and '='
    // padding is dropped.
    for (char c : newKey) urlKey += c == '+' ? std::string("-") : c == '/' ? std::string("_") : c == '=' ? std::string() : std::string(1, c);
    // The link carries the host, port, key and the peer's name percent-encoded.
    const auto link = "tessavane://pair?h=127.0.0.2&p=47710&k=" + urlKey + "&n=Den%20PC";

    // The cancelled pass runs first, so the confirmed pass starts from unchanged settings.
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        model->open(link);
        ASSERT_TRUE(waitFor([&] { return ui.pairing() && ui.pairing()->isVisible(); }));
        auto* window = ui.pairing();
        EXPECT_EQ(window->step(), PairingWindow::Step::confirm);
        const QStringList shown = window->confirmShown();
        // Five lines are shown: the name, the host, the port, the key's fingerprint and a note of
        // what pairing would replace.
        ASSERT_EQ(shown.size(), 5);
        EXPECT_EQ(shown[0], QStringLiteral("Den PC"));
        EXPECT_EQ(shown[1], QStringLiteral("127.0.0.2"));
        EXPECT_EQ(shown[2], QStringLiteral("47710"));
        EXPECT_EQ(shown[3].toStdString(), Pairing::fingerprint(newKey).value());
        EXPECT_EQ(shown[4].toStdString(), L::t("pair.confirm.replaces", testing::peerName)) << "it says what it replaces";
        ASSERT_TRUE(window->confirmButton()->isEnabled());
        // Letting events run shows that nothing is applied or saved before confirmation.
        QApplication::processEvents();
        EXPECT_EQ(model->config().psk, before.psk);
        EXPECT_EQ(model->config().target, before.target);
        EXPECT_EQ(configOnDisk(), saved);
        if (!confirm) {
            window->findChild<QPushButton*>(QStringLiteral("refuse"))->click();
            ASSERT_TRUE(waitFor([&] { return !ui.pairing(); })) << "Cancel closes the window";
            EXPECT_FALSE(model->pairing().pending());
            EXPECT_EQ(model->config().psk, before.psk);
            EXPECT_EQ(model->config().peerName, before.peerName);
            EXPECT_EQ(configOnDisk(), saved);
            // After a cancel, the same link is opened again for the confirmed pass.
            continue;
        }
        window->confirmButton()->click();
        EXPECT_EQ(window->step(), PairingWindow::Step::check);
        // Confirming applies the link's key, address and name and writes them to disk.
        EXPECT_EQ(model->config().psk, newKey);
        EXPECT_EQ(model->config().target, "127.0.0.2:47710");
        EXPECT_EQ(model->config().peerName, "Den PC");
        EXPECT_NE(configOnDisk().find(newKey), std::string::npos);
    }
}

TEST_F(InterfaceTest, AWrongCodeShowsTheRefusedText) {
    auto& ui = start();
    ui.openPairing();
    auto* window = ui.pairing();
    window->setStep(PairingWindow::Step::code);
    QTest::keyClicks(window->addressField(), QStringLiteral("127.0.0.1"));
    QTest::keyClicks(window->codeField(), QStringLiteral("ABCD-EFGH-JKLM"));
    window->pairButton()->click();
    // The button shows a spinner while pairing runs.
    EXPECT_TRUE(isButtonBusy(window->pairButton())) << "a spinner while it pairs";
    ASSERT_TRUE(waitFor([&] { return !window->busy(); }, 60s));
    EXPECT_FALSE(isButtonBusy(window->pairButton()));
    EXPECT_EQ(window->step(), PairingWindow::Step::code);
    // A refused code returns to the code step with the refusal's own description.
    EXPECT_EQ(window->failureText().toStdString(), PairingError::refused().description());
    EXPECT_EQ(model->config().psk, key) << "nothing changes without a valid pairing";
}

// The mark beside a check row whose text is `title`, when the window shows one.
std::optional<QString> checkMark(QWidget* window, const std::string& title) {
    // Returns the symbol of the first visible row with that accessible name that holds a
    // SymbolView, and nullopt when no such row is shown.
    for (auto* row : window->findChildren<CheckRow*>())
        if (row->isVisible() && row->accessibleName() == QString::fromStdString(title))
            if (auto* mark = row->findChild<SymbolView*>()) return mark->symbol();
    return std::nullopt;
}

TEST_F(InterfaceTest, ControllerCardShowsTheRumbleAndLightBarThePCSends) {
    // The controller is plugged in before start.
    plugController();
    start();
    holdButtons();
    auto& settings = settingsOn("devices");
    // The PC's report, written to the controller as the PC sent it.
    const Bytes greeting = testing::pcGreeting().encoded();
    ASSERT_TRUE(waitFor([&] {
        const auto writes = controller->writes();
        return std::find(writes.begin(), writes.end(), greeting) != writes.end();
    }, 20s)) << "the PC's output report never reached the controller";

    // The card says rumble and lights arrive, with an ok mark.
    ASSERT_TRUE(waitFor([&] { return checkMark(settings.currentPane(), L::t("dev.check.rumble")).has_value(); }, 10s));
    // The rumble row shows the ok mark, and the row that says no rumble is not shown.
    EXPECT_EQ(checkMark(settings.currentPane(), L::t("dev.check.rumble")), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(checkMark(settings.currentPane(), L::t("dev.check.rumble.no")).has_value());

    // The drawing's light bar is painted in the PC's colour.
    const auto sent = *testing::pcGreeting().lightbar;
    const QColor colour(sent.red, sent.green, sent.blue);
    auto* drawing = settings.currentPane()->findChild<DualSenseView*>();
    ASSERT_NE(drawing, nullptr);
    auto litPixels = [&] {
        const QImage picture = drawing->grab().toImage();
        int lit = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // A pixel counts as the light bar's colour when its channel differences sum to
                // less than 12.
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 12)
                    ++lit;
            }
        return lit;
    };
    // Two strips of 3 × 40 at the drawing's scale, once the card has been laid out.
    EXPECT_TRUE(waitFor([&] { return drawing->isVisible() && litPixels() >= 60; })) << litPixels() << " pixels in the PC's colour";
}

TEST_F(InterfaceTest, AControllerOnBluetoothIsShownAsSuchWithTheCableHDHapticsNeed) {
    controller = FakeHIDDevice::bluetoothDualSense(1, 0x01100000, "a0:b1:c2:d3:e4:f5");
    hid->add(controller);
    // Gamepad forwarding is turned on with the controller chosen, before start.
    config.gamepad = true;
    config.forwardedDevices = std::vector<std::string>{"054C:0CE6"};  // as --gamepad chooses
    start();
    auto& settings = settingsOn("devices");
    ASSERT_TRUE(waitFor([&] { return checkMark(settings.currentPane(), L::t("dev.check.bluetooth")).has_value(); },
                        20s));
    EXPECT_EQ(checkMark(settings.currentPane(), L::t("dev.check.bluetooth")), QStringLiteral("checkmark.circle.fill"));
    // The Bluetooth row shows the ok mark, and the USB row is not shown.
    EXPECT_FALSE(checkMark(settings.currentPane(), L::t("dev.check.usb")).has_value());
    bool captioned = false;
    for (auto* label : settings.currentPane()->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(QStringLiteral(" · Bluetooth · "))) captioned = true;
    EXPECT_TRUE(captioned) << "the card's caption names the way it is connected";
}

TEST_F(InterfaceTest, AThemeChangeReachesTheTextsOfAPairingStepNotYetShown) {
    auto& ui = start();
    ui.openPairing();
    ui.pairing()->setStep(PairingWindow::Step::code);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.pairing()));
    // Another language rebuilds the window's steps while the dark theme is on; then back to light.
    model->setLanguage("ru");
    model->setTheme("dark");
    QApplication::processEvents();
    model->setLanguage("en");
    model->setTheme("light");
    QApplication::processEvents();
    // The check step is shown only now, after both changes.
    ui.pairing()->setStep(PairingWindow::Step::check);
    QApplication::processEvents();
    QLabel* heading = nullptr;
    for (auto* label : ui.pairing()->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == QString::fromStdString(L::t("pair.check.title"))) heading = label;
    ASSERT_NE(heading, nullptr);
    // The heading's ink is the light theme's dark text, not the dark theme's near-white.
    const QImage picture = heading->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) darkest = std::min(darkest, qGray(picture.pixel(x, y)));
    EXPECT_LT(darkest, 100) << "the heading is drawn in the old theme's colour";
    // The heading's palette also carries the current theme's primary text colour.
    EXPECT_EQ(heading->palette().color(QPalette::WindowText).name(), Theme::instance()[Colour::textPrimary].name());
}

}  // namespace
}  // namespace tessavane::ui
