#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/held_update_service.h"
#include "sync/sync_engine.h"
#include "sync/worker_roster.h"

using namespace orvanta;
using orvanta::testing::HeldUpdateService;
using namespace std::chrono_literals;

namespace {

constexpr int WAIT_MS = 10000;  // generous bound for anything a test waits for

// Takes reports the way the dashboard does, on the test's (UI) thread.
class ReportLog {
  public:
    explicit ReportLog(std::shared_ptr<ReportQueue> queue) : _queue(std::move(queue)) {}

    std::size_t size() {
        while (auto report = _queue->try_take()) _seen.push_back(std::move(*report));
        return _seen.size();
    }
    const std::vector<SyncReport>& seen() {
        size();
        return _seen;
    }
    // Every engine thread holds the queue until it ends; once only the engine (if alive) and
    // this log hold it, no thread is left.
    bool threads_ended(long other_owners) const { return _queue.use_count() == 1 + other_owners; }
    long owners() const { return _queue.use_count(); }

  private:
    std::shared_ptr<ReportQueue> _queue;
    std::vector<SyncReport> _seen;
};

SubdomainEntry entry(const std::string& fqdn, const std::string& token, bool enabled = true) {
    SubdomainEntry made = SubdomainEntry::create(fqdn, fqdn, token);
    made.set_enabled(enabled);
    return made;
}

// An entry read from the file whose sealed token the keyring would not give back.
SubdomainEntry unrecovered(const std::string& fqdn) {
    return SubdomainEntry::from_file(
        {{"name", fqdn}, {"fqdn", fqdn}, {"token", {{"secret_service", "ref-1"}}}}, std::nullopt);
}

// Real threads, except that the first `failures` starts fail as an exhausted system's do.
ThreadStart failing_first(int failures) {
    return [left = std::make_shared<std::atomic<int>>(failures)](std::function<void()> work) {
        if (left->fetch_sub(1) > 0) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        start_detached_thread(std::move(work));
    };
}

}  // namespace

class TestSyncEngine : public QObject {
    Q_OBJECT

