#include "app/app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "app/icon_file.h"
#include "app/resource_dir.h"
#include "app/tray_icon.h"
#include "service/google_sign_in.h"
#include "service/service_session.h"
#include "service/subdomain_list.h"
#include "service/update_check.h"
#include "state/subdomain_store.h"
#include "views/login_view.h"
#include "views/subdomain_picker_view.h"
#include "views/theme.h"
#include "views/ui_alive_call.h"

namespace orvanta {

namespace {

constexpr int TRAY_POLL_MS = 150;
constexpr int UPDATE_CHECK_DELAY_MS = 200;
static_assert(WINDOW_WIDTH - 2 * VIEW_PADDING == VIEW_CONTENT_WIDTH);

// config.json, its tokens in the platform's vault.
class ConfigFileStorage final : public SavedListStorage {
  public:
    SubdomainList load() override {
        // A keyring may keep a read waiting as long as its unlock prompt stays open: there the
        // window shows first, and the dashboard asks for the tokens on a thread of its own. DPAPI
        // answers at once, so Windows reads them with the list.
        if (platform_vault_may_wait()) return load_config_without_vault();
        return run_keeping_ui_alive([] { return load_config(); });
    }
    void save(const SubdomainList& list) override {
        run_keeping_ui_alive([copy = list] { save_config(copy); });
    }
};

class SystemDesktop final : public DesktopShell {
  public:
    bool tray_available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void show_balloon(TrayIcon& tray, const QString& title, const QString& text) override {
        tray.show_balloon(title, text);
    }
    void quit_process() override { QCoreApplication::exit(0); }
};

AppOptions with_defaults(AppOptions options) {
    if (options.icon_path.isEmpty()) options.icon_path = resource_file(QStringLiteral("icon.ico"));
    if (!options.storage) options.storage = std::make_shared<ConfigFileStorage>();
    if (!options.desktop) options.desktop = std::make_shared<SystemDesktop>();
    if (!options.updates) options.updates = std::make_shared<UpdateCheck>(options.base_url);
    if (!options.google) {
        options.google = std::make_shared<GoogleSignIn>(
            GoogleSignIn::load_client(std::filesystem::path(resource_dir().toStdU16String())));
    }
    if (!options.start_thread) options.start_thread = start_detached_thread;
    if (!options.dashboard_services.start_thread) {
        options.dashboard_services.start_thread = options.start_thread;
    }
    return options;
}

}  // namespace

App::App(AppOptions options)
    : QWidget(nullptr),
      _options(with_defaults(std::move(options))),
      _posted_calls(new PostedCalls(this)) {
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    icon_path = _options.icon_path;
    // A missing or unusable icon leaves the toolkit's default; start-up goes on.
    const QIcon icon = icon_from_file(icon_path);
    if (!icon.isNull()) setWindowIcon(icon);

    tray_queue = std::make_shared<CommandQueue>();
    _tray_timer.setSingleShot(true);
    connect(&_tray_timer, &QTimer::timeout, this, &App::_poll_tray_queue);

    subdomains = _options.storage->load();
    if (!subdomains.empty()) {
        // The dashboard at start is where the keyring may ask to be unlocked, as any program
        // that reads its secrets at start does; later dashboards ask without prompting.
        _show_dashboard(Unlock::ask);
    } else {
        _show_login();
    }
    // The check's thread resolves, connects and sets up TLS while the first frame is being
    // made: it starts once that frame is out. Its answer comes much later anyway.
    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, &App::_check_for_update);
}

App::~App() {
    // The update check's thread may still be running; from here on it posts to nothing.
    _posted_calls->close();
}

DashboardView* App::_current_dashboard() const {
    return qobject_cast<DashboardView*>(current_view.data());
}

void App::_place(QWidget* view) {
    current_view = view;
    layout()->addWidget(view);
    view->show();
}

void App::_clear() {
    if (!current_view) return;
    if (DashboardView* dashboard = _current_dashboard()) dashboard->stop();
    QWidget* old = current_view;
    current_view = nullptr;
    layout()->removeWidget(old);
    old->hide();
    // The view may be the sender of the signal that led here (a button of its own) or be
    // showing a dialog; it goes once control is back in the event loop.
    old->deleteLater();
}

void App::_show_login() {
    _clear();
    LoginViewServices services;
    services.base_url = _options.base_url;
    _place(new LoginView(
        this, _posted_calls->inbox(),
        [this](std::shared_ptr<ServiceSession> new_session) {
            _on_login_success(std::move(new_session));
        },
        _options.google, std::move(services)));
}

void App::_on_login_success(std::shared_ptr<ServiceSession> new_session) {
    session = std::move(new_session);
    _show_picker();
}

void App::_show_picker() {
    _clear();
    std::set<std::string> already_syncing;
    for (const SubdomainEntry& entry : subdomains) already_syncing.insert(entry.fqdn());
    _place(new SubdomainPickerView(
        this, session, [this](const ListedSubdomain& listed) { _add_subdomain(listed); },
        [this] { _picker_back(); }, std::move(already_syncing), _options.base_url,
        _options.start_thread));
}

