#include "app/interface_mode.h"

#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/display_check.h"
#include "common/utf8.h"
#include "core/cli/signal_source.h"
#include "core/runtime/bridge_runtime.h"
#include "features/standard/standard_features.h"
#include "platform/linux/desktop_notice/desktop_notice.h"
#include "pairing/pairing.h"
#include "platform/linux/microphone_settings/microphone_settings.h"
#include "shell/autostart/launch_agent.h"
#include "shell/dbus/session_bus.h"
#include "shell/loop/qt/qt_main_loop.h"
#include "shell/model/app_model.h"
#include "ui/interface/interface.h"
#include "ui/pasteboard/system_clipboard.h"

namespace tessavane::InterfaceMode {

bool graphicalSession(const std::function<const char*(const char*)>& environment) {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = environment(name);
        if (value && *value) return true;
    }
    return false;
}

bool graphicalSession() {
    return graphicalSession([](const char* name) { return std::getenv(name); });
}

std::optional<std::string> handedLink(const Arguments& arguments) {
    for (const auto& word : {arguments.command, arguments.subcommand}) {
        if (!word || word->size() < 10) continue;
        std::string scheme = word->substr(0, 10);
        for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "tessavane:") return *word;
    }
    return std::nullopt;
}

namespace {

std::vector<std::unique_ptr<Feature>> standardFeatures(AppModel& model, std::shared_ptr<ClipboardSurface> pasteboard) {
    StandardFeatureOptions options;
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    options.routes.openPairing = [weak] {
        if (auto m = weak.lock()) m->open("pairing");
    };
    options.routes.openMicrophonePrivacy = openMicrophoneSettings;
    options.clipboard = std::move(pasteboard);
    options.announceSaved = announceSavedFile;
    return makeStandardFeatures(model, std::move(options));
}

// Why a link from the command line cannot be handed over, if it cannot. It is
// said here, where someone may read it: the instance that runs skips such a link.
std::optional<std::string> linkProblem(const std::string& link) {
    // The bus carries UTF-8 text only; libdbus aborts the process on anything else.
    if (!isValidUtf8(link)) return "the link is not UTF-8 text, so it was not opened";
    std::string start = link.substr(0, 16);
    for (auto& c : start) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (start == "tessavane://pair" && (link.size() == 16 || link[16] == '?')) {
        const auto result = Pairing::parse(std::string_view(link));
        if (const auto* error = std::get_if<PairingError>(&result))
            return "the pairing link cannot be used (" + error->description() + "), so it was not opened";
    }
    return std::nullopt;
}

// The bus name is freed when the old owner's connection closes, which the bus
// may learn a moment after the process has gone.
bool takeName(SessionBus& bus) {
    for (int i = 0; i < 40; ++i) {
        if (bus.requestName(SessionBus::name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int run(const std::shared_ptr<BridgeRuntime>& runtime, const Arguments& arguments, int argc, const char* const* argv,
        const Console& console) {
    const auto link = handedLink(arguments);
    if (link)
        if (auto problem = linkProblem(*link)) return console.fail(*problem);
    // Launching again is how a person asks to see the program: a running
    // instance is replaced only when asked to, or by the service manager's own
    // copy, which would otherwise be started again and again.
    const bool replace = arguments.has("--replace") || LaunchAgentEnvironment::current().underServiceManager;

    std::string why;
    auto bus = SessionBus::connect(&why);
    if (!bus) {
        console.out << "tessavane: no session bus (" << why << "), so no single instance and no links from the desktop"
                    << std::endl;
    } else {
        const auto owner = bus->ownerPid(SessionBus::name);
        // A link for the instance that runs: hand it over and leave.
        if (link && owner && bus->callOpen(*link)) return 0;
        if (!link && owner && !replace && bus->callOpen("popover")) {
            console.out << "tessavane: already running (pid " << *owner << "), shown there; --replace starts this one instead"
                        << std::endl;
            return 0;
        }
    }
    // Only once this process is sure to open a window may it end the one that has them.
    const auto display = chooseDisplay(systemDisplayProbe());
    if (display.problem) return console.fail(*display.problem);
    if (bus) {
        // An instance that does not answer is replaced all the same.
        if (auto ended = endOtherInstances(*bus))
            console.out << "tessavane: ended the instance with pid " << *ended << std::endl;
        if (!takeName(*bus)) console.out << "tessavane: another instance keeps the session bus name" << std::endl;
    }

    std::vector<char*> qtArgv;
    std::string program = argc > 0 ? argv[0] : "tessavane";
    qtArgv.push_back(program.data());
    std::string platformFlag = "-platform", platform = display.platform.value_or("");
    if (display.platform) {
        qtArgv.push_back(platformFlag.data());
        qtArgv.push_back(platform.data());
    }
    int qtArgc = int(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication application(qtArgc, qtArgv.data());
    QApplication::setQuitOnLastWindowClosed(false);

    auto loop = std::make_shared<QtMainLoop>();
    MainQueue::install(loop);
    auto pasteboard = makeSystemClipboard();

    AppModel::Options options;
    options.loop = loop;
    options.pasteboard = pasteboard;
    options.makeFeatures = [pasteboard](AppModel& model) { return standardFeatures(model, pasteboard); };
    auto model = AppModel::create(runtime, options);

    if (bus) {
        std::weak_ptr<AppModel> weak = model;
        bus->serveOpen([weak, loop](const std::string& what) {
            loop->post([weak, what] {
                if (auto m = weak.lock()) m->open(what);
            });
        });
    }
    // exit(), not quit(): Qt's quit asks every window to close first and gives up
    // when one declines, as the popover does while it fades out.
    auto quit = [] { QCoreApplication::exit(0); };
    auto onTerm = SignalSource::install(SIGTERM, quit);
    auto onInt = SignalSource::install(SIGINT, quit);

    bool personQuit = false;
    ui::Interface::Options windows;
    windows.quit = [&personQuit, quit] {
        personQuit = true;
        quit();
    };
    windows.log = [&console](const std::string& line) { console.out << line << std::endl; };
    auto interface = std::make_unique<ui::Interface>(*model, windows);

    console.out << "tessavane: interface up, pid " << ::getpid() << std::endl;
    model->onLaunch();
    interface->start();
    if (link) model->open(*link);

    application.exec();

    if (bus) bus.reset();  // no more Open calls into a model that is going
    interface.reset();     // the windows go before the model they show
    model->finish();
    if (personQuit) model->stayQuitForTheSession();
    onTerm.reset();
    onInt.reset();
    model.reset();
    MainQueue::install(nullptr);
    return 0;
}

}  // namespace tessavane::InterfaceMode
