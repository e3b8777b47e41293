#include "model/dashboard_model.h"

#include <QUrl>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/settings.h"

namespace orvanta {
namespace {

constexpr int FIRST_DRAIN_MS = 200;
constexpr int DRAIN_INTERVAL_MS = 1000;
// The workers start this long after the view's first paint: the frame still has to reach the
// display server and be shown, and twenty threads starting at once slowed that by several ms.
constexpr int WORKERS_AFTER_PAINT_MS = 20;
// A view that is not painted by then (never shown) starts its workers anyway.
constexpr int WORKERS_LATEST_MS = 100;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Per entry, whether it is the first of its fqdn: the one a row shows and a worker syncs. One
// pass, since the rows are made before the first frame.
std::vector<bool> first_of_each_fqdn(const SubdomainList& entries) {
    std::vector<bool> first;
    first.reserve(entries.size());
    std::set<std::string> seen;
    for (const SubdomainEntry& entry : entries) first.push_back(seen.insert(entry.fqdn()).second);
    return first;
}

DashboardServices checked(DashboardServices services) {
    if (!services.storage || !services.tokens) {
        throw std::invalid_argument("DashboardModel needs a list storage and a token source");
    }
    return with_platform_services(std::move(services));
}

DashboardModel::Status preparing() {
    return {QString::fromUtf8(PREPARING_TEXT), QStringLiteral("secondary")};
}

DashboardModel::Status paused() {
    return {QString::fromUtf8(PAUSED_TEXT), QStringLiteral("secondary")};
}

// The row of an entry whose token the keyring would not give back; it is never synced.
DashboardModel::Status token_unreadable() {
    return {QString::fromUtf8(token_unreadable_text()), QStringLiteral("danger")};
}

// The row of an entry whose token has not come back from the keyring yet.
DashboardModel::Status token_waiting() {
    return {QString::fromUtf8(WAITING_FOR_KEYRING_TEXT), QStringLiteral("secondary")};
}

}  // namespace

DashboardModel::DashboardModel(SubdomainList& entries, DashboardServices services, QObject* parent)
    : QObject(parent),
      _entries(entries),
      _services(checked(std::move(services))),
      _engine([sync = _services.sync](const std::string& token) { return sync->update(token); },
              _services.sync->interval(), _services.start_thread),
      _resync([this] { _engine._sync_all_now(_entries); },
              [clock = _services.clock] { return clock->clocks(); }),
      _tokens(_services.tokens->rounds(entries, _services.start_thread)) {
    _tokens->on_recovered = [this](const std::string& fqdn) { _on_token_recovered(fqdn); };
    _tokens->on_missing = [this](const std::string& fqdn) { _on_token_missing(fqdn); };
    _make_rows();
    _workers_timer.setSingleShot(true);
    connect(&_workers_timer, &QTimer::timeout, this, &DashboardModel::_start_workers);
    _drain_timer.setSingleShot(true);
    connect(&_drain_timer, &QTimer::timeout, this, &DashboardModel::_poll_queue);
}

DashboardModel::~DashboardModel() {
    stop();
}

void DashboardModel::start() {
    _workers_timer.start(WORKERS_LATEST_MS);
    _drain_timer.start(FIRST_DRAIN_MS);
    // Loading the network backend talks to the system bus: not before the first frame.
    QTimer::singleShot(FIRST_DRAIN_MS, &_resync, &ResyncTrigger::start);
}

void DashboardModel::painted() {
    if (_workers_timer.isActive() && _workers_timer.interval() == WORKERS_LATEST_MS) {
        _workers_timer.start(WORKERS_AFTER_PAINT_MS);
    }
}

void DashboardModel::stop() {
    _workers_timer.stop();
    _resync.stop();
    _tokens->stop();
    _engine.stop();
}

std::vector<std::size_t> DashboardModel::rows() const {
    const std::vector<bool> shown = first_of_each_fqdn(_entries);
    std::vector<std::size_t> indexes;
    for (std::size_t index = 0; index < shown.size(); ++index) {
        if (shown[index]) indexes.push_back(index);
    }
    return indexes;
}

DashboardModel::Status DashboardModel::status(const std::string& fqdn) const {
    const auto found = _shown.find(fqdn);
    return found == _shown.end() ? Status{} : found->second;
}

const std::deque<HistoryItem>& DashboardModel::history(const std::string& fqdn) const {
    return _history.of(fqdn);
}

bool DashboardModel::is_startup_enabled() const {
    return _services.startup->is_startup_enabled();
}

QString DashboardModel::startup_switch_text() const {
    return QString::fromUtf8(_services.startup->switch_text());
}

void DashboardModel::_make_rows() {
    _shown.clear();
    for (const std::size_t index : rows()) {
        const SubdomainEntry& entry = _entries[index];
        _shown[entry.fqdn()] = _status_at_build(entry);
    }
}

DashboardModel::Status DashboardModel::_status_at_build(const SubdomainEntry& entry) const {
    if (!entry.enabled()) return paused();
    if (_tokens->waiting_for_first_answer(entry)) return token_waiting();
    if (!entry.token_recovered()) return token_unreadable();
    const auto found = _last_status.find(entry.fqdn());
    if (found != _last_status.end()) return found->second;
    return preparing();
}

void DashboardModel::_start_workers() {
    const std::vector<bool> shown = first_of_each_fqdn(_entries);
    for (std::size_t index = 0; index < _entries.size(); ++index) {
        if (shown[index] && _entries[index].enabled()) _engine._start_worker(_entries[index]);
    }
    // Tokens still sealed come in on their own thread; each starts its worker as it arrives.
    _tokens->request(_services.first_token_round);
}

const SubdomainEntry* DashboardModel::_entry(const std::string& fqdn) const {
    const auto found = std::find_if(_entries.begin(), _entries.end(),
                                    [&](const SubdomainEntry& e) { return e.fqdn() == fqdn; });
    return found == _entries.end() ? nullptr : &*found;
}

void DashboardModel::_on_token_recovered(const std::string& fqdn) {
    // The fqdn's token may be a later duplicate's: only the shown entry's counts.
    const SubdomainEntry* entry = _entry(fqdn);
    if (entry == nullptr || !entry->enabled() || !entry->token_recovered()) return;
    _engine._start_worker(*entry);
    _last_status[fqdn] = preparing();
    _set_status(fqdn, preparing());
}

void DashboardModel::_on_token_missing(const std::string& fqdn) {
    const SubdomainEntry* entry = _entry(fqdn);
    if (entry == nullptr || !entry->enabled() || entry->token_recovered()) return;
    _last_status[fqdn] = token_unreadable();
    _set_status(fqdn, token_unreadable());
}

void DashboardModel::toggle(std::size_t index, bool enabled) {
    if (index >= _entries.size()) return;
    SubdomainEntry& entry = _entries[index];
    const std::string fqdn = entry.fqdn();
    // The worker stops before the save, which may wait as long as a keyring prompt stays open:
    // a paused row must not go on syncing meanwhile.
    if (!enabled) _engine._stop_worker(fqdn);
    entry.set_enabled(enabled);
    _save();
    Status status = paused();
    if (enabled) {
        _engine._start_worker(entry);
        if (entry.token_recovered()) {
            status = preparing();
        } else {
            status =
                _tokens->waiting_for_first_answer(entry) ? token_waiting() : token_unreadable();
            _tokens->request(Unlock::never);
        }
    }
    _notices.forget(fqdn);
    _last_status[fqdn] = status;
    _set_status(fqdn, status);
}

void DashboardModel::remove(std::size_t index) {
    if (index >= _entries.size()) return;
    const std::string fqdn = _entries[index].fqdn();
    // A later entry of an fqdn has no row: the row, its worker and its results stay.
    const bool had_the_row = _entry(fqdn) == &_entries[index];
    if (had_the_row) {
        // A call of this entry still running reports as a retired one, and is dropped.
        _engine.retire(fqdn);
        _last_status.erase(fqdn);
        _history.forget(fqdn);
        _notices.forget(fqdn);
    }
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(index));
    _save();
    _make_rows();
    emit rows_changed();
    if (!had_the_row) return;
    // A later entry of the same fqdn, kept in the file, is the shown one now.
    if (const SubdomainEntry* next = _entry(fqdn); next != nullptr && next->enabled()) {
        _engine._start_worker(*next);
    }
}

