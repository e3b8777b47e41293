// A dashboard on a machine whose network comes back: Qt's NetworkManager backend listens to a
// stand-in NetworkManager on a private system bus, and the update call of every enabled
// subdomain reaches a loopback service soon after the stand-in reports the machine online, or at
// the end of the minute when it came back within a minute of the last such sync.
#include <QElapsedTimer>
#include <QNetworkInformation>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>
#include <string>

#include "base/settings.h"
#include "model/memory_services.h"
#include "support/fake_http_server.h"
#include "sync/clock_reading.h"
#include "sync/update_call.h"
#include "views/dashboard_view.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::RecordedRequest;

namespace {

constexpr int WAIT_MS = 10000;  // generous bound for anything a test waits for
// What the user is promised: the call leaves this soon after the network reports online.
constexpr int RETURN_LIMIT_MS = 3000;
constexpr int NM_DISCONNECTED = 20;
constexpr int NM_CONNECTED_GLOBAL = 70;

// A private system bus with a stand-in NetworkManager on it (tests/support). Both processes
// end with the object.
class StandInNetworkManager {
  public:
    // Empty when all is running; otherwise what failed.
    QString start(int state) {
        if (!_dir.isValid()) return QStringLiteral("no temporary directory");
        _bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=" ORVANTA_TEST_SUPPORT_DIR "/system-bus.conf"),
                    QStringLiteral("--address=unix:path=") + _dir.filePath(QStringLiteral("bus")),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!_bus.waitForReadyRead(WAIT_MS)) return QStringLiteral("dbus-daemon did not start");
        const QByteArray address = _bus.readLine().trimmed();
        // Read once, when Qt first reaches for the system bus: before the backend loads.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

        _service.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(ORVANTA_TEST_SUPPORT_DIR "/network_manager_standin.py"),
                        QString::number(state)});
        if (read_line() != "ready") return QStringLiteral("the stand-in did not start");
        return {};
    }

    // Sends the state's PropertiesChanged signal; returns once it has gone out.
    bool set_state(int state) {
        _service.write(QByteArray::number(state) + '\n');
        QByteArray line;
        do {
            line = read_line();
        } while (line == "read");
        return line == "state " + QByteArray::number(state);
    }

    ~StandInNetworkManager() {
        for (QProcess* process : {&_service, &_bus}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(WAIT_MS);
        }
    }

  private:
    QByteArray read_line() {
        while (!_service.canReadLine()) {
            if (!_service.waitForReadyRead(WAIT_MS)) return {};
        }
        return _service.readLine().trimmed();
    }

    QTemporaryDir _dir;
    QProcess _bus;
    QProcess _service;
};

SubdomainEntry entry(const std::string& fqdn, bool enabled) {
    SubdomainEntry made = SubdomainEntry::create(fqdn, fqdn, "token-" + fqdn);
    made.set_enabled(enabled);
    return made;
}

DashboardServices services_calling(const FakeHttpServer& service) {
    DashboardServices services;
    services.sync = std::make_shared<CallSync>(
        [base_url = service.base_url()](const std::string& token) {
            UpdateCallOptions options;
            options.base_url = base_url;
            return sync_once(token, options);
        },
        std::chrono::seconds(SYNC_INTERVAL_SECONDS));
    services.storage = std::make_shared<MemoryStorage>();
    services.startup = std::make_shared<MemoryStartup>();
    return services;
}

