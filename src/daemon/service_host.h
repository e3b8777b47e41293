// How the system runs the service and where its log goes. Linux: `run` is the service itself, as
// systemd starts it, and the log is standard output (journald keeps it). Windows: started by the
// service control manager, `run` reports to it (SERVICE_RUNNING, SERVICE_STOPPED), takes its stop
// control and logs to the Event Log; started from a console it runs as on Linux.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace orvanta {

using LogLine = std::function<void(const std::string& line)>;
// Called once the service can take a stop: `stoppable` has the invokable request_stop().
using ReadyCall = std::function<void(QObject* stoppable)>;
// The whole service; returns the process's exit status.
using ServiceBody = std::function<int(const LogLine& log, const ReadyCall& ready)>;

// Runs `body` as the system expects.
int host_service(const ServiceBody& body);

// Windows: registers the service OrvantaSync (automatic start, as NT AUTHORITY\LocalService)
// or removes it. Elsewhere they say that systemd's unit does this. Return the exit status.
int install_service();
int uninstall_service();

}  // namespace orvanta

namespace orvanta {

// Whether install and uninstall do something here (Windows).
bool has_service_manager_commands();

}  // namespace orvanta
