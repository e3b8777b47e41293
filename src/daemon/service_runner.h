// `run`: the service itself. The desktop's engine and schedule (a call at once for every enabled
// subdomain, then every SYNC_INTERVAL_SECONDS; again at once when the network returns or the
// machine wakes), one log line per result, the last results in the status file for `list`, and
// the saved list read again whenever another command changes it (the folder is watched and the
// file's time and size polled) or on request_reload (SIGHUP). Lives on the thread of the event
// loop, like the engine.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "daemon/service_state.h"
#include "daemon/status_file.h"
#include "sync/resync_trigger.h"
#include "sync/sync_engine.h"
#include "sync/worker_roster.h"

namespace orvanta {

// Shown and recorded for an enabled subdomain whose token file cannot be read; no call is made.
inline constexpr const char* SERVICE_TOKEN_UNREADABLE_TEXT =
    "No se pudo leer el token guardado; vuelve a añadir el subdominio con orvanta-syncd add.";

// One line of the service's log for a result: the fqdn and the result's text, which never holds
// the token (the update call's texts name the host at most).
std::string result_log_line(const std::string& fqdn, bool ok, const std::string& message);

// The runner's seams for tests; the program uses the update call, the setting and the clock.
struct RunnerSeams {
    SyncEngine::Call call = [](const std::string& token) { return sync_once(token); };
    std::chrono::milliseconds interval = std::chrono::seconds(SYNC_INTERVAL_SECONDS);
    // How often the list file's time and size are looked at, besides the folder's watch.
    std::chrono::milliseconds poll = std::chrono::seconds(5);
    // Seconds since 1970.
    std::function<std::int64_t()> now = [] {
        return static_cast<std::int64_t>(std::time(nullptr));
    };
};

class ServiceRunner : public QObject {
    Q_OBJECT

  public:
    using LogLine = std::function<void(const std::string& line)>;
    ServiceRunner(ServiceState& state, LogLine log, RunnerSeams seams = RunnerSeams());
    ~ServiceRunner() override;

    // Reads the list, starts its workers, the re-sync trigger and the watches.
    void start();

    Q_INVOKABLE void request_stop();
    Q_INVOKABLE void request_reload();

  signals:
    // After request_stop: every worker was told to stop; nothing more runs.
    void stopped();

  private:
    struct Fingerprint {
        bool exists = false;
        std::filesystem::file_time_type time{};
        std::uintmax_t size = 0;
        bool operator==(const Fingerprint&) const = default;
    };

    Fingerprint _fingerprint() const;
    void _check_file();
    // `announce`: say how many subdomains the list has (not for a retry of the same file).
    void _reload(bool announce);
    void _drain();
    void _record(const SyncReport& report);
    void _write_status();

    ServiceState& _state;
    LogLine _log;
    std::function<std::int64_t()> _now;
    SyncEngine _engine;
    WorkerRoster _roster{_engine};
    ResyncTrigger _resync;
    SubdomainList _list;
    LastResults _results;
    Fingerprint _seen;
    // The last read could not use everything (the file or a token was unreadable, as while root's
    // `add` hands them to the service's account): the next poll reads again.
    bool _read_again = false;
    bool _status_failing = false;
    bool _stopped = false;
    QTimer _drain_timer;
    QTimer _poll_timer;
    QFileSystemWatcher _watcher;
};

}  // namespace orvanta
