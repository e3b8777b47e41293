// The window's notices on a desktop with a notification service: a stand-in
// org.freedesktop.Notifications on a private session bus (tests/support/desktop-session) records
// what reaches it. With the service there every notice goes to it, whatever the tray, with the
// program's name, icon, desktop entry and an urgency by meaning, its text escaped only for a
// service that reads markup; without one the tray icon's balloon shows them.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "app/app.h"
#include "app/desktop_notifier.h"
#include "app/icon_file.h"
#include "app_fixture.h"
#include "model/health_notices.h"
#include "model/memory_services.h"
#include "support/desktop_standin.h"
#include "views/theme.h"

namespace orvanta {

using testing::DesktopStandIn;

namespace {

const QString NOTIFICATIONS = QStringLiteral("org.freedesktop.Notifications");
const QString ICON = QStringLiteral(ORVANTA_ICON_PATH);
const QString FIRST_HIDE = QStringLiteral("Sigue sincronizando en segundo plano.");

// The window's seams, with a dashboard whose one subdomain is synced by nobody.
struct Fixture {
    std::shared_ptr<testing::MemoryListStorage> storage =
        std::make_shared<testing::MemoryListStorage>();
    std::shared_ptr<testing::RecordingDesktop> desktop =
        std::make_shared<testing::RecordingDesktop>();
    QStringList& balloons = desktop->balloons;  // "title | text": Qt's own balloons

    AppOptions options() {
        storage->stored = {SubdomainEntry::create("a", "a.orvanta.test", "t")};
        AppOptions o = testing::memory_app_options(storage, desktop);
        o.icon_path = ICON;
        return o;
    }
};

// One subdomain's calls, every 5 ms: they succeed until `failing` is set and fail while it is.
struct SwitchableSync {
    std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    void serve(AppOptions& options) const {
        options.dashboard_services.sync = std::make_shared<CallSync>(
            [failing = failing, calls = calls](const std::string&) {
                ++*calls;
                return *failing ? SyncOutcome{false, "Sin conexión"}
                                : SyncOutcome{true, "IP actualizada"};
            },
            std::chrono::milliseconds(5));
    }

    // Shows the window and hides it to the tray once the first result is in: the first hide's
    // notice. The successes so far are drained before this returns.
    static void show_then_hide(App& app, const SwitchableSync& sync) {
        app.show();
        QTRY_VERIFY(*sync.calls > 0);
        app.close();
        QTest::qWait(1300);
    }
};

HealthNotice notice(HealthNotice::Kind kind, const std::string& message) {
    return make_health_notice(kind,
                              {"a.orvanta.test", kind == HealthNotice::Kind::recovered, message});
}

}  // namespace

class TestDesktopNotices : public QObject {
    Q_OBJECT

    DesktopStandIn _service{QStringLiteral("notification_standin.py"), NOTIFICATIONS};
    QTemporaryDir _data_dirs;  // the only XDG data directory besides the test's own home

    // The Notify calls recorded so far, once there are `count`.
    QList<QJsonObject> notifies(int count) {
        QList<QJsonObject> calls;
        QDeadlineTimer deadline(DesktopStandIn::WAIT_MS);
        while ((calls = _service.calls(QStringLiteral("Notify"))).size() < count &&
               !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        return calls;
    }

    static QString hint_type(const QJsonObject& call, const QString& name) {
        return call[QStringLiteral("hints")][name][QStringLiteral("type")].toString();
    }
    static QJsonValue hint(const QJsonObject& call, const QString& name) {
        return call[QStringLiteral("hints")][name][QStringLiteral("value")];
    }

    static void install_icon(bool installed) {
        const QString dir =
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/icons/hicolor/48x48/apps");
        const QString file = dir + QStringLiteral("/orvanta-sync.png");
        if (installed) {
            QVERIFY(QDir().mkpath(dir));
            QVERIFY(first_icon_image(ICON).save(file));
        } else {
            QFile::remove(file);
        }
    }

  private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty(),
                 "run through tests/support/desktop-session");
        QVERIFY(!qEnvironmentVariable("XDG_DATA_HOME").isEmpty());
        // An icon the machine's own packages installed must not decide what the notices carry.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(_data_dirs.path()));
        register_theme(*qApp);
    }

