// What the dashboard shows and does, without a widget: which entries have a row (the first of
// each fqdn), what each row says, the rows' recent results and the notices they cause, and the
// sync engine with its re-sync trigger and token rounds for as long as it lives. The view draws
// what this says, listening to its signals, and forwards the user's clicks; the questions
// before removing or leaving stay the view's. Everything runs on the thread that made it.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/dashboard_services.h"
#include "model/health_notices.h"
#include "model/status_history.h"
#include "state/subdomain_entry.h"
#include "sync/resync_trigger.h"
#include "sync/sync_engine.h"

namespace orvanta {

// The row texts the model sets itself (a report's text is the service's).
inline constexpr const char* PREPARING_TEXT = "Preparando…";
inline constexpr const char* PAUSED_TEXT = "En pausa";
inline constexpr const char* WAITING_FOR_KEYRING_TEXT = "Esperando al llavero del sistema…";

class DashboardModel : public QObject {
    Q_OBJECT

  public:
    struct Status {
        QString text;       // a service's text is whole here; the view bounds what it shows
        QString style;      // "success", "danger" or "secondary"
        QString tail = {};  // " — HH:mm:ss" after a report's message, never cut; empty otherwise

        bool operator==(const Status&) const = default;
    };

    // `entries` is the list shown and saved; it outlives the model. Members of `services` left
    // empty get the platform's (with_platform_services); the storage and the tokens must be
    // given (std::invalid_argument otherwise). Nothing runs before start().
    DashboardModel(SubdomainList& entries, DashboardServices services, QObject* parent = nullptr);
    ~DashboardModel() override;

    // The clocks begin: the first drain of the reports in 200 ms, then one 1000 ms after each
    // drain; the workers at the latest 100 ms from now (see painted()); the re-sync trigger in
    // 200 ms. Called once, when the rows are drawn.
    void start();
    // The view was painted for the first time: the workers start 20 ms from now, if they have
    // not started yet. Starting them before the first frame would delay it (a fifth of a
    // millisecond per subdomain on the UI thread), and their results only show from the first
    // drain on anyway.
    void painted();
    // Tells every worker to stop, without waiting; no more token rounds or re-syncs.
    void stop();

    const SubdomainList& entries() const { return _entries; }
    // The index in entries() of each entry that has a row, in order: the first of each fqdn. A
    // hand-edited file may hold later ones: they get no row and no worker, and are saved back as
    // they were read.
    std::vector<std::size_t> rows() const;
    // What the row of `fqdn` says now; empty for an fqdn without a row.
    Status status(const std::string& fqdn) const;
    const std::deque<HistoryItem>& history(const std::string& fqdn) const;
    // Empty while the last save succeeded; otherwise the text shown until the next one does.
    const QString& save_error() const { return _save_error; }

    bool is_startup_enabled() const;
    QString startup_switch_text() const;

    // The user's actions. An index out of the list does nothing.
    void toggle(std::size_t index, bool enabled);
    void remove(std::size_t index);
    void sync_all_now();
    // Stops everything and clears the saved list; the caller then leaves the dashboard.
    void change_account();
    // A failure leaves the switch where the user put it; the next dashboard reads the real state.
    void set_startup_enabled(bool enabled);
    // A save made elsewhere failed (the main window's, when it added an entry).
    void show_save_failure(const QString& detail);

    // What "Descargar →" opens: the service's download page when it is a web address, and the
    // web panel for anything else (another scheme could start any program on the desktop).
    static QString download_target(const QString& download_url);

  signals:
    // The rows were made again (removal): read rows(), status() and history() afresh.
    void rows_changed();
    void status_changed(const QString& fqdn);
    void history_changed(const QString& fqdn);
    void save_error_changed();
    // A subdomain broke or works again (see HealthNotices); the main window decides whether the
    // user sees it.
    void notice(const HealthNotice& notice);

  private:
    void _make_rows();
    Status _status_at_build(const SubdomainEntry& entry) const;
    void _start_workers();
    void _poll_queue();
    void _apply_report(const SyncReport& report);
    // Records a report's result for the row's history and passes on the notice it causes.
    void _track_result(const SyncReport& report, const QTime& applied_at);
    void _set_status(const std::string& fqdn, const Status& status);
    void _on_token_recovered(const std::string& fqdn);
    void _on_token_missing(const std::string& fqdn);
    // The first entry of the fqdn: the one with the row.
    const SubdomainEntry* _entry(const std::string& fqdn) const;
    void _save();

    SubdomainList& _entries;
    DashboardServices _services;
    SyncEngine _engine;
    ResyncTrigger _resync;
    std::unique_ptr<TokenRounds> _tokens;
    // What each row says, by fqdn; only fqdns with a row.
    std::map<std::string, Status> _shown;
    // The last status set for each fqdn, which a row made again shows.
    std::map<std::string, Status> _last_status;
    StatusHistory _history;
    HealthNotices _notices;
    QString _save_error;
    QTimer _drain_timer;
    QTimer _workers_timer;
};

}  // namespace orvanta