void DashboardModel::change_account() {
    stop();
    _services.storage->clear();
}

void DashboardModel::set_startup_enabled(bool enabled) {
    try {
        _services.startup->set_startup_enabled(enabled);
    } catch (const std::exception&) {
    }
}

void DashboardModel::sync_all_now() {
    _engine._sync_all_now(_entries);
    // A token still missing is asked for again, and the keyring may ask the user to unlock it.
    _tokens->request(Unlock::ask);
}

void DashboardModel::_poll_queue() {
    const auto& queue = _engine.queue();
    while (std::optional<SyncReport> report = queue->try_take()) {
        // A removed entry's call may end after another entry of its fqdn took the row.
        if (_engine.is_current(*report)) _apply_report(*report);
    }
    _drain_timer.start(DRAIN_INTERVAL_MS);
}

void DashboardModel::_apply_report(const SyncReport& report) {
    const QTime now = _services.clock->now();
    const Status status{qt(report.message),
                        report.ok ? QStringLiteral("success") : QStringLiteral("danger"),
                        QStringLiteral(" — ") + now.toString(QStringLiteral("HH:mm:ss"))};
    _last_status[report.fqdn] = status;
    _set_status(report.fqdn, status);
    _track_result(report, now);
}

void DashboardModel::_track_result(const SyncReport& report, const QTime& applied_at) {
    // A removed entry has no row to show a history on, and nothing to notify about.
    const SubdomainEntry* entry = _entry(report.fqdn);
    if (entry == nullptr) return;
    _history.add(report.fqdn, {applied_at, report.ok, qt(report.message)});
    if (_shown.count(report.fqdn) != 0) emit history_changed(qt(report.fqdn));
    if (std::optional<HealthNotice> found = _notices.on_report(report, !entry->enabled())) {
        emit notice(*found);
    }
}

void DashboardModel::_set_status(const std::string& fqdn, const Status& status) {
    const auto found = _shown.find(fqdn);
    if (found == _shown.end()) return;
    found->second = status;
    emit status_changed(qt(fqdn));
}

void DashboardModel::_save() {
    try {
        _services.storage->save(_entries);
        _save_error.clear();
        emit save_error_changed();
    } catch (const std::exception& error) {
        show_save_failure(QString::fromUtf8(error.what()));
    }
}

void DashboardModel::show_save_failure(const QString& detail) {
    _save_error = QStringLiteral("No se pudo guardar la configuración: %1").arg(detail);
    emit save_error_changed();
}

QString DashboardModel::download_target(const QString& download_url) {
    // Read as the browser call will read it.
    const QUrl url(download_url);
    const QString scheme = url.scheme().toLower();
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    return web ? download_url : qt(BASE_URL + "/panel");
}

}  // namespace orvanta
