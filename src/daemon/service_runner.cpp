/*
 * Keeps the service in step with the saved list and records what its workers report. A changed
 * file leads through _check_file to _reload, which replaces _list, hands it to _roster and drops
 * results of entries that are gone. In the other direction, _drain empties the engine's queue into
 * _results, which are logged and written to the status file. The _stopped flag is final: once it
 * is set, later stop, reload and file events do nothing.
 */
#include "daemon/service_runner.h"

#include <algorithm>
#include <system_error>

#include "state/config_file.h"
#include "state/private_file.h"

namespace orvanta {

namespace {

// As the dashboard drains its queue.
constexpr int DRAIN_INTERVAL_MS = 1000;

std::size_t enabled_count(const SubdomainList& list) {
    return static_cast<std::size_t>(std::count_if(
        list.begin(), list.end(), [](const SubdomainEntry& e) { return e.enabled(); }));
}

// Gives the first match, as a pointer that is valid only until the list is changed or replaced.
const SubdomainEntry* find_entry(const SubdomainList& list, const std::string& fqdn) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const SubdomainEntry& e) { return e.fqdn() == fqdn; });
    return found == list.end() ? nullptr : &*found;
}

}  // namespace

std::string result_log_line(const std::string& fqdn, bool ok, const std::string& message) {
    return fqdn + (ok ? ": " : ": error: ") + message;
}

// Only wires things up; no timer runs and no file is read until start(). The poll timer and the
// folder watcher share _check_file, so a change the watcher does not report is found at the next
// poll.
ServiceRunner::ServiceRunner(ServiceState& state, LogLine log, RunnerSeams seams)
    : _state(state),
      _log(std::move(log)),
      _now(std::move(seams.now)),
      _engine(std::move(seams.call), seams.interval),
      _resync([this] { _engine._sync_all_now(_list); }) {
    _drain_timer.setInterval(DRAIN_INTERVAL_MS);
    connect(&_drain_timer, &QTimer::timeout, this, &ServiceRunner::_drain);
    _poll_timer.setInterval(static_cast<int>(seams.poll.count()));
    connect(&_poll_timer, &QTimer::timeout, this, &ServiceRunner::_check_file);
    connect(&_watcher, &QFileSystemWatcher::directoryChanged, this, &ServiceRunner::_check_file);
}

// Covers a runner destroyed without request_stop(); after a normal stop the engine is simply told
// again.
ServiceRunner::~ServiceRunner() {
    _engine.stop();
}

// The list is loaded before watching begins. A change that falls between the two is caught by the
// poll, because the fingerprint then differs from the one _reload kept.
void ServiceRunner::start() {
    _log("Servicio iniciado; estado en " + path_text(_state.dir()));
    _reload(true);
    _watcher.addPath(QString::fromStdString(path_text(_state.dir())));
    _drain_timer.start();
    _poll_timer.start();
    _resync.start();
}

void ServiceRunner::request_stop() {
    if (_stopped) return;
    // Set first, so a second stop request returns early and stopped() is emitted once. The watcher
    // is not switched off, which is why _check_file tests the flag too.
    _stopped = true;
    _drain_timer.stop();
    _poll_timer.stop();
    _resync.stop();
    _engine.stop();
    _log("Servicio detenido");
    emit stopped();
}

// Reads the file again even if its fingerprint has not changed.
void ServiceRunner::request_reload() {
    if (_stopped) return;
    _reload(true);
}

// The error_code overloads keep a missing file from throwing. A failure to read the time returns
// at once, before the size is asked for.
ServiceRunner::Fingerprint ServiceRunner::_fingerprint() const {
    Fingerprint print;
    std::error_code error;
    const std::filesystem::path& path = _state.where().path;
    print.time = std::filesystem::last_write_time(path, error);
    if (error) return print;
    print.size = std::filesystem::file_size(path, error);
    print.exists = !error;
    return print;
}

void ServiceRunner::_check_file() {
    if (_stopped) return;
    // The watcher reports any change in the folder, so the fingerprint decides whether the list
    // itself changed. With _read_again set, the file is read even if it looks the same: a
    // corrected permission, for instance, alters neither time nor size. Such retries do not
    // announce the counts, or the log would repeat them.
    if (_fingerprint() != _seen) {
        _reload(true);
    } else if (_read_again) {
        _reload(false);
    }
}

void ServiceRunner::_reload(bool announce) {
    // Taken before the read: a change made while reading is seen at the next check.
    _seen = _fingerprint();
    if (read_config_file(_state.where().path).state == ConfigFile::State::Unreadable) {
        // Workers keep going with the list they have: an unreadable file is no reason to stop
        // keeping the records current.
        if (!_read_again) _log("No se pudo leer config.json; se sigue con la lista anterior");
        _read_again = true;
        return;
    }
    SubdomainList list = _state.load();
    // Cleared after a good read, then set again if an enabled entry still lacks its token, so that
    // the next check retries.
    _read_again = false;
    for (const SubdomainEntry& entry : list) {
        if (!entry.enabled() || entry.token_recovered()) continue;
        _read_again = true;
        const auto known = _results.find(entry.fqdn());
        // Logged only when the entry's last message was a different one; repeated retries neither
        // fill the log nor move the recorded time.
        if (known == _results.end() || known->second.message != SERVICE_TOKEN_UNREADABLE_TEXT) {
            _log(result_log_line(entry.fqdn(), false, SERVICE_TOKEN_UNREADABLE_TEXT));
            _results[entry.fqdn()] = {false, SERVICE_TOKEN_UNREADABLE_TEXT, _now()};
        }
    }
    _list = std::move(list);
    _roster.apply(_list);
    // Results follow the new list: with results for a and b and only b saved, a is erased. A
    // paused entry is still in the list and keeps its last result.
    for (auto it = _results.begin(); it != _results.end();) {
        it = find_entry(_list, it->first) == nullptr ? _results.erase(it) : std::next(it);
    }
    _write_status();
    if (announce) {
        _log("Subdominios guardados: " + std::to_string(_list.size()) +
             ", activos: " + std::to_string(enabled_count(_list)));
    }
}

// Takes everything waiting and writes the status file once for the batch: five reports give five
// log lines but one write.
void ServiceRunner::_drain() {
    bool any = false;
    while (std::optional<SyncReport> report = _engine.queue()->try_take()) {
        _record(*report);
        any = true;
    }
    if (any) _write_status();
}

void ServiceRunner::_record(const SyncReport& report) {
    // A worker that was stopped finishes the call it is in; its entry may be gone, paused, or
    // replaced by another entry of the same fqdn, whose results this one's must not pass for.
    if (!_engine.is_current(report)) return;
    const SubdomainEntry* entry = find_entry(_list, report.fqdn);
    if (entry == nullptr || !entry->enabled()) return;
    _log(result_log_line(report.fqdn, report.ok, report.message));
    _results[report.fqdn] = {report.ok, report.message, _now()};
}

// A failed write is logged and does not end the service. _status_failing limits a run of failures
// to one line: fail, fail, success, fail logs twice.
void ServiceRunner::_write_status() {
    try {
        write_status_file(_state.status_path(), _results);
        _status_failing = false;
    } catch (const std::exception& error) {
        if (!_status_failing) _log(std::string("No se pudo guardar el estado: ") + error.what());
        _status_failing = true;
    }
}

}  // namespace orvanta
