// The main window: it holds exactly one current view (login, picker or dashboard) and replaces it
// whole on every move, owns the saved list, the login session and the update notice's data,
// decides what the close button does, hides to the tray and quits.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command_queue.h"
#include "app/desktop_notifier.h"
#include "base/settings.h"
#include "model/posted_calls.h"
#include "service/google_login.h"
#include "service/update_source.h"
#include "state/subdomain_entry.h"
#include "views/dashboard_view.h"

namespace orvanta {

class LoginView;
class ServiceSession;
class SubdomainPickerView;
class TrayIcon;
struct ListedSubdomain;

inline constexpr const char* WINDOW_TITLE = "Orvanta — sincronizador de IP";
inline constexpr int WINDOW_WIDTH = 440;
inline constexpr int WINDOW_HEIGHT = 520;

// Where the saved list lives between runs. The real one is config.json with its tokens in the
// platform's vault, read and written while the window keeps painting.
class SavedListStorage {
  public:
    virtual ~SavedListStorage() = default;
    virtual SubdomainList load() = 0;
    // Throws, with a text the user can read, when the list could not be written.
    virtual void save(const SubdomainList& list) = 0;
};

// What the window asks of the desktop around it.
class DesktopShell {
  public:
    virtual ~DesktopShell() = default;
    // Without a tray, closing minimises. The real one asks QSystemTrayIcon.
    virtual bool tray_available() const = 0;
    // A notice that no notification service took (always so on Windows), while `tray` shows.
    // The real one is the tray icon's balloon, which a platform without notifications skips.
    virtual void show_balloon(TrayIcon& tray, const QString& title, const QString& text) = 0;
    // The window has gone: the real one leaves the event loop.
    virtual void quit_process() = 0;
};

// Seams for tests; members left empty get the real ones.
struct AppOptions {
    QString icon_path;  // default: icon.ico in the resource directory
    // The service that the login view and the picker talk to.
    std::string base_url = BASE_URL;
    std::shared_ptr<SavedListStorage> storage;
    std::shared_ptr<DesktopShell> desktop;
    // Asked once, on a thread of its own, shortly after the first frame.
    std::shared_ptr<const UpdateSource> updates;
    // Default: GoogleSignIn with google_client.json of the resource directory.
    std::shared_ptr<const GoogleLogin> google;
    // Makes every background thread of the window and its views (unless dashboard_services
    // names its own). Default: real detached threads.
    ThreadStart start_thread;
    DashboardServices dashboard_services;
};

class App : public QWidget {
    Q_OBJECT

  public:
    explicit App(AppOptions options = {});
    ~App() override;

    // Another start of the program asked for this window: show it as "Abrir Orvanta" does, also
    // when it was minimised. Does nothing once the program is quitting.
    void bring_to_front();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _clear();
    void _show_login();
    void _on_login_success(std::shared_ptr<ServiceSession> session);
    void _show_picker();
    void _picker_back();
    void _add_subdomain(const ListedSubdomain& listed);
    void _show_dashboard(Unlock first_token_round = Unlock::never);
    void _on_add_clicked();
    void _logout();
    void _on_close();
    void _quit();
    void _place(QWidget* view);

    void _check_for_update();
    void _apply_update_info(const UpdateInfo& info);

    void _minimize_to_tray();
    void _start_tray_icon();
    void _poll_tray_queue();
    void _restore_from_tray();
    // To the desktop's notification service when it has one, else as the tray icon's balloon.
    void _show_balloon(const DesktopNotice& notice);
    // A subdomain broke or works again: worth a balloon only while the window is in the tray,
    // since an open window shows it on the row.
    void _on_health_notice(const HealthNotice& notice);

    DashboardView* _current_dashboard() const;

    AppOptions _options;
    QString icon_path;
    std::unique_ptr<TrayIcon> tray_icon;
    std::unique_ptr<DesktopNotifier> _desktop_notifier;  // made with the first notice
    std::shared_ptr<CommandQueue> tray_queue;
    bool _notified_background = false;
    std::shared_ptr<ServiceSession> session;
    QPointer<QWidget> current_view;
    std::optional<UpdateInfo> update_info;
    SubdomainList subdomains;
    QTimer _tray_timer;
    bool _quitting = false;
    // Where background threads hand results to the window (the update check, sign-in).
    PostedCalls* _posted_calls;
};

}  // namespace orvanta
