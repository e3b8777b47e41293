// The main window's moves between views, its close rule, the update notice's relay and the tray
// commands, with the store, the update call and the update check replaced by fakes.
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <system_error>

#include "app/app.h"
#include "app/tray_icon.h"
#include "model/memory_services.h"
#include "service/service_session.h"
#include "service/subdomain_list.h"
#include "views/login_view.h"
#include "views/subdomain_picker_view.h"
#include "views/theme.h"

namespace orvanta {

class TestApp : public QObject {
    Q_OBJECT

    struct Fixture {
        SubdomainList stored;
        std::vector<SubdomainList> saves;
        bool fail_saves = false;
        bool tray = true;
        int quits = 0;
        QStringList balloons;  // "title | text"
        // Shared with the sync threads, which may still call after the fixture is gone.
        std::shared_ptr<std::atomic<int>> update_calls = std::make_shared<std::atomic<int>>(0);

        AppOptions options() {
            AppOptions o;
            o.icon_path = QStringLiteral(ORVANTA_ICON_PATH);
            o.load = [this] { return stored; };
            o.save = [this](const SubdomainList& list) {
                if (fail_saves) throw std::runtime_error("sin espacio");
                saves.push_back(list);
            };
            o.check_for_update = [] { return std::optional<UpdateInfo>(); };
            o.quit_process = [this] { ++quits; };
            o.tray_available = [this] { return tray; };
            o.show_balloon = [this](const QString& title, const QString& text) {
                balloons << title + QStringLiteral(" | ") + text;
            };
            o.dashboard_services.sync = std::make_shared<CallSync>(
                [calls = update_calls](const std::string&) {
                    ++*calls;
                    return SyncOutcome{true, "IP actualizada"};
                },
                std::chrono::hours(1));
            auto storage = std::make_shared<MemoryStorage>();
            storage->before_save = [this](const SubdomainList& list) { saves.push_back(list); };
            o.dashboard_services.storage = storage;
            o.dashboard_services.startup = std::make_shared<MemoryStartup>();
            return o;
        }
    };

    static QString current(App& app) {
        if (qobject_cast<DashboardView*>(app.current_view.data()))
            return QStringLiteral("dashboard");
        if (qobject_cast<LoginView*>(app.current_view.data())) return QStringLiteral("login");
        if (qobject_cast<SubdomainPickerView*>(app.current_view.data())) {
            return QStringLiteral("picker");
        }
        return QStringLiteral("none");
    }

    static SubdomainEntry paused(const std::string& fqdn) {
        SubdomainEntry entry = SubdomainEntry::create(fqdn, fqdn, "tok-" + fqdn);
        entry.set_enabled(false);
        return entry;
    }

    static ListedSubdomain listed(const std::string& fqdn) { return {"n", fqdn, "tok-" + fqdn}; }

  private slots:
    void initTestCase() { register_theme(*qApp); }

    void start_view_follows_the_saved_list_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("view");
        QTest::newRow("no file") << 0 << QStringLiteral("login");
        QTest::newRow("all paused") << 2 << QStringLiteral("dashboard");
    }
    void start_view_follows_the_saved_list() {
        QFETCH(int, entries);
        QFETCH(QString, view);
        Fixture f;
        for (int i = 0; i < entries; ++i) f.stored.push_back(paused("h" + std::to_string(i)));
        App app(f.options());
        QCOMPARE(current(app), view);
        QCOMPARE(app.windowTitle(), QStringLiteral("Orvanta — sincronizador de IP"));
        QCOMPARE(app.size(), QSize(440, 520));
        QCOMPARE(app.minimumSize(), app.maximumSize());
    }