int calls_with_token(const FakeHttpServer& server, const std::string& token) {
    int count = 0;
    for (const RecordedRequest& request : server.requests()) {
        count += request.query.find("token=" + token + "&") != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace

class TestNetworkReturn : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        const QString failure = _network_manager.start(NM_DISCONNECTED);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void update_call_leaves_soon_after_the_network_is_online() {
        FakeHttpServer service;
        service.reply(FakeHttpServer::GET, "/api/update", 200, "good 203.0.113.9");
        SubdomainList list{entry("casa.orvanta.test", true), entry("pausado.orvanta.test", false)};
        QWidget window;
        DashboardView dashboard(
            &window, list, [] {}, [] {}, services_calling(service));

        // The worker's own call at start (its thread starts from the event loop), then the
        // backend is listening to the stand-in.
        QTRY_VERIFY_WITH_TIMEOUT(!service.requests().empty(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(QNetworkInformation::instance() != nullptr, WAIT_MS);
        QCOMPARE(QNetworkInformation::instance()->backendName(), QStringLiteral("networkmanager"));
        QCOMPARE(QNetworkInformation::instance()->reachability(),
                 QNetworkInformation::Reachability::Disconnected);

        QVERIFY(_network_manager.set_state(NM_CONNECTED_GLOBAL));
        QTRY_COMPARE_WITH_TIMEOUT(calls_with_token(service, "token-casa.orvanta.test"), 2,
                                  RETURN_LIMIT_MS);
        QCOMPARE(QNetworkInformation::instance()->reachability(),
                 QNetworkInformation::Reachability::Online);
        QCOMPARE(calls_with_token(service, "token-pausado.orvanta.test"), 0);

        // Dropping and coming back within the minute waits for the minute's end: no third call
        // yet.
        QVERIFY(_network_manager.set_state(NM_DISCONNECTED));
        QVERIFY(_network_manager.set_state(NM_CONNECTED_GLOBAL));
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(),
                     QNetworkInformation::Reachability::Online);
        QTest::qWait(500);
        QCOMPARE(calls_with_token(service, "token-casa.orvanta.test"), 2);
        dashboard.stop();
    }

    // The second return of a flapping connection may be the one with the new address. The
    // dashboard's clocks say 57 s have gone by since the sync of the first return, so the minute
    // ends 3 s after the second: one call then, however many returns came before it.
    void a_return_within_the_minute_syncs_at_its_end() {
        constexpr int left_of_minute_ms = 3000;
        // A timer's and a clock's milliseconds may round apart by one.
        constexpr int rounding_ms = 2;
        FakeHttpServer service;
        service.reply(FakeHttpServer::GET, "/api/update", 200, "nochg 203.0.113.9");
        SubdomainList list{entry("casa.orvanta.test", true), entry("pausado.orvanta.test", false)};
        auto clocks = std::make_shared<ClockReading>(read_clocks());
        // The re-sync first reads the clocks when it starts listening; the backend is loaded
        // already, by the test before, so its instance does not tell.
        auto clock_reads = std::make_shared<int>(0);
        DashboardServices services = services_calling(service);
        services.clock = std::make_shared<FixedClock>(QTime::currentTime(), [clocks, clock_reads] {
            ++*clock_reads;
            return *clocks;
        });
        QVERIFY(_network_manager.set_state(NM_DISCONNECTED));
        QWidget window;
        DashboardView dashboard(
            &window, list, [] {}, [] {}, services);

        QTRY_VERIFY_WITH_TIMEOUT(!service.requests().empty(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(*clock_reads > 0, WAIT_MS);
        QVERIFY(QNetworkInformation::instance() != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(QNetworkInformation::instance()->reachability(),
                                  QNetworkInformation::Reachability::Disconnected, WAIT_MS);
        QVERIFY(_network_manager.set_state(NM_CONNECTED_GLOBAL));
        QTRY_COMPARE_WITH_TIMEOUT(calls_with_token(service, "token-casa.orvanta.test"), 2,
                                  RETURN_LIMIT_MS);

        clocks->steady += std::chrono::seconds(57);
        clocks->wall += std::chrono::seconds(57);
        QElapsedTimer since_second_return;
        since_second_return.start();
        for (int flap = 0; flap < 2; ++flap) {
            QVERIFY(_network_manager.set_state(NM_DISCONNECTED));
            QVERIFY(_network_manager.set_state(NM_CONNECTED_GLOBAL));
        }
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(),
                     QNetworkInformation::Reachability::Online);
        QCOMPARE(calls_with_token(service, "token-casa.orvanta.test"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(calls_with_token(service, "token-casa.orvanta.test"), 3,
                                  left_of_minute_ms + RETURN_LIMIT_MS);
        QVERIFY2(since_second_return.elapsed() >= left_of_minute_ms - rounding_ms,
                 qPrintable(QStringLiteral("the call left %1 ms after the second return")
                                .arg(since_second_return.elapsed())));
        QTest::qWait(500);
        QCOMPARE(calls_with_token(service, "token-casa.orvanta.test"), 3);
        QCOMPARE(calls_with_token(service, "token-pausado.orvanta.test"), 0);
        dashboard.stop();
    }

  private:
    StandInNetworkManager _network_manager;
};

QTEST_MAIN(TestNetworkReturn)
#include "test_network_return.moc"
