#include "support/run_process.h"

#include "support/live_process.h"

namespace tessavane::testing {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout) {
    LiveProcess process(program, arguments, environment);
    ProcessResult result;
    result.exitCode = process.wait(timeout).value_or(-1);  // on time-out the process is killed as it goes
    result.out = process.out();
    result.err = process.err();
    return result;
}

}  // namespace tessavane::testing
