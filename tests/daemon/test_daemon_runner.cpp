// The service's run loop on a real state folder with a stand-in update call: results logged and
// recorded, the list's changes picked up without a restart, an unreadable list or token never
// stopping the rest, and a stop that stops every worker.
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "daemon/service_runner.h"
#include "daemon/service_state.h"
#include "daemon/status_file.h"

using namespace orvanta;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Upper bound for the waiting macros, not a delay: they return as soon as their condition holds,
// so only a failing test takes the full ten seconds.
constexpr int WAIT_MS = 10000;

// Counts calls per token; shared with the engine's threads, which may outlive a test.
struct CallCounts {
    std::mutex mutex;
    std::map<std::string, int> calls;

    // A token that was never called reads as 0, because operator[] inserts a zero count. That
    // insertion also writes to the map, so the lock is needed even to read.
    int of(const std::string& token) {
        std::lock_guard lock(mutex);
        return calls[token];
    }
};

// One enabled and one disabled entry, so a test can tell a worker that should run (a) from one
// that should not (b).
SubdomainList two_entries() {
    SubdomainList list{SubdomainEntry::create("a", "a.test", "token-a"),
                       SubdomainEntry::create("b", "b.test", "token-b")};
    list[1].set_enabled(false);
    return list;
}

}  // namespace

