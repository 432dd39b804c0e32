#include "app/tessavane_main.h"

#include <cstdio>

#include "app/interface_mode.h"
#include "core/cli/headless.h"
#include "core/runtime/bridge_runtime.h"
#include "text/l.h"

namespace tessavane::TessavaneMain {

int main(int argc, const char* const* argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto console = Console::standard();
    const auto arguments = Arguments::parse(argc, argv);

    // The language comes from the file, so an unreadable file stops even help.
    auto forLanguage = CLI::resolveConfig(arguments, console);
    if (!forLanguage) return 1;
    L::select(app_language::fromSetting(forLanguage->config.language));

    if (auto status = CLI::runEarlySubcommand(arguments, subcommandTable(), console)) return *status;

    auto resolved = CLI::resolveConfig(arguments, console);
    if (!resolved) return 1;
    if (auto status = CLI::runInitIfRequested(arguments, resolved->config, resolved->path, console)) return *status;

    auto runtime = BridgeRuntime::create(resolved->config, resolved->path);
#ifdef TESSAVANE_INTERFACE_MODE
    // Over a remote shell, with no graphical session, it streams headless without being asked.
    if (!arguments.has("--headless") && InterfaceMode::graphicalSession())
        return InterfaceMode::run(runtime, arguments, argc, argv, console);
#endif
    return CLI::runHeadless(runtime, arguments.has("--quiet"), console);
}

}  // namespace tessavane::TessavaneMain
