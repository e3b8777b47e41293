// The main screen once subdomains are saved: one row per fqdn with its latest result, its
// pause switch and its remove button; sync everything now, add a subdomain, start at login,
// change account; and the update notice. It owns the sync engine for as long as it lives and
// drains the engine's reports on the UI thread.
#pragma once

#include <QString>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "state/subdomain_entry.h"
#include "sync/clock_reading.h"
#include "sync/resync_trigger.h"
#include "sync/sync_engine.h"
#include "views/health_notices.h"
#include "views/status_history.h"
#include "views/token_recovery.h"

class QLabel;
class QFrame;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class KeyringWatch;
class RoundToggle;
class WrappingLabel;

// What the dashboard calls outside itself. Members left empty get the real ones (the update
// call, the subdomain store, the start-at-login registration, the clock, the browser, the
// threads); tests replace them.
struct DashboardServices {
    SyncEngine::Call update_call;
    std::chrono::milliseconds sync_interval = std::chrono::seconds(SYNC_INTERVAL_SECONDS);
    ThreadStart start_thread;
    std::function<void(const SubdomainList&)> save;
    std::function<void()> clear;
    std::function<bool()> is_startup_enabled;
    std::function<void(bool)> set_startup_enabled;
    std::function<QTime()> now;
    // What the network-return and wake-up re-sync reads the time from.
    ClockSource clocks;
    std::function<void(const QString& url)> open_url;
    // A subdomain broke or works again (see HealthNotices); default: nothing. The main window
    // decides whether the user sees it.
    std::function<void(const HealthNotice&)> on_notice;
    // Asking the vault again for tokens the list holds sealed (on a background thread), what
    // says the keyring may answer now, and how often to ask anyway.
    TokenRecovery::Recover recover_tokens;
    TokenRecovery::MakeWatch keyring_watch;
    std::chrono::milliseconds token_retry_interval = TOKEN_RETRY_INTERVAL;
    // The first time the dashboard asks for missing tokens: only a dashboard shown at start
    // may let the keyring prompt, as any program reading its secrets at start does.
    Unlock first_token_round = Unlock::never;
};

class DashboardView : public QWidget {
    Q_OBJECT

  public:
    DashboardView(QWidget* window, SubdomainList& subdomains, std::function<void()> on_add,
                  std::function<void()> on_change_account, DashboardServices services = {});
    ~DashboardView() override;

    // Tells every worker to stop, without waiting.
    void stop();
    // Fills and shows the update notice once; later calls do nothing.
    void show_update_banner(const QString& version, const QString& download_url);

    // Shows that the list could not be saved, until the next save succeeds.
    void show_save_failure(const QString& detail);

    // What "Descargar →" opens: the service's download page when it is a web address, and the
    // web panel for anything else (another scheme could start any program on the desktop).
    static QString download_target(const QString& download_url);

  protected:
    // The view's first paint lets the workers start, see _start_workers_after_first_frame.
    bool event(QEvent* event) override;

  private:
    struct Status {
        QString text;  // a service's text is cut when long, see WrappingLabel
        QString style;
        QString tail = {};  // " — HH:mm:ss" after a report's message, never cut; empty otherwise
    };

    void _build_layout();
    QWidget* _build_action_row();
    void _render_rows();
    QWidget* _build_row(int index);
    Status _status_at_build(const SubdomainEntry& entry) const;
    void _start_workers();
    void _start_workers_after_first_frame();
    void _toggle(int index, bool enabled);
    void _remove(int index);
    void _change_account();
    void _toggle_startup(bool enabled);
    void _sync_all_now();
    void _poll_queue();
    void _apply_report(const SyncReport& report);
    void _set_row_status(const std::string& fqdn, const Status& status);
    // Records a report's result for the row's history and passes on the notice it causes.
    void _track_result(const SyncReport& report, const QTime& applied_at);
    // Puts the fqdn's recent results on its row: the status tooltip, and the accessible
    // description of the row and of its switch, which is where the keyboard reaches the row.
    void _show_history(const std::string& fqdn);
    // The row of an entry whose token the keyring would not give back; it is never synced.
    static Status _token_unreadable();
    // The row of an entry whose token has not come back from the keyring yet.
    static Status _token_waiting();
    void _on_token_recovered(const std::string& fqdn);
    void _on_token_missing(const std::string& fqdn);
    // The first entry of the fqdn. A hand-edited file may hold later ones: they get no row and
    // no worker, and are saved back as they were read.
    const SubdomainEntry* _entry(const std::string& fqdn) const;
    // Saves the list; a failure stays visible until the next save succeeds.
    void _save();
    bool _confirm(const QString& title, const QString& text);
    // The never shown button every row's remove button is drawn and measured by.
    QPushButton* _remove_look();

    SubdomainList& subdomains;
    std::function<void()> on_add;
    std::function<void()> on_change_account;
    DashboardServices _services;
    SyncEngine _engine;
    ResyncTrigger _resync;
    TokenRecovery* _recovery;
    std::map<std::string, WrappingLabel*> row_widgets;
    std::map<std::string, Status> last_status;
    StatusHistory _history;
    HealthNotices _notices;

    QFrame* update_frame = nullptr;
    QLabel* subtitle_label = nullptr;
    QWidget* list_frame = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    WrappingLabel* _save_error_label = nullptr;
    RoundToggle* _startup_switch = nullptr;
    QTimer _drain_timer;
    QTimer _workers_timer;
    std::unique_ptr<QPushButton> _remove_look_button;
};

}  // namespace orvanta
