// orvanta-syncd: the headless service. Reads its command line before anything else starts, so
// that `run` blocks the stop signals before any thread exists.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/arguments.h"
#include "daemon/command_line.h"
#include "daemon/commands.h"
#include "daemon/console.h"
#include "daemon/process_signals.h"
#include "daemon/service_host.h"

using namespace orvanta;

namespace {

// The application object is never destroyed: the process ends with std::_Exit, and a worker may
// still use Qt Network (the proxy look-up) inside its call until then. Qt keeps a reference to
// argc, so it is main's own.
void start_application(int& argc, char** argv) {
    new QCoreApplication(argc, argv);
}

int run(int& argc, char** argv, const CommandLine& line) {
    if (line.command == Command::help) {
        std::fputs(usage_text(has_service_manager_commands()).c_str(), stdout);
        return 0;
    }
    if (line.command != Command::run) {
        start_application(argc, argv);
        return run_command(line);
    }
    block_process_signals();
    const std::filesystem::path state_dir = chosen_state_dir(line);
    return host_service([&](const LogLine& log, const ReadyCall& ready) {
        start_application(argc, argv);
        return run_service(state_dir, log, ready);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parse_command_line(utf8_arguments(argc, argv));
    if (!line.error.empty()) {
        complain(line.error + " orvanta-syncd --help muestra los comandos.");
        return EXIT_USAGE;
    }
    const int status = run(argc, argv, line);
    // As the desktop program ends: a worker may still be inside a call, and no global destructor
    // may run under it.
    std::fflush(nullptr);
    std::_Exit(status);
}