  private slots:
    // A removed entry is retired while its calls still run (its worker's, a "sync everything
    // now" one): their reports are not current, and the next entry of its fqdn is another one,
    // whose own "sync everything now" call does not wait for the retired one's. A paused worker's
    // last report is still its entry's.
    void a_retired_entrys_reports_are_not_current() {
        HeldUpdateService service;
        SyncEngine engine(service.call(), 1h);
        ReportLog reports(engine.queue());
        service.hold("t1");
        service.hold("tb");
        engine._start_worker(entry("a.example", "t1"));
        engine._start_worker(entry("b.example", "tb"));
        engine._sync_all_now({entry("a.example", "t1")});
        QTRY_COMPARE_WITH_TIMEOUT(service.running_calls(), 3, WAIT_MS);

        engine.retire("a.example");
        engine._stop_worker("b.example");
        QVERIFY(!engine.is_running("a.example"));
        engine._start_worker(entry("a.example", "t2"));
        engine._sync_all_now({entry("a.example", "t2")});
        QTRY_COMPARE_WITH_TIMEOUT(service.calls_for("t2"), 2, WAIT_MS);

        service.release_all();
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), std::size_t(5), WAIT_MS);
        for (const SyncReport& report : reports.seen()) {
            const bool retired = report.message == "reply for t1";
            QVERIFY2(engine.is_current(report) != retired, report.message.c_str());
        }
    }

    // The headless service's roster: a worker whose entry was replaced or removed is retired, so
    // the call it was in cannot pass for the new entry's; a paused entry is still the same one.
    void a_replaced_workers_late_report_is_not_current_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("old_report_current");
        QTest::newRow("token replaced") << QStringLiteral("replace") << false;
        QTest::newRow("removed, then added again") << QStringLiteral("remove") << false;
        QTest::newRow("paused") << QStringLiteral("pause") << true;
    }
    void a_replaced_workers_late_report_is_not_current() {
        QFETCH(QString, change);
        QFETCH(bool, old_report_current);
        HeldUpdateService service;
        SyncEngine engine(service.call(), 1h);
        ReportLog reports(engine.queue());
        WorkerRoster roster(engine);
        service.hold("t1");
        roster.apply({entry("a.example", "t1")});
        QTRY_COMPARE_WITH_TIMEOUT(service.running_calls(), 1, WAIT_MS);

        std::size_t expected = 1;
        if (change == QLatin1String("pause")) {
            roster.apply({entry("a.example", "t1", false)});
        } else {
            if (change == QLatin1String("remove")) roster.apply({});
            roster.apply({entry("a.example", "t2")});
            QTRY_COMPARE_WITH_TIMEOUT(reports.size(), std::size_t(1), WAIT_MS);
            expected = 2;
        }
        service.release_all();
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), expected, WAIT_MS);
        for (const SyncReport& report : reports.seen()) {
            const bool old = report.message == "reply for t1";
            QVERIFY2(engine.is_current(report) == (old ? old_report_current : true),
                     report.message.c_str());
        }
    }

    void worker_calls_at_once_and_again_after_each_report() {
        HeldUpdateService service;
        auto engine = std::make_unique<SyncEngine>(service.call(), 40ms);
        ReportLog reports(engine->queue());

        engine->_start_worker(entry("a.example", "ta"));
        engine->_start_worker(entry("b.example", "bad"));
        QVERIFY(engine->is_running("a.example") && engine->is_running("b.example"));
        QTRY_VERIFY_WITH_TIMEOUT(service.calls_for("ta") >= 3 && service.calls_for("bad") >= 3,
                                 WAIT_MS);
        engine.reset();

        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(0), WAIT_MS);
        std::vector<HeldUpdateService::CallRecord> worker_a;
        for (const auto& record : service.calls()) {
            if (record.token == "ta") worker_a.push_back(record);
        }
        // One thread makes every call, each one the interval after the previous report.
        for (std::size_t i = 1; i < worker_a.size(); ++i) {
            QCOMPARE(worker_a[i].thread, worker_a[0].thread);
            QVERIFY(worker_a[i].started - worker_a[i - 1].finished >= 40ms);
        }
        // A failure does not end the worker or change its schedule.
        QCOMPARE(reports.size(), service.calls().size());
        for (const SyncReport& report : reports.seen()) {
            const bool is_a = report.fqdn == "a.example";
            QVERIFY(is_a || report.fqdn == "b.example");
            QCOMPARE(report.ok, is_a);
            QCOMPARE(QString::fromStdString(report.message),
                     is_a ? QStringLiteral("reply for ta") : QStringLiteral("reply for bad"));
        }
    }

    void stop_while_waiting_ends_without_another_call() {
        HeldUpdateService service;
        SyncEngine engine(service.call(), 1h);
        ReportLog reports(engine.queue());
        engine._start_worker(entry("a.example", "ta"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), std::size_t(1), WAIT_MS);

        engine._stop_worker("a.example");

        QVERIFY(!engine.is_running("a.example"));
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(service.calls().size(), std::size_t(1));
        QCOMPARE(reports.size(), std::size_t(1));
    }

    void stop_during_call_gives_exactly_one_more_report() {
        HeldUpdateService service;
        service.hold("ta");
        SyncEngine engine(service.call(), 20ms);
        ReportLog reports(engine.queue());
        engine._start_worker(entry("a.example", "ta"));
        QTRY_COMPARE_WITH_TIMEOUT(service.running_calls(), 1, WAIT_MS);

        engine._stop_worker("a.example");
        QVERIFY(!engine.is_running("a.example"));
        // Stopping never waits for the call.
        QCOMPARE(service.running_calls(), 1);
        QCOMPARE(reports.size(), std::size_t(0));
        service.release_all();

        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(reports.size(), std::size_t(1));
        QCOMPARE(reports.seen()[0].fqdn, std::string("a.example"));
        QCOMPARE(service.calls().size(), std::size_t(1));
    }

    void starting_a_running_fqdn_does_nothing() {
        HeldUpdateService service;
        SyncEngine engine(service.call(), 1h);
        ReportLog reports(engine.queue());
        const long owners_before = reports.owners();

        engine._start_worker(entry("a.example", "ta"));
        engine._start_worker(entry("a.example", "other token"));

        // A started thread holds its copy of the queue from the moment it exists.
        QCOMPARE(reports.owners(), owners_before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), std::size_t(1), WAIT_MS);
        engine.stop();
        QVERIFY(!engine.is_running("a.example"));
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(service.calls_for("ta"), 1);
        QCOMPARE(service.calls_for("other token"), 0);
    }

    void stop_ends_every_worker() {
        HeldUpdateService service;
        SyncEngine engine(service.call(), 1h);
        ReportLog reports(engine.queue());
        for (const char* fqdn : {"a.example", "b.example", "c.example"}) {
            engine._start_worker(entry(fqdn, fqdn));
        }
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), std::size_t(3), WAIT_MS);

        engine.stop();

        for (const char* fqdn : {"a.example", "b.example", "c.example"}) {
            QVERIFY(!engine.is_running(fqdn));
        }
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(service.calls().size(), std::size_t(3));
    }

    void sync_all_now_skips_paused_and_keeps_worker_schedule() {
        constexpr auto interval = 1500ms;
        HeldUpdateService service;
        SyncEngine engine(service.call(), interval);
        ReportLog reports(engine.queue());
        SubdomainList entries;
        entries.push_back(entry("a.example", "ta"));
        entries.push_back(entry("b.example", "tb", false));
        entries.push_back(entry("c.example", "tc"));
        // Written before "enabled" existed: counts as enabled.
        entries.push_back(SubdomainEntry::from_file(
            {{"name", "d"}, {"fqdn", "d.example"}, {"token", "td"}}, std::string("td")));
        engine._start_worker(entries[0]);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), std::size_t(1), WAIT_MS);
        const HeldUpdateService::CallRecord first = service.calls()[0];

        engine._sync_all_now(entries);

        QVERIFY(!engine.is_running("c.example") && !engine.is_running("d.example"));
        // The worker's own next call comes a full interval after its first one, not earlier.
        QTRY_COMPARE_WITH_TIMEOUT(service.calls_for("ta"), 3, WAIT_MS);
        engine.stop();
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        std::vector<HeldUpdateService::CallRecord> by_worker;
        for (const auto& record : service.calls()) {
            if (record.thread == first.thread) by_worker.push_back(record);
        }
        QCOMPARE(by_worker.size(), std::size_t(2));
        QVERIFY(by_worker[1].started - first.finished >= interval);
        // One short call for each enabled entry; the paused one is skipped.
        QCOMPARE(service.calls_for("tb"), 0);
        QCOMPARE(service.calls_for("tc"), 1);
        QCOMPARE(service.calls_for("td"), 1);
        QCOMPARE(reports.size(), std::size_t(5));
        std::set<std::string> reported;
        for (const SyncReport& report : reports.seen()) reported.insert(report.fqdn);
        QCOMPARE(reported, (std::set<std::string>{"a.example", "c.example", "d.example"}));
    }

    void pause_and_resume_calls_at_once_while_old_call_runs() {
        HeldUpdateService service;
        service.hold("ta");
        SyncEngine engine(service.call(), 20ms);
        ReportLog reports(engine.queue());
        const SubdomainEntry a = entry("a.example", "ta");
        engine._start_worker(a);
        QTRY_COMPARE_WITH_TIMEOUT(service.running_calls(), 1, WAIT_MS);

        engine._stop_worker(a.fqdn());
        engine._start_worker(a);

        QVERIFY(engine.is_running(a.fqdn()));
        QTRY_COMPARE_WITH_TIMEOUT(service.running_calls(), 2, WAIT_MS);
        const auto calls = service.calls();
        QVERIFY(calls[0].thread != calls[1].thread);
        // The stopped worker reports its call and ends; the new one keeps going.
        engine.stop();
        service.release_all();
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(reports.size(), std::size_t(2));
        QCOMPARE(service.calls().size(), std::size_t(2));
    }

    void an_unrecovered_token_is_never_sent() {
        HeldUpdateService service;
        SyncEngine engine(service.call(), 20ms);
        ReportLog reports(engine.queue());
        SubdomainList entries{unrecovered("lost.example"), entry("a.example", "ta")};
        QVERIFY(!entries[0].token_recovered());

        for (const SubdomainEntry& e : entries) engine._start_worker(e);
        engine._sync_all_now(entries);

        QVERIFY(!engine.is_running("lost.example"));
        QVERIFY(engine.is_running("a.example"));
        QTRY_VERIFY_WITH_TIMEOUT(service.calls_for("ta") >= 3, WAIT_MS);
        engine.stop();
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(service.calls_for(""), 0);
        for (const SyncReport& report : reports.seen()) {
            QCOMPARE(report.fqdn, std::string("a.example"));
        }
    }

    void a_thread_that_cannot_be_made_is_reported_data() {
        QTest::addColumn<bool>("worker");
        QTest::newRow("worker") << true;
        QTest::newRow("sync everything now") << false;
    }
    void a_thread_that_cannot_be_made_is_reported() {
        QFETCH(bool, worker);
        HeldUpdateService service;
        SyncEngine engine(service.call(), 1h, failing_first(1));
        ReportLog reports(engine.queue());
        const SubdomainList entries{entry("a.example", "ta")};
        auto start = [&] {
            if (worker) {
                engine._start_worker(entries[0]);
            } else {
                engine._sync_all_now(entries);
            }
        };

        start();

        // No thread, so no worker is claimed, and the row learns why at the next drain.
        QVERIFY(!engine.is_running("a.example"));
        QCOMPARE(reports.size(), std::size_t(1));
        const SyncReport failure = reports.seen()[0];
        QCOMPARE(failure.fqdn, std::string("a.example"));
        QVERIFY(!failure.ok);
        QVERIFY2(failure.message.starts_with(THREAD_FAILED_PREFIX) &&
                     failure.message.size() > std::string(THREAD_FAILED_PREFIX).size(),
                 failure.message.c_str());
        QCOMPARE(service.calls().size(), std::size_t(0));

        // Nothing is left half-started: once threads can be made, the same start works.
        start();
        QTRY_COMPARE_WITH_TIMEOUT(service.calls_for("ta"), 1, WAIT_MS);
        QCOMPARE(engine.is_running("a.example"), worker);
        engine.stop();
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(reports.size(), std::size_t(2));
    }

    void sync_all_now_adds_no_call_while_the_previous_one_runs() {
        HeldUpdateService service;
        service.hold("ta");
        SyncEngine engine(service.call(), 1h);
        ReportLog reports(engine.queue());
        const SubdomainList entries{entry("a.example", "ta"), entry("b.example", "tb")};

        for (int press = 0; press < 5; ++press) engine._sync_all_now(entries);

        // b's calls end at once, so a later press may call it again; a's hangs and never does.
        QTRY_COMPARE_WITH_TIMEOUT(service.calls_for("ta"), 1, WAIT_MS);
        engine._sync_all_now(entries);
        QTest::qWait(50);
        QCOMPARE(service.calls_for("ta"), 1);

        service.release_all();
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        const std::size_t before = reports.size();
        // Its report is in: the next press calls again.
        engine._sync_all_now(entries);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls_for("ta"), 2, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(1), WAIT_MS);
        QCOMPARE(reports.size(), before + 2);
    }

    // Quitting never waits: the engine goes while calls are in flight, and their reports still
    // land safely in the queue that the threads share.
    void destroying_the_engine_does_not_wait_for_calls() {
        HeldUpdateService service;
        service.hold("ta");
        service.hold("tc");
        auto engine = std::make_unique<SyncEngine>(service.call(), 20ms);
        ReportLog reports(engine->queue());
        SubdomainList entries{entry("c.example", "tc")};
        engine->_start_worker(entry("a.example", "ta"));
        engine->_sync_all_now(entries);
        QTRY_COMPARE_WITH_TIMEOUT(service.running_calls(), 2, WAIT_MS);

        engine.reset();
        QCOMPARE(service.running_calls(), 2);
        service.release_all();

        QTRY_VERIFY_WITH_TIMEOUT(reports.threads_ended(0), WAIT_MS);
        QCOMPARE(reports.size(), std::size_t(2));
        QCOMPARE(service.calls().size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