void App::_picker_back() {
    if (!subdomains.empty()) {
        _show_dashboard();
        return;
    }
    session.reset();
    _show_login();
}

void App::_add_subdomain(const ListedSubdomain& listed) {
    bool known = false;
    for (const SubdomainEntry& entry : subdomains) known = known || entry.fqdn() == listed.fqdn;
    QString save_failure;
    if (!known) {
        subdomains.push_back(SubdomainEntry::create(listed.name, listed.fqdn, listed.token));
        try {
            _options.storage->save(subdomains);
        } catch (const std::exception& error) {
            save_failure = QString::fromUtf8(error.what());
        }
    }
    _show_dashboard();
    if (!save_failure.isNull()) _current_dashboard()->show_save_failure(save_failure);
}

void App::_show_dashboard(Unlock first_token_round) {
    _clear();
    DashboardServices services = _options.dashboard_services;
    services.first_token_round = first_token_round;
    auto* dashboard = new DashboardView(
        this, subdomains, [this] { _on_add_clicked(); }, [this] { _logout(); },
        std::move(services));
    connect(&dashboard->model(), &DashboardModel::notice, this, &App::_on_health_notice);
    _place(dashboard);
    if (update_info) {
        dashboard->show_update_banner(QString::fromStdString(update_info->version),
                                      QString::fromStdString(update_info->download_url));
    }
}

void App::_on_add_clicked() {
    if (session) {
        _show_picker();
    } else {
        _show_login();
    }
}

void App::_logout() {
    session.reset();
    subdomains.clear();
    _show_login();
}

void App::closeEvent(QCloseEvent* event) {
    event->ignore();
    _on_close();
}

void App::_on_close() {
    if (_current_dashboard() != nullptr && !subdomains.empty()) {
        _minimize_to_tray();
    } else {
        _quit();
    }
}

void App::_quit() {
    if (_quitting) return;
    _quitting = true;
    if (DashboardView* dashboard = _current_dashboard()) dashboard->stop();
    if (tray_icon) {
        tray_icon->stop();
        tray_icon.reset();
    }
    _tray_timer.stop();
    hide();
    _options.desktop->quit_process();
}

void App::_check_for_update() {
    // Without a thread there is no check: like any failed check, it shows nothing.
    start_thread(_options.start_thread,
                 [app = this, inbox = _posted_calls->inbox(), updates = _options.updates] {
                     std::optional<UpdateInfo> info = updates->check_for_update();
                     if (!info) return;
                     inbox->post([app, info = std::move(*info)] { app->_apply_update_info(info); });
                 });
}

void App::_apply_update_info(const UpdateInfo& info) {
    update_info = info;
    if (DashboardView* dashboard = _current_dashboard()) {
        dashboard->show_update_banner(QString::fromStdString(info.version),
                                      QString::fromStdString(info.download_url));
    }
}

void App::_minimize_to_tray() {
    // A hidden window with no tray icon to bring it back would be lost for good.
    if (!_options.desktop->tray_available()) {
        showMinimized();
        return;
    }
    hide();
    if (!tray_icon) _start_tray_icon();
    if (!_notified_background) {
        _notified_background = true;
        _show_balloon({QStringLiteral("Orvanta"),
                       QStringLiteral("Sigue sincronizando en segundo plano."),
                       DesktopNotice::Urgency::low});
    }
}

void App::_show_balloon(const DesktopNotice& notice) {
    if (!_desktop_notifier) _desktop_notifier = std::make_unique<DesktopNotifier>(icon_path);
    if (_desktop_notifier->send(notice)) return;
    if (tray_icon) _options.desktop->show_balloon(*tray_icon, notice.title, notice.text);
}

void App::_on_health_notice(const HealthNotice& notice) {
    if (_quitting || !tray_icon || isVisible()) return;
    // A broken subdomain needs the user; one that works again is news that can wait, as the
    // first hide's notice can.
    const DesktopNotice::Urgency urgency = notice.kind == HealthNotice::Kind::broken
                                               ? DesktopNotice::Urgency::normal
                                               : DesktopNotice::Urgency::low;
    _show_balloon({notice.title, notice.text, urgency});
}

void App::_start_tray_icon() {
    // A child of the window, so that what shows the window can find it by name.
    tray_icon = std::make_unique<TrayIcon>(icon_path, tray_queue, this);
    tray_icon->setObjectName(QStringLiteral("tray_icon"));
    _tray_timer.start(TRAY_POLL_MS);
}

void App::_poll_tray_queue() {
    while (std::optional<std::string> command = tray_queue->try_take()) {
        if (*command == "open") {
            _restore_from_tray();
        } else if (*command == "quit") {
            _quit();
            return;
        }
    }
    _tray_timer.start(TRAY_POLL_MS);
}

void App::bring_to_front() {
    if (_quitting) return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    _restore_from_tray();
}

void App::_restore_from_tray() {
    // A window minimised before it was hidden would otherwise come back minimised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace orvanta