    void close_rule_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("hides");
        QTest::newRow("dashboard with entries") << 1 << QStringLiteral("dashboard") << true;
        QTest::newRow("dashboard emptied") << 0 << QStringLiteral("dashboard") << false;
        QTest::newRow("login") << 0 << QStringLiteral("login") << false;
        QTest::newRow("picker with saved entries") << 1 << QStringLiteral("picker") << false;
    }
    void close_rule() {
        QFETCH(int, entries);
        QFETCH(QString, view);
        QFETCH(bool, hides);
        Fixture f;
        f.stored = {paused("a.orvanta.test")};
        App app(f.options());
        app.show();
        if (entries == 0) app.subdomains.clear();
        if (view == QLatin1String("login")) app._show_login();
        if (view == QLatin1String("picker"))
            app._on_login_success(std::make_shared<ServiceSession>());
        QCOMPARE(current(app), view);
        app.close();
        QCOMPARE(f.quits, hides ? 0 : 1);
        QVERIFY(!app.isVisible());
        QCOMPARE(app.tray_icon != nullptr, hides);
    }

    void adding_goes_to_the_login_without_a_session_and_to_the_picker_with_one() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app._on_add_clicked();
        QCOMPARE(current(app), QStringLiteral("login"));
        app._on_login_success(std::make_shared<ServiceSession>());
        QCOMPARE(current(app), QStringLiteral("picker"));
        app._picker_back();
        QCOMPARE(current(app), QStringLiteral("dashboard"));
        QVERIFY(app.session != nullptr);
        app._on_add_clicked();
        QCOMPARE(current(app), QStringLiteral("picker"));
    }

    void back_from_the_picker_with_an_empty_list_drops_the_session() {
        Fixture f;
        App app(f.options());
        app._on_login_success(std::make_shared<ServiceSession>());
        app._picker_back();
        QCOMPARE(current(app), QStringLiteral("login"));
        QVERIFY(app.session == nullptr);
    }

    void a_chosen_subdomain_is_appended_enabled_and_saved_once() {
        Fixture f;
        f.stored = {paused("a.orvanta.test")};
        App app(f.options());
        app._on_login_success(std::make_shared<ServiceSession>());
        app._add_subdomain(listed("b.orvanta.test"));
        QCOMPARE(current(app), QStringLiteral("dashboard"));
        QCOMPARE(app.subdomains.size(), size_t(2));
        QCOMPARE(app.subdomains[1].fqdn(), std::string("b.orvanta.test"));
        QCOMPARE(app.subdomains[1].token(), std::string("tok-b.orvanta.test"));
        QVERIFY(app.subdomains[1].enabled());
        QCOMPARE(f.saves.size(), size_t(1));
        QCOMPARE(f.saves[0].size(), size_t(2));

        app._on_add_clicked();
        app._add_subdomain(listed("b.orvanta.test"));
        QCOMPARE(current(app), QStringLiteral("dashboard"));
        QCOMPARE(app.subdomains.size(), size_t(2));
        QCOMPARE(f.saves.size(), size_t(1));  // nothing written for a known fqdn
        app._on_add_clicked();
        app._add_subdomain(listed("B.orvanta.test"));  // fqdns compare case-sensitively
        QCOMPARE(app.subdomains.size(), size_t(3));
    }

    void a_failed_save_while_adding_still_opens_the_dashboard_and_says_so() {
        Fixture f;
        f.fail_saves = true;
        App app(f.options());
        app._on_login_success(std::make_shared<ServiceSession>());
        app._add_subdomain(listed("b.orvanta.test"));
        QCOMPARE(current(app), QStringLiteral("dashboard"));
        auto* error = app.current_view->findChild<QLabel*>(QStringLiteral("save_error_label"));
        QVERIFY(error && !error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("No se pudo guardar la configuración: sin espacio"));
    }

    void logout_empties_list_and_session() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app._on_add_clicked();
        app._on_login_success(std::make_shared<ServiceSession>());
        app._picker_back();
        app._logout();
        QCOMPARE(current(app), QStringLiteral("login"));
        QVERIFY(app.session == nullptr);
        QVERIFY(app.subdomains.empty());
        app.close();
        QCOMPARE(f.quits, 1);
    }

    void a_late_login_success_leaves_any_view_for_the_picker() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        QCOMPARE(current(app), QStringLiteral("dashboard"));
        QTRY_COMPARE(f.update_calls->load(), 1);
        auto first = std::make_shared<ServiceSession>();
        app._on_login_success(first);
        QCOMPARE(current(app), QStringLiteral("picker"));
        auto second = std::make_shared<ServiceSession>();
        app._on_login_success(second);
        QCOMPARE(current(app), QStringLiteral("picker"));
        QCOMPARE(app.session, second);
    }

    void the_update_notice_reaches_every_later_dashboard() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app._on_add_clicked();  // login view
        app._apply_update_info(UpdateInfo{"1.3.0", "http://x/download"});
        app._on_login_success(std::make_shared<ServiceSession>());
        app._picker_back();
        auto notice = [&app] {
            auto* label = app.current_view->findChild<QLabel*>(QStringLiteral("update_label"));
            return label ? label->text() : QString();
        };
        QCOMPARE(notice(), QStringLiteral("Hay una versión nueva (1.3.0)."));
        app._logout();
        app._on_login_success(std::make_shared<ServiceSession>());
        app._add_subdomain(listed("b.orvanta.test"));
        QCOMPARE(notice(), QStringLiteral("Hay una versión nueva (1.3.0)."));
    }

    void the_update_check_result_is_relayed_to_the_current_dashboard() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        AppOptions options = f.options();
        options.check_for_update = [] {
            return std::optional<UpdateInfo>(UpdateInfo{"2.0", "http://x/d"});
        };
        App app(options);
        QTRY_VERIFY(app.update_info.has_value());
        auto* label = app.current_view->findChild<QLabel*>(QStringLiteral("update_label"));
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QStringLiteral("Hay una versión nueva (2.0)."));
    }

    void tray_commands_are_carried_out_in_order() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.close();
        QVERIFY(!app.isVisible());
        QVERIFY(app.tray_icon != nullptr);
        TrayIcon* icon = app.tray_icon.get();
        QCOMPARE(icon->icon()->toolTip(), QStringLiteral("Orvanta — sincronizando"));
        const auto actions = icon->menu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Abrir Orvanta"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Salir"));
        QCOMPARE(icon->menu()->defaultAction(), actions[0]);

        // Closed again after a restore: same icon, no second balloon.
        actions[0]->trigger();
        QTRY_VERIFY(app.isVisible());
        app.close();
        QCOMPARE(app.tray_icon.get(), icon);
        QVERIFY(app._notified_background);

        // "quit" then "open" between two polls: quits, and the "open" is never carried out.
        actions[1]->trigger();
        actions[0]->trigger();
        QTRY_COMPARE(f.quits, 1);
        QTest::qWait(400);
        QVERIFY(!app.isVisible());
        QVERIFY(app.tray_icon == nullptr);
        QCOMPARE(f.quits, 1);
    }

    // A subdomain's break or recovery is news only while the window is in the tray: an open
    // window shows it on the row, and a window that cannot go to the tray has no icon to speak.
    void health_notices_show_only_while_in_the_tray_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("shown");
        QTest::newRow("in the tray") << QStringLiteral("tray") << true;
        QTest::newRow("opened again from the tray") << QStringLiteral("restored") << false;
        QTest::newRow("never hidden") << QStringLiteral("open") << false;
        QTest::newRow("minimised, no tray") << QStringLiteral("minimised") << false;
        QTest::newRow("quitting") << QStringLiteral("quit") << false;
    }
    void health_notices_show_only_while_in_the_tray() {
        QFETCH(QString, window);
        QFETCH(bool, shown);
        Fixture f;
        f.tray = window != QLatin1String("minimised");
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        if (window != QLatin1String("open")) app.close();
        if (window == QLatin1String("restored")) app._restore_from_tray();
        if (window == QLatin1String("quit")) app._quit();
        f.balloons.clear();  // the one-time balloon of the first hide
        app._on_health_notice(make_health_notice(HealthNotice::Kind::broken,
                                                 {"a.orvanta.test", false, "Sin conexión"}));
        const QStringList expected{
            QStringLiteral("No se pudo actualizar a.orvanta.test | Sin conexión")};
        QCOMPARE(f.balloons, shown ? expected : QStringList());
    }

    // The dashboard's notices reach the tray: a subdomain that worked and then keeps failing
    // while the window is hidden gives one balloon, not one per failure.
    void a_break_while_in_the_tray_gives_one_balloon() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        AppOptions options = f.options();
        options.dashboard_services.sync = std::make_shared<CallSync>(
            [calls = f.update_calls](const std::string&) {
                return ++*calls == 1 ? SyncOutcome{true, "IP actualizada"}
                                     : SyncOutcome{false, "Sin conexión"};
            },
            std::chrono::milliseconds(5));
        App app(options);
        app.show();
        app.close();
        const QString broken =
            QStringLiteral("No se pudo actualizar a.orvanta.test | Sin conexión");
        QTRY_VERIFY(f.balloons.contains(broken));
        // Later drains bring more failures and nothing more to say.
        const int calls = *f.update_calls;
        QTRY_VERIFY(*f.update_calls > calls + 5);
        QTest::qWait(1300);
        QCOMPARE(f.balloons.count(broken), 1);
        QCOMPARE(f.balloons.size(), 2);  // with the one-time balloon
        QCOMPARE(f.balloons.front(),
                 QStringLiteral("Orvanta | Sigue sincronizando en segundo plano."));
    }

    void two_opens_between_polls_are_both_carried_out() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.close();
        app.tray_queue->put("open");
        app.tray_queue->put("bogus");
        app.tray_queue->put("open");
        QTRY_VERIFY(app.isVisible());
        QTRY_VERIFY(app.tray_queue->try_take() == std::nullopt);
        QCOMPARE(f.quits, 0);
    }

    void closing_without_a_system_tray_minimises() {
        Fixture f;
        f.tray = false;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.close();
        // Hidden, the window could never come back: it goes to the taskbar instead.
        QVERIFY(app.isMinimized());
        QVERIFY(app.isVisible());
        QVERIFY(app.tray_icon == nullptr);
        QCOMPARE(f.quits, 0);
        QCOMPARE(current(app), QStringLiteral("dashboard"));
    }

    void open_restores_a_window_minimised_before_it_was_hidden() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.showMinimized();
        app.close();
        QVERIFY(!app.isVisible());
        app.tray_queue->put("open");
        QTRY_VERIFY(app.isVisible());
        QVERIFY(!app.isMinimized());
    }

    // Out of threads: the update check, the sync workers and the picker's load each say so (or,
    // for the check, show nothing) instead of ending the program.
    void without_threads_everything_reports_a_failure() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        AppOptions options = f.options();
        options.check_for_update = [] {
            return std::optional<UpdateInfo>(UpdateInfo{"2.0", "http://x/d"});
        };
        options.dashboard_services.start_thread = nullptr;  // the window's seam serves the views
        options.start_thread = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        App app(options);
        QCOMPARE(current(app), QStringLiteral("dashboard"));
        auto status = [&app] {
            auto* label = app.current_view->findChild<QLabel*>(QStringLiteral("status_label"));
            return label ? label->text() : QString();
        };
        const QString sync_failed = QStringLiteral("No se pudo iniciar la sincronización: ");
        QTRY_VERIFY2(status().startsWith(sync_failed), qPrintable(status()));
        QVERIFY(!app.update_info.has_value());
        QCOMPARE(f.update_calls->load(), 0);

        app._on_login_success(std::make_shared<ServiceSession>());
        QCOMPARE(current(app), QStringLiteral("picker"));
        QVERIFY2(status().startsWith(QStringLiteral("No se pudo cargar la lista: ")),
                 qPrintable(status()));
        app._picker_back();
        QCOMPARE(current(app), QStringLiteral("dashboard"));
    }

    void a_missing_icon_gives_a_plain_primary_square() {
        const QIcon icon = TrayIcon::tray_image(QStringLiteral("/nonexistent/icon.ico"));
        const QImage image = icon.pixmap(64, 64).toImage();
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(image.pixelColor(10, 10), QColor("#8b5cf6"));
        QCOMPARE(image.pixelColor(63, 63), QColor("#8b5cf6"));
        Fixture f;
        AppOptions options = f.options();
        options.icon_path = QStringLiteral("/nonexistent/icon.ico");
        App app(options);  // starts all the same
        QCOMPARE(current(app), QStringLiteral("login"));
        const QImage real =
            TrayIcon::tray_image(QStringLiteral(ORVANTA_ICON_PATH)).pixmap(64, 64).toImage();
        QVERIFY(real.pixelColor(32, 32) != QColor("#8b5cf6") ||
                real.pixelColor(0, 0) != QColor("#8b5cf6"));
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestApp)
#include "test_app.moc"
