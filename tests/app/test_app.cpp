// The main window's moves between views, its close rule, the update notice's relay and the tray
// commands, driven through its widgets and its tray menu, with the storage, the desktop, the
// service (on 127.0.0.1), the update call and the update check replaced by stand-ins.
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <system_error>

#include "app/app.h"
#include "app/tray_icon.h"
#include "app_fixture.h"
#include "fake_service.h"
#include "model/memory_services.h"
#include "views/theme.h"

namespace orvanta {

using testing::choose;
using testing::choose_in_tray;
using testing::click;
using testing::shown;
using testing::sign_in;
using testing::text_in_view;
using testing::tray_of;

class TestApp : public QObject {
    Q_OBJECT

    struct Fixture {
        std::shared_ptr<testing::MemoryListStorage> storage =
            std::make_shared<testing::MemoryListStorage>();
        std::shared_ptr<testing::RecordingDesktop> desktop =
            std::make_shared<testing::RecordingDesktop>();
        testing::FakeService service;
        // Shared with the sync threads, which may still call after the fixture is gone.
        std::shared_ptr<std::atomic<int>> update_calls = std::make_shared<std::atomic<int>>(0);
        SubdomainList& stored = storage->stored;
        std::vector<SubdomainList>& saves = storage->saves;
        QStringList& balloons = desktop->balloons;

        AppOptions options() {
            AppOptions o = testing::memory_app_options(storage, desktop);
            o.base_url = service.server.base_url();
            o.dashboard_services.sync = std::make_shared<CallSync>(
                [calls = update_calls](const std::string&) {
                    ++*calls;
                    return SyncOutcome{true, "IP actualizada"};
                },
                std::chrono::hours(1));
            auto dashboard_storage = std::make_shared<MemoryStorage>();
            dashboard_storage->before_save = [this](const SubdomainList& list) {
                saves.push_back(list);
            };
            o.dashboard_services.storage = dashboard_storage;
            return o;
        }
    };

    static SubdomainEntry paused(const std::string& fqdn) {
        SubdomainEntry entry = SubdomainEntry::create(fqdn, fqdn, "tok-" + fqdn);
        entry.set_enabled(false);
        return entry;
    }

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
        app.show();
        QCOMPARE(shown(app), view);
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
        if (view != QLatin1String("login")) f.stored = {paused("a.orvanta.test")};
        App app(f.options());
        app.show();
        if (view == QLatin1String("dashboard") && entries == 0)
            QVERIFY(testing::remove_the_only_row(app));
        if (view == QLatin1String("picker")) {
            QVERIFY(click(app, "add_button"));
            QVERIFY(sign_in(app));
        }
        QCOMPARE(shown(app), view);
        app.close();
        QCOMPARE(f.desktop->quits, hides ? 0 : 1);
        QVERIFY(!app.isVisible());
        QCOMPARE(tray_of(app) != nullptr, hides);
    }