    void cleanup() { install_icon(false); }

    void every_notice_goes_to_the_service_with_its_urgency_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("urgency");
        QTest::newRow("first hide")
            << QStringLiteral("hide") << QStringLiteral("Orvanta") << FIRST_HIDE << 0;
        QTest::newRow("broken") << QStringLiteral("broken")
                                << QStringLiteral("No se pudo actualizar a.orvanta.test")
                                << QStringLiteral("Sin conexión") << 1;
        QTest::newRow("working again")
            << QStringLiteral("recovered") << QStringLiteral("a.orvanta.test vuelve a estar al día")
            << QStringLiteral("IP actualizada") << 0;
    }
    void every_notice_goes_to_the_service_with_its_urgency() {
        QFETCH(QString, event);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        QFETCH(int, urgency);
        QVERIFY2(_service.start().isEmpty(), "the notification stand-in did not start");
        install_icon(true);
        Fixture f;
        SwitchableSync sync;
        AppOptions options = f.options();
        sync.serve(options);
        App app(options);
        SwitchableSync::show_then_hide(app, sync);  // to the tray: the first hide's notice
        if (event != QLatin1String("hide")) *sync.failing = true;
        if (event == QLatin1String("recovered")) {
            QCOMPARE(notifies(2).size(), 2);  // first it broke
            *sync.failing = false;
        }
        const int expected = event == QLatin1String("hide")     ? 1
                             : event == QLatin1String("broken") ? 2
                                                                : 3;
        const QList<QJsonObject> calls = notifies(expected);
        QCOMPARE(calls.size(), expected);
        const QJsonObject& call = calls.last();
        QCOMPARE(call["app_name"].toString(), QStringLiteral("Orvanta sync"));
        QCOMPARE(call["replaces_id"].toInt(), 0);
        QCOMPARE(call["app_icon"].toString(), QStringLiteral("orvanta-sync"));
        QCOMPARE(call["summary"].toString(), summary);
        QCOMPARE(call["body"].toString(), body);
        QCOMPARE(call["actions"].toArray(), QJsonArray());
        QCOMPARE(call["expire_timeout"].toInt(), -1);
        QCOMPARE(hint_type(call, QStringLiteral("urgency")), QStringLiteral("y"));
        QCOMPARE(hint(call, QStringLiteral("urgency")).toInt(), urgency);
        QCOMPARE(hint_type(call, QStringLiteral("desktop-entry")), QStringLiteral("s"));
        QCOMPARE(hint(call, QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("orvanta-sync"));
        // The installed icon is named; no image travels.
        QVERIFY(!call["hints"].toObject().contains(QStringLiteral("image-data")));
        QCOMPARE(f.balloons, QStringList());
    }

    // Without the installed icon the daemon could find nothing by name: the notice carries the
    // program's own image.
    void without_an_installed_icon_the_image_travels() {
        QVERIFY2(_service.start().isEmpty(), "the notification stand-in did not start");
        DesktopNotifier notifier(ICON);
        QVERIFY(notifier.send({QStringLiteral("Orvanta"), FIRST_HIDE}));
        const QList<QJsonObject> calls = notifies(1);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0]["app_icon"].toString(), QString());
        QCOMPARE(hint_type(calls[0], QStringLiteral("image-data")), QStringLiteral("(iiibiiay)"));
        const QJsonArray image = hint(calls[0], QStringLiteral("image-data")).toArray();
        QCOMPARE(image.size(), 7);
        QCOMPARE(image[0].toInt(), 64);   // width
        QCOMPARE(image[1].toInt(), 64);   // height
        QCOMPARE(image[2].toInt(), 256);  // row stride
        QCOMPARE(image[3].toBool(), true);
        QCOMPARE(image[4].toInt(), 8);
        QCOMPARE(image[5].toInt(), 4);
        const QByteArray pixels = QByteArray::fromBase64(image[6].toString().toLatin1());
        QImage expected;
        for (const QImage& candidate : read_ico_images(ICON)) {
            if (candidate.width() == 64)
                expected = candidate.convertToFormat(QImage::Format_RGBA8888);
        }
        QVERIFY(!expected.isNull());
        QCOMPARE(pixels.size(), qsizetype(64 * 256));
        QVERIFY(pixels == QByteArray(reinterpret_cast<const char*>(expected.constBits()),
                                     expected.sizeInBytes()));
    }

    // A service that reads markup gets entities; one that does not gets the text as it is. The
    // health notice's own neutralising of tags must not add a second layer.
    void the_body_is_escaped_only_for_a_service_that_reads_markup_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        const QString raw = QStringLiteral("R&D <b>1</b> > 0");
        QTest::newRow("markup") << true << raw
                                << QStringLiteral("R&amp;D &lt;b&gt;1&lt;/b&gt; &gt; 0");
        QTest::newRow("plain") << false << raw << raw;
        // "Error 502 & <b>caído</b>" as the row shows it, through the health notice.
        const QString health = notice(HealthNotice::Kind::broken, "Error 502 & <b>caído</b>").text;
        QTest::newRow("health notice, markup")
            << true << health << QStringLiteral("Error 502 &amp; ‹b›caído‹/b›");
        QTest::newRow("health notice, plain")
            << false << health << QStringLiteral("Error 502 & ‹b›caído‹/b›");
        QTest::newRow("entity-like text, markup")
            << true << QStringLiteral("&amp; &lt;") << QStringLiteral("&amp;amp; &amp;lt;");
    }
    void the_body_is_escaped_only_for_a_service_that_reads_markup() {
        QFETCH(bool, markup);
        QFETCH(QString, text);
        QFETCH(QString, body);
        const QStringList arguments =
            markup ? QStringList{QStringLiteral("--markup")} : QStringList();
        QVERIFY2(_service.start(arguments).isEmpty(), "the notification stand-in did not start");
        DesktopNotifier notifier(ICON);
        const QString title = QStringLiteral("No se pudo actualizar R&D");
        QVERIFY(notifier.send({title, text, DesktopNotice::Urgency::normal}));
        const QList<QJsonObject> calls = notifies(1);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0]["body"].toString(), body);
        QCOMPARE(calls[0]["summary"].toString(), title);  // a summary is never markup
    }

    // What a server reads is asked once, and again only of a new server: a daemon replaced by
    // one that reads no markup must get plain text from then on.
    void capabilities_are_asked_once_per_server() {
        QVERIFY2(_service.start({QStringLiteral("--markup")}).isEmpty(),
                 "the notification stand-in did not start");
        DesktopNotifier notifier(ICON);
        for (int i = 0; i < 3; ++i)
            QVERIFY(notifier.send({QStringLiteral("t"), QStringLiteral("a & b")}));
        QList<QJsonObject> calls = notifies(3);
        QCOMPARE(calls.size(), 3);
        for (const QJsonObject& call : calls) {
            QCOMPARE(call["body"].toString(), QStringLiteral("a &amp; b"));
        }
        QCOMPARE(_service.calls(QStringLiteral("GetCapabilities")).size(), 1);

        QVERIFY2(_service.start().isEmpty(), "the second stand-in did not start");
        QVERIFY(notifier.send({QStringLiteral("t"), QStringLiteral("a & b")}));
        calls = notifies(1);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0]["body"].toString(), QStringLiteral("a & b"));
        QCOMPARE(_service.calls(QStringLiteral("GetCapabilities")).size(), 1);
    }

    // Nothing owns the name (no daemon, or it crashed): Qt's balloon shows every notice.
    void without_a_service_the_tray_balloon_shows_them() {
        _service.kill();
        QVERIFY(!_service.name_owned());
        Fixture f;
        SwitchableSync sync;
        AppOptions options = f.options();
        sync.serve(options);
        App app(options);
        SwitchableSync::show_then_hide(app, sync);
        *sync.failing = true;
        QTRY_COMPARE(f.balloons.size(), 2);
        QCOMPARE(
            f.balloons,
            QStringList({QStringLiteral("Orvanta | ") + FIRST_HIDE,
                         QStringLiteral("No se pudo actualizar a.orvanta.test | Sin conexión")}));
        QVERIFY(!DesktopNotifier(ICON).send({QStringLiteral("t"), QStringLiteral("b")}));
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestDesktopNotices)
#include "test_desktop_notices.moc"
