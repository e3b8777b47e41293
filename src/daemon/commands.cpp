/*
 * Turns a parsed command line into work and an exit status. run_command deals with service
 * registration before any state folder is opened, then opens the state and lets state_command pick
 * the edit or listing. run_service also opens the state, but keeps it for a ServiceRunner that
 * works inside the Qt event loop until its stopped signal ends that loop.
 */
#include "daemon/commands.h"

#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "daemon/add_command.h"
#include "daemon/console.h"
#include "daemon/list_commands.h"
#include "daemon/process_signals.h"
#include "daemon/resource_dir.h"
#include "daemon/service_runner.h"
#include "daemon/state_dir.h"
#include "state/private_file.h"

namespace orvanta {

namespace {

// Builds the state in place inside the optional. Only a std::runtime_error becomes a message and
// nullopt; other exceptions pass through to the caller.
std::optional<ServiceState> open_state(const std::filesystem::path& dir) {
    try {
        return std::optional<ServiceState>(std::in_place, dir);
    } catch (const std::runtime_error& error) {
        complain(std::string("no se pudo preparar la carpeta de estado: ") + error.what());
        return std::nullopt;
    }
}

// The command line must already be valid: user is set for an add without google, and pause, resume
// and remove have one fqdn, since both are dereferenced directly.
int state_command(const CommandLine& line, ServiceState& state) {
    switch (line.command) {
        case Command::add:
            if (line.google) return add_with_google(state, daemon_resource_dir(), line.fqdns);
            return add_with_password(state, *line.user, line.fqdns);
        case Command::list:
            return list_command(state);
        case Command::pause:
            return set_enabled_command(state, line.fqdns.front(), false);
        case Command::resume:
            return set_enabled_command(state, line.fqdns.front(), true);
        case Command::remove:
            return remove_command(state, line.fqdns.front());
        default:
            return EXIT_USAGE;
    }
}

}  // namespace

std::filesystem::path chosen_state_dir(const CommandLine& line) {
    if (line.state_dir) return std::filesystem::path(*line.state_dir);
    return default_state_dir();
}

int run_command(const CommandLine& line) {
    if (line.command == Command::install) return install_service();
    if (line.command == Command::uninstall) return uninstall_service();
    std::optional<ServiceState> state = open_state(chosen_state_dir(line));
    if (!state) return 1;
    return state_command(line, *state);
}

int run_service(const std::filesystem::path& state_dir, const LogLine& log,
                const ReadyCall& ready) {
    // Declared before the runner that works on it, so it is destroyed after the runner.
    std::optional<ServiceState> state;
    try {
        state.emplace(state_dir);
    } catch (const std::runtime_error& error) {
        log(std::string("No se pudo preparar la carpeta de estado: ") + error.what());
        return 1;
    }
    ServiceRunner runner(*state, log);
    // Queued, so that a stop requested before exec() still counts: quit() has no effect until the
    // loop runs.
    QObject::connect(&runner, &ServiceRunner::stopped, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    forward_process_signals(&runner);
    ready(&runner);
    runner.start();
    return QCoreApplication::exec();
}

}  // namespace orvanta