    void adding_goes_to_the_login_without_a_session_and_to_the_picker_with_one() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        QVERIFY(click(app, "add_button"));
        QCOMPARE(shown(app), QStringLiteral("login"));
        QVERIFY(sign_in(app));
        QVERIFY(click(app, "back_button"));
        QCOMPARE(shown(app), QStringLiteral("dashboard"));
        // The session is kept: adding again goes straight to the picker, which lists with it.
        QVERIFY(click(app, "add_button"));
        QCOMPARE(shown(app), QStringLiteral("picker"));
        QTRY_COMPARE(f.service.last_list_cookie(), std::string("orvanta_session=s1"));
    }

    void back_from_the_picker_with_an_empty_list_drops_the_session() {
        Fixture f;
        App app(f.options());
        app.show();
        QVERIFY(sign_in(app));
        QVERIFY(click(app, "back_button"));
        QCOMPARE(shown(app), QStringLiteral("login"));
        // Without the session a new picker needs a new sign-in, and lists with its session.
        QVERIFY(sign_in(app));
        QTRY_COMPARE(f.service.last_list_cookie(), std::string("orvanta_session=s2"));
    }

    void a_chosen_subdomain_is_appended_enabled_and_saved_once() {
        Fixture f;
        f.stored = {paused("a.orvanta.test")};
        f.service.list({"a.orvanta.test", "b.orvanta.test", "B.orvanta.test"});
        App app(f.options());
        app.show();
        QVERIFY(click(app, "add_button"));
        QVERIFY(sign_in(app));
        QVERIFY(choose(app, QStringLiteral("b.orvanta.test")));
        QCOMPARE(testing::dashboard_rows(app), QStringList({"a.orvanta.test", "b.orvanta.test"}));
        QCOMPARE(f.saves.size(), size_t(1));
        QCOMPARE(f.saves[0].size(), size_t(2));
        QCOMPARE(f.saves[0][1].fqdn(), std::string("b.orvanta.test"));
        QCOMPARE(f.saves[0][1].token(), std::string("tok-b.orvanta.test"));
        QVERIFY(f.saves[0][1].enabled());

        // fqdns compare case-sensitively: "B…" is still offered and is a third entry.
        QVERIFY(click(app, "add_button"));
        QVERIFY(choose(app, QStringLiteral("B.orvanta.test")));
        QCOMPARE(f.saves.size(), size_t(2));
        QCOMPARE(f.saves[1].size(), size_t(3));
        QCOMPARE(testing::dashboard_rows(app).size(), 3);
    }

    void a_failed_save_while_adding_still_opens_the_dashboard_and_says_so() {
        Fixture f;
        f.storage->fail_saves = true;
        f.service.list({"b.orvanta.test"});
        App app(f.options());
        app.show();
        QVERIFY(sign_in(app));
        QVERIFY(choose(app, QStringLiteral("b.orvanta.test")));
        QCOMPARE(shown(app), QStringLiteral("dashboard"));
        auto* error = testing::in_view<QLabel>(app, QStringLiteral("save_error_label"));
        QVERIFY(error && !error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("No se pudo guardar la configuración: sin espacio"));
    }

    void logout_empties_list_and_session() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        QVERIFY(click(app, "add_button"));
        QVERIFY(sign_in(app));
        QVERIFY(click(app, "back_button"));
        testing::answer_next_question(QMessageBox::Yes);
        QVERIFY(click(app, "change_account_button"));
        QCOMPARE(shown(app), QStringLiteral("login"));
        // Neither the list nor the session is left: the next picker offers "a" again, with the
        // session of a new sign-in.
        f.service.list({"a.orvanta.test"});
        QVERIFY(sign_in(app));
        QVERIFY(choose(app, QStringLiteral("a.orvanta.test")));
        QCOMPARE(f.service.last_list_cookie(), std::string("orvanta_session=s2"));
        QCOMPARE(testing::dashboard_rows(app), QStringList({"a.orvanta.test"}));
        app.close();
        QCOMPARE(f.desktop->quits, 0);  // a dashboard with an entry again: to the tray
    }

    // A success that arrives after another one replaced the login view still moves the window:
    // a password attempt waits for the service while a Google attempt succeeds.
    void a_late_login_success_leaves_any_view_for_the_picker() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        f.service.stall_password_logins = true;
        testing::GatedGoogle google;
        AppOptions options = f.options();
        options.google = google.login();
        App app(options);
        app.show();
        QCOMPARE(shown(app), QStringLiteral("dashboard"));
        QTRY_COMPARE(f.update_calls->load(), 1);
        QVERIFY(click(app, "add_button"));
        QVERIFY(testing::submit_password(app));
        QVERIFY(f.service.server.wait_for_requests(1));
        QVERIFY(click(app, "google_button"));
        QTRY_COMPARE(google.attempts(), 1);
        google.open();
        QTRY_COMPARE(shown(app), QStringLiteral("picker"));
        QWidget* first_picker = testing::shown_view(app);
        QTRY_COMPARE(f.service.last_list_cookie(), std::string("orvanta_session=s1"));

        f.service.server.release_stalled();
        QTRY_VERIFY(testing::shown_view(app) != first_picker);
        QCOMPARE(shown(app), QStringLiteral("picker"));
        QTRY_COMPARE(f.service.last_list_cookie(), std::string("orvanta_session=s2"));
    }

    void the_update_notice_reaches_every_later_dashboard() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        f.service.list({"b.orvanta.test"});
        AppOptions options = f.options();
        options.updates =
            std::make_shared<testing::FixedUpdate>(UpdateInfo{"1.3.0", "http://x/download"});
        App app(options);
        app.show();
        QVERIFY(click(app, "add_button"));  // the login view shows when the answer comes
        QTest::qWait(1000);
        QVERIFY(sign_in(app));
        QVERIFY(click(app, "back_button"));
        const QString notice = QStringLiteral("Hay una versión nueva (1.3.0).");
        QCOMPARE(text_in_view(app, QStringLiteral("update_label")), notice);
        testing::answer_next_question(QMessageBox::Yes);
        QVERIFY(click(app, "change_account_button"));
        QVERIFY(sign_in(app));
        QVERIFY(choose(app, QStringLiteral("b.orvanta.test")));
        QCOMPARE(text_in_view(app, QStringLiteral("update_label")), notice);
    }

    void the_update_check_result_is_relayed_to_the_current_dashboard() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        AppOptions options = f.options();
        options.updates = std::make_shared<testing::FixedUpdate>(UpdateInfo{"2.0", "http://x/d"});
        App app(options);
        app.show();
        QTRY_COMPARE(text_in_view(app, QStringLiteral("update_label")),
                     QStringLiteral("Hay una versión nueva (2.0)."));
    }

    void tray_commands_are_carried_out_in_order() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.close();
        QVERIFY(!app.isVisible());
        TrayIcon* icon = tray_of(app);
        QVERIFY(icon != nullptr);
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
        QCOMPARE(tray_of(app), icon);
        QCOMPARE(f.balloons,
                 QStringList({QStringLiteral("Orvanta | Sigue sincronizando en segundo plano.")}));

        // "quit" then "open" between two polls: quits, and the "open" is never carried out.
        actions[1]->trigger();
        actions[0]->trigger();
        QTRY_COMPARE(f.desktop->quits, 1);
        QTest::qWait(400);
        QVERIFY(!app.isVisible());
        QVERIFY(tray_of(app) == nullptr);
        QCOMPARE(f.desktop->quits, 1);
    }

    // A subdomain's break or recovery is news only while the window is in the tray: an open
    // window shows it on the row, and a window that cannot go to the tray has no icon to speak.
    // The subdomain works, then fails once the window is where the row says.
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
        f.desktop->tray = window != QLatin1String("minimised");
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        auto failing = std::make_shared<std::atomic<bool>>(false);
        AppOptions options = f.options();
        options.dashboard_services.sync = std::make_shared<CallSync>(
            [calls = f.update_calls, failing](const std::string&) {
                ++*calls;
                return *failing ? SyncOutcome{false, "Sin conexión"}
                                : SyncOutcome{true, "IP actualizada"};
            },
            std::chrono::milliseconds(5));
        App app(options);
        app.show();
        QTRY_VERIFY(*f.update_calls > 0);
        if (window != QLatin1String("open")) app.close();
        if (window == QLatin1String("restored")) {
            choose_in_tray(app, 0);
            QTRY_VERIFY(app.isVisible());
        }
        if (window == QLatin1String("quit")) {
            choose_in_tray(app, 1);
            QTRY_COMPARE(f.desktop->quits, 1);
        }
        // Past a drain of the reports, so that the successes count before the failures.
        QTest::qWait(1300);
        f.balloons.clear();  // the one-time balloon of the first hide
        *failing = true;
        // A quitting window has stopped its workers: no failure comes at all.
        const int calls = *f.update_calls;
        if (window != QLatin1String("quit")) QTRY_VERIFY(*f.update_calls > calls + 5);
        const QStringList expected{
            QStringLiteral("No se pudo actualizar a.orvanta.test | Sin conexión")};
        if (shown) {
            QTRY_COMPARE(f.balloons, expected);
        } else {
            QTest::qWait(1300);
            QCOMPARE(f.balloons, QStringList());
        }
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
        choose_in_tray(app, 0);
        choose_in_tray(app, 0);
        QTRY_VERIFY(app.isVisible());
        QTest::qWait(400);
        QVERIFY(app.isVisible());
        QCOMPARE(f.desktop->quits, 0);
    }

    void closing_without_a_system_tray_minimises() {
        Fixture f;
        f.desktop->tray = false;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.close();
        // Hidden, the window could never come back: it goes to the taskbar instead.
        QVERIFY(app.isMinimized());
        QVERIFY(app.isVisible());
        QVERIFY(tray_of(app) == nullptr);
        QCOMPARE(f.desktop->quits, 0);
        QCOMPARE(shown(app), QStringLiteral("dashboard"));
    }

    void open_restores_a_window_minimised_before_it_was_hidden() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        App app(f.options());
        app.show();
        app.showMinimized();
        app.close();
        QVERIFY(!app.isVisible());
        choose_in_tray(app, 0);
        QTRY_VERIFY(app.isVisible());
        QVERIFY(!app.isMinimized());
    }

    // Out of threads: the update check, the sync workers and the picker's load each say so (or,
    // for the check, show nothing) instead of ending the program.
    void without_threads_everything_reports_a_failure() {
        Fixture f;
        f.stored = {SubdomainEntry::create("a", "a.orvanta.test", "tok")};
        AppOptions options = f.options();
        options.updates = std::make_shared<testing::FixedUpdate>(UpdateInfo{"2.0", "http://x/d"});
        options.dashboard_services.start_thread = nullptr;  // the window's seam serves the views
        options.start_thread = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        App app(options);
        app.show();
        QCOMPARE(shown(app), QStringLiteral("dashboard"));
        auto status = [&app] { return text_in_view(app, QStringLiteral("status_label")); };
        const QString sync_failed = QStringLiteral("No se pudo iniciar la sincronización: ");
        QTRY_VERIFY2(status().startsWith(sync_failed), qPrintable(status()));
        QTest::qWait(400);  // past the moment the update check would have started
        QVERIFY(testing::in_view<QLabel>(app, QStringLiteral("update_label")) == nullptr);
        QCOMPARE(f.update_calls->load(), 0);

        // The login view's attempts have threads of their own; the picker's load has none.
        QVERIFY(click(app, "add_button"));
        QVERIFY(sign_in(app));
        QVERIFY2(status().startsWith(QStringLiteral("No se pudo cargar la lista: ")),
                 qPrintable(status()));
        QVERIFY(click(app, "back_button"));
        QCOMPARE(shown(app), QStringLiteral("dashboard"));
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
        app.show();
        QCOMPARE(shown(app), QStringLiteral("login"));
        const QImage real =
            TrayIcon::tray_image(QStringLiteral(ORVANTA_ICON_PATH)).pixmap(64, 64).toImage();
        QVERIFY(real.pixelColor(32, 32) != QColor("#8b5cf6") ||
                real.pixelColor(0, 0) != QColor("#8b5cf6"));
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestApp)
#include "test_app.moc"