class TestDaemonRunner : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir _dir;
    std::unique_ptr<ServiceState> _state;
    // Replaced for each test. The call lambda keeps its own reference, so a call that ends late
    // counts into its own test's object and not into the next one's.
    std::shared_ptr<CallCounts> _counts;
    QStringList _log;

    // Builds a runner with a counting fake call, short intervals and a fixed clock. The log
    // callback captures this, and each test holds its runner in a local variable, so the runner is
    // gone before init() replaces the state.
    std::unique_ptr<ServiceRunner> make_runner() {
        RunnerSeams seams;
        seams.call = [counts = _counts](const std::string& token) {
            std::lock_guard lock(counts->mutex);
            ++counts->calls[token];
            // The reply carries the token's length, not its text: "token-a" has 7 characters,
            // which gives "respuesta 7". That lets a test expect an exact message while no token
            // reaches the log.
            return SyncOutcome{token != "token-bad", "respuesta " + std::to_string(token.size())};
        };
        seams.interval = 300ms;
        seams.poll = 100ms;
        // A constant time lets the recorded result be compared whole, timestamp included.
        seams.now = [] { return std::int64_t(1766300000); };
        return std::make_unique<ServiceRunner>(
            *_state, [this](const std::string& line) { _log << QString::fromStdString(line); },
            seams);
    }

    bool logged(const QString& text) const {
        return std::any_of(_log.begin(), _log.end(),
                           [&](const QString& line) { return line.contains(text); });
    }

    LastResults status() const { return read_status_file(_state->status_path()); }

  private slots:
    void init() {
        // One folder per test function, so no test reads the list or status file another one left
        // behind.
        const fs::path dir = fs::path(_dir.path().toStdString()) / QTest::currentTestFunction();
        _state = std::make_unique<ServiceState>(dir);
        _counts = std::make_shared<CallCounts>();
        _log.clear();
    }

    void results_are_logged_and_recorded() {
        _state->save(two_entries());
        const auto runner = make_runner();
        runner->start();
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("a.test: respuesta 7")), WAIT_MS);
        // The log line and the status record are separate effects, so seeing the first does not
        // prove the second; each gets its own wait.
        QTRY_VERIFY_WITH_TIMEOUT(status().count("a.test") == 1, WAIT_MS);
        QCOMPARE(status().at("a.test"), (LastResult{true, "respuesta 7", 1766300000}));
        QCOMPARE(_counts->of("token-b"), 0);
        QVERIFY(status().count("b.test") == 0);
        // Both tokens start with "token-", so this one check covers the enabled and the disabled
        // entry.
        for (const QString& line : _log) QVERIFY2(!line.contains("token-"), qPrintable(line));
    }

    void changes_are_picked_up_without_a_restart() {
        _state->save(two_entries());
        const auto runner = make_runner();
        runner->start();
        QTRY_VERIFY_WITH_TIMEOUT(_counts->of("token-a") > 0, WAIT_MS);
        SubdomainList list = _state->load();
        list[1].set_enabled(true);
        // Entry b is enabled by index before a is erased, since erasing moves b to position 0.
        list.erase(list.begin());
        _state->save(list);
        QTRY_VERIFY_WITH_TIMEOUT(status().count("b.test") == 1, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(status().count("a.test") == 0, WAIT_MS);
        // The removed subdomain's worker stopped: at most the call it was in still ends.
        const int a_calls = _counts->of("token-a");
        // More than three 300 ms intervals: a worker still running would pass the one extra call
        // allowed below.
        QTest::qWait(1000);
        QVERIFY(_counts->of("token-a") <= a_calls + 1);
        QVERIFY(_counts->of("token-b") >= 2);
    }

    // A list that cannot be read leaves the workers as they were, and its repair is read.
    void an_unreadable_list_keeps_the_workers() {
        _state->save(two_entries());
        const auto runner = make_runner();
        runner->start();
        QTRY_VERIFY_WITH_TIMEOUT(_counts->of("token-a") > 0, WAIT_MS);
        // Written straight to the file, past ServiceState, because save() takes a list and this
        // text must not parse.
        std::ofstream(_state->where().path, std::ios::trunc) << "{ roto";
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("No se pudo leer config.json")), WAIT_MS);
        const int before = _counts->of("token-a");
        // Two more calls are needed: one may already have been under way when the count was taken,
        // but the second shows the worker still repeating.
        QTRY_VERIFY_WITH_TIMEOUT(_counts->of("token-a") >= before + 2, WAIT_MS);
        std::ofstream(_state->where().path, std::ios::trunc)
            << R"({"subdomains": [{"name": "c", "fqdn": "c.test", "token": "token-c"}]})";
        QTRY_VERIFY_WITH_TIMEOUT(_counts->of("token-c") > 0, WAIT_MS);
        const int a_calls = _counts->of("token-a");
        QTest::qWait(1000);
        QVERIFY(_counts->of("token-a") <= a_calls + 1);
    }

    // The vault cannot give a token back (a token file gone, a blob of another machine): the
    // service says so, records it, and the others go on.
    void an_unreadable_token_is_reported() {
        SubdomainList list = two_entries();
        list[1].set_enabled(true);
        _state->save(list);
        nlohmann::ordered_json document;
        {
            std::ifstream in(_state->where().path);
            document = nlohmann::ordered_json::parse(in);
        }
        // Every field of the saved token except "vault" is overwritten, so the entry keeps its
        // shape while the token in it can no longer be recovered.
        for (auto& [key, value] : document["subdomains"][0]["token"].items()) {
            if (key != "vault") value = "00";
        }
        std::ofstream(_state->where().path, std::ios::trunc) << document.dump(2);
        const auto runner = make_runner();
        runner->start();
        QTRY_VERIFY_WITH_TIMEOUT(status().count("b.test") == 1, WAIT_MS);
        QVERIFY(logged(QString::fromUtf8(SERVICE_TOKEN_UNREADABLE_TEXT)));
        QCOMPARE(QString::fromStdString(status().at("a.test").message),
                 QString::fromUtf8(SERVICE_TOKEN_UNREADABLE_TEXT));
        // The unreadable token must not turn into an update call with an empty one.
        QCOMPARE(_counts->of(""), 0);
    }

    void a_stop_stops_every_worker() {
        _state->save(two_entries());
        const auto runner = make_runner();
        QSignalSpy stopped(runner.get(), &ServiceRunner::stopped);
        runner->start();
        QTRY_VERIFY_WITH_TIMEOUT(_counts->of("token-a") > 0, WAIT_MS);
        // Queued, so the request is handled by the event loop that the next wait runs, not inside
        // this call. It goes by name, so request_stop must stay known to Qt's meta-object system.
        QMetaObject::invokeMethod(runner.get(), "request_stop", Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, WAIT_MS);
        const int a_calls = _counts->of("token-a");
        QTest::qWait(1000);
        QVERIFY(_counts->of("token-a") <= a_calls + 1);
        QVERIFY(logged(QStringLiteral("Servicio detenido")));
    }
};

QTEST_GUILESS_MAIN(TestDaemonRunner)
#include "test_daemon_runner.moc"
