// The re-sync after the network returns or the machine wakes: when the wake detector sees a
// sleep, and which events turn into calls once the debounce and the engine's own in-flight rule
// have had their say.
#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/held_update_service.h"
#include "sync/clock_reading.h"
#include "sync/resync_debounce.h"
#include "sync/resync_trigger.h"
#include "sync/sync_engine.h"
#include "sync/wake_detector.h"

using namespace orvanta;
using orvanta::testing::HeldUpdateService;
using namespace std::chrono_literals;
using Reachability = QNetworkInformation::Reachability;
// (steady seconds, wall seconds) from the start.
using Ticks = QList<QPair<int, int>>;

namespace {

// A bound for anything a test waits for, not a figure: longer than a held call's 30 s.
constexpr int WAIT_MS = 45000;

// Readings that move only when a test says so. Both clocks start at the same instant.
class FakeClocks {
  public:
    ClockSource source() const {
        return [state = _state] { return *state; };
    }
    // Time passes while the machine is awake: both clocks move.
    void to_second(int second) {
        const std::chrono::seconds step = std::chrono::seconds(second) - _awake;
        _awake += step;
        _state->steady += step;
        _state->wall += step;
    }
    // A sleep as Linux sees it: the steady clock stands still, the wall clock moves on. A negative
    // length is a wall clock set back by hand.
    void sleep(std::chrono::seconds length) { _state->wall += length; }
    // Seconds lived through awake, as the steady clock counts them.
    std::chrono::seconds awake() const { return _awake; }

  private:
    std::shared_ptr<ClockReading> _state = std::make_shared<ClockReading>(ClockReading{
        std::chrono::steady_clock::time_point(1000h), std::chrono::system_clock::now()});
    std::chrono::seconds _awake{0};
};

SubdomainEntry entry(const std::string& fqdn, bool enabled) {
    SubdomainEntry made = SubdomainEntry::create(fqdn, fqdn, "token-" + fqdn);
    made.set_enabled(enabled);
    return made;
}

Reachability reachability_named(const QString& name) {
    if (name == QLatin1String("online")) return Reachability::Online;
    if (name == QLatin1String("site")) return Reachability::Site;
    if (name == QLatin1String("local")) return Reachability::Local;
    if (name == QLatin1String("disconnected")) return Reachability::Disconnected;
    return Reachability::Unknown;
}

QString described(const ResyncDebounce::Decision& decision, std::chrono::seconds awake) {
    using Kind = ResyncDebounce::Decision::Kind;
    switch (decision.kind) {
        case Kind::run_now:
            return QStringLiteral("run");
        case Kind::postponed: {
            const std::chrono::duration<double> until = awake + decision.wait;
            return QStringLiteral("postponed until %1").arg(until.count());
        }
        case Kind::already_postponed:
            return QStringLiteral("already postponed");
    }
    return QStringLiteral("?");
}

}  // namespace

class TestResync : public QObject {
    Q_OBJECT

  private slots:
    // Each tick is (steady seconds, wall seconds) from the start; the first tick only starts.
    void wake_detector_sees_sleep_data() {
        QTest::addColumn<Ticks>("ticks");
        QTest::addColumn<QList<bool>>("woke");

        QTest::newRow("ticks on time")
            << Ticks{{0, 0}, {30, 30}, {60, 60}} << QList<bool>{false, false, false};
        QTest::newRow("a busy machine delays a tick by a minute")
            << Ticks{{0, 0}, {90, 90}, {120, 120}} << QList<bool>{false, false, false};
        QTest::newRow("steady clock stood still while the wall clock moved an hour")
            << Ticks{{0, 0}, {30, 3630}, {60, 3660}} << QList<bool>{false, true, false};
        QTest::newRow("both clocks moved an hour, as where sleep counts")
            << Ticks{{0, 0}, {3600, 3600}, {3630, 3630}} << QList<bool>{false, true, false};
        QTest::newRow("just past the slack") << Ticks{{0, 0}, {91, 91}} << QList<bool>{false, true};
        QTest::newRow("wall clock set back an hour")
            << Ticks{{0, 0}, {30, -3570}, {60, -3540}} << QList<bool>{false, false, false};
        QTest::newRow("the first tick never counts, however late")
            << Ticks{{5000, 90000}} << QList<bool>{false};
    }
    void wake_detector_sees_sleep() {
        QFETCH(Ticks, ticks);
        QFETCH(QList<bool>, woke);

        WakeDetector detector(30s, 60s);
        const ClockReading origin = read_clocks();
        QList<bool> seen;
        for (const auto& [steady, wall] : ticks) {
            const ClockReading now{origin.steady + std::chrono::seconds(steady),
                                   origin.wall + std::chrono::seconds(wall)};
            seen.append(detector.tick(now));
        }
        QCOMPARE(seen, woke);
    }

    // Steps: "at S" (both clocks at second S), "wall S" (the wall clock alone moves S seconds: a
    // sleep, or by hand), "event" (a return or a wake), "timer" (the caller's wait for a postponed
    // run is over). Each event or timer gives an outcome: "run", "postponed until S" (the second
    // of awake time when the wait ends), "already postponed", or "nothing" for a timer.
    void debounce_decides_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("outcomes");

        QTest::newRow("the first event runs at once") << QStringList{"event"} << QStringList{"run"};
        QTest::newRow("an event 15 s after a run is postponed to the gap's end")
            << QStringList{"event", "at 15", "event"} << QStringList{"run", "postponed until 60"};
        QTest::newRow("more events before the gap's end ride on the postponed run")
            << QStringList{"event", "at 15", "event", "at 30", "event", "at 59", "event"}
            << QStringList{"run", "postponed until 60", "already postponed", "already postponed"};
        QTest::newRow("the postponed run starts the next gap")
            << QStringList{"event", "at 15", "event", "at 30", "event",
                           "at 60", "timer", "at 61", "event"}
            << QStringList{"run", "postponed until 60", "already postponed", "run",
                           "postponed until 120"};
        QTest::newRow("an event at the gap's end runs at once, as before")
            << QStringList{"event", "at 60", "event", "at 75", "event"}
            << QStringList{"run", "run", "postponed until 120"};
        // Linux's timers stand still while the machine sleeps; the wake is seen first.
        QTest::newRow("a wake while a run waits runs at once; the late timer then runs nothing")
            << QStringList{"event", "at 15", "event", "wall 3600",
                           "at 20", "event", "at 65", "timer"}
            << QStringList{"run", "postponed until 60", "run", "nothing"};
        QTest::newRow("a wall clock set back does not stretch the wait")
            << QStringList{"event", "at 15", "wall -3600", "event"}
            << QStringList{"run", "postponed until 60"};
        QTest::newRow("a wall clock set back after the postponement does not hold the run back")
            << QStringList{"event", "at 15", "event", "wall -3600", "at 60", "timer"}
            << QStringList{"run", "postponed until 60", "run"};
        QTest::newRow("a timer that fires a little early still runs")
            << QStringList{"event", "at 15", "event", "at 59", "timer", "at 100", "event"}
            << QStringList{"run", "postponed until 60", "run", "postponed until 119"};
    }
    void debounce_decides() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, outcomes);

        ResyncDebounce debounce(60s);
        FakeClocks clocks;
        const ClockSource now = clocks.source();
        QStringList seen;
        for (const QString& step : steps) {
            const QStringList words = step.split(u' ');
            const QString verb = words.at(0);
            const int seconds = words.value(1).toInt();
            if (verb == QLatin1String("at")) {
                clocks.to_second(seconds);
            } else if (verb == QLatin1String("wall")) {
                clocks.sleep(std::chrono::seconds(seconds));
            } else if (verb == QLatin1String("event")) {
                seen.append(described(debounce.offer(now()), clocks.awake()));
            } else if (verb == QLatin1String("timer")) {
                seen.append(debounce.run_postponed(now()) ? QStringLiteral("run")
                                                          : QStringLiteral("nothing"));
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        QCOMPARE(seen, outcomes);
    }

    // Steps: "at S" (both clocks at second S), "net R" (the backend reports reachability R),
    // "sleep S" (wall clock only), "tick" (the wake timer fires), "hang FQDN" (its calls block),
    // "stop", "postponed" (a run waits for the minute's end), "wait" (until the postponed run,
    // if any, has gone; its timer counts real time, so rows postpone only a second or two before
    // the minute's end), "idle S" (S real seconds go by). Entries: casa and oficina enabled,
    // pausado paused.
    void events_become_calls_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("casa");
        QTest::addColumn<int>("oficina");

        QTest::newRow("online once") << QStringList{"net disconnected", "net online"} << 1 << 1;
        QTest::newRow("online twice in 10 s gives one sync at once")
            << QStringList{"net disconnected", "net online", "at 5",
                           "net disconnected", "at 10",      "net online"}
            << 1 << 1;
        QTest::newRow("online again after 60 s gives a second sync")
            << QStringList{"net disconnected", "net online", "at 30",
                           "net disconnected", "at 60",      "net online"}
            << 2 << 2;
        QTest::newRow("online again at 59 s is still within the gap: nothing at once")
            << QStringList{"net online", "at 30", "net site", "at 59", "net online"} << 1 << 1;
        QTest::newRow("online while a call hangs: no second call for it")
            << QStringList{"hang casa",        "net online", "at 30",
                           "net disconnected", "at 61",      "net online"}
            << 1 << 2;
        QTest::newRow("from unknown, local or site to online are returns too")
            << QStringList{"net unknown", "net online", "at 61",    "net local",
                           "net online",  "at 122",     "net site", "net online"}
            << 3 << 3;
        QTest::newRow("online reported again while still online is no return")
            << QStringList{"net online", "at 61", "net online"} << 1 << 1;
        QTest::newRow("online to anything else syncs nothing")
            << QStringList{"net online",       "at 61",      "net site", "at 122", "net local",
                           "net disconnected", "net unknown"}
            << 1 << 1;
        QTest::newRow("a wake syncs")
            << QStringList{"tick", "sleep 3600", "at 30", "tick"} << 1 << 1;
        QTest::newRow("ticks on time sync nothing")
            << QStringList{"tick", "at 30", "tick", "at 60", "tick"} << 0 << 0;
        QTest::newRow("network back right after a wake: one sync")
            << QStringList{"tick",  "sleep 3600",       "at 30",     "tick",
                           "at 35", "net disconnected", "net online"}
            << 1 << 1;
        // The steady clock stood still through the sleep: the gap is counted on the wall clock.
        QTest::newRow("online after a long sleep is not held back by the gap")
            << QStringList{"net online",       "at 5",  "sleep 7200",
                           "net disconnected", "at 10", "net online"}
            << 2 << 2;
        QTest::newRow("after stop nothing syncs")
            << QStringList{"stop", "net online", "tick", "sleep 3600", "at 30", "tick"} << 0 << 0;
        QTest::newRow("online again within the minute syncs at its end")
            << QStringList{"net disconnected", "net online", "at 58", "net disconnected",
                           "net online",       "at 60",      "wait"}
            << 2 << 2;
        QTest::newRow("several returns within the minute give one sync at its end")
            << QStringList{"net online", "at 57", "net disconnected",
                           "net online", "at 58", "net local",
                           "net online", "at 59", "net site",
                           "net online", "at 60", "wait"}
            << 2 << 2;
        QTest::newRow("stop cancels a postponed sync")
            << QStringList{"net online", "at 58", "net disconnected", "net online", "postponed",
                           "stop",       "idle 3"}
            << 1 << 1;
    }
    void events_become_calls() {
        QFETCH(QStringList, steps);
        QFETCH(int, casa);
        QFETCH(int, oficina);

        HeldUpdateService service;
        FakeClocks clocks;
        SubdomainList entries{entry("casa", true), entry("oficina", true), entry("pausado", false)};
        auto threads = std::make_shared<std::atomic<int>>(0);
        SyncEngine engine(service.call(), 300s, [threads](std::function<void()> work) {
            ++*threads;
            start_detached_thread(std::move(work));
        });
        ResyncTrigger trigger([&] { engine._sync_all_now(entries); }, clocks.source());
        int reports = 0;
        const auto reports_so_far = [&] {
            while (engine.queue()->try_take()) ++reports;
            return reports;
        };

        for (const QString& step : steps) {
            const QStringList words = step.split(u' ');
            const QString verb = words.at(0);
            const QString argument = words.value(1);
            if (verb == QLatin1String("at")) {
                clocks.to_second(argument.toInt());
            } else if (verb == QLatin1String("sleep")) {
                clocks.sleep(std::chrono::seconds(argument.toInt()));
            } else if (verb == QLatin1String("net")) {
                trigger.reachability_changed(reachability_named(argument));
            } else if (verb == QLatin1String("tick")) {
                trigger.check_for_wake();
            } else if (verb == QLatin1String("hang")) {
                service.hold("token-" + argument.toStdString());
            } else if (verb == QLatin1String("stop")) {
                trigger.stop();
            } else if (verb == QLatin1String("postponed")) {
                QVERIFY(trigger.has_postponed_run());
            } else if (verb == QLatin1String("wait")) {
                QTRY_VERIFY_WITH_TIMEOUT(!trigger.has_postponed_run(), WAIT_MS);
            } else if (verb == QLatin1String("idle")) {
                QTest::qWait(argument.toInt() * 1000);
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
            // Every call started has begun, and one that is not held ends before the next step,
            // as a quick reply would; its thread leaves the in-flight set before it reports, so
            // wait for the report too.
            QTRY_COMPARE_WITH_TIMEOUT(service.started(), threads->load(), WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(service.unheld_running(), 0, WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(reports_so_far(), service.finished(), WAIT_MS);
        }
        service.release_all();

        QCOMPARE(service.calls_for("token-casa"), casa);
        QCOMPARE(service.calls_for("token-oficina"), oficina);
        QCOMPARE(service.calls_for("token-pausado"), 0);
    }

    // On the real clocks and a short gap: the postponed run goes once the gap since the run
    // before it has passed, not sooner.
    void postponed_sync_waits_for_the_gap_end() {
        constexpr std::chrono::milliseconds gap = 1500ms;
        // A timer's and a clock's milliseconds may round apart by one.
        constexpr qint64 rounding_ms = 2;
        QElapsedTimer since_start;
        QList<qint64> syncs;
        ResyncTrigger trigger([&] { syncs.append(since_start.elapsed()); }, read_clocks, gap);

        since_start.start();
        trigger.reachability_changed(Reachability::Online);
        trigger.reachability_changed(Reachability::Disconnected);
        trigger.reachability_changed(Reachability::Online);
        QCOMPARE(syncs.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(syncs.size(), 2, WAIT_MS);
        QVERIFY2(syncs.at(1) >= gap.count() - rounding_ms,
                 qPrintable(QStringLiteral("the postponed sync ran after %1 ms").arg(syncs.at(1))));
    }

    // Where the platform tells interface changes from a thread of its own (Windows), that thread
    // only posts: the sync runs on the trigger's thread, and the one-a-minute gap still holds.
    void interface_changes_posted_from_another_thread() {
        HeldUpdateService service;
        FakeClocks clocks;
        SubdomainList entries{entry("casa", true), entry("pausado", false)};
        SyncEngine engine(service.call(), 300s);
        int syncs = 0;
        bool on_own_thread = true;
        const std::thread::id own = std::this_thread::get_id();
        ResyncTrigger trigger(
            [&] {
                ++syncs;
                on_own_thread = on_own_thread && std::this_thread::get_id() == own;
                engine._sync_all_now(entries);
            },
            clocks.source());
        const auto post_from_another_thread = [&] {
            std::thread([&] {
                QMetaObject::invokeMethod(&trigger, "interfaces_changed", Qt::QueuedConnection);
            }).join();
        };

        post_from_another_thread();
        post_from_another_thread();
        QTRY_COMPARE_WITH_TIMEOUT(service.finished(), 1, WAIT_MS);
        QCoreApplication::processEvents();
        QCOMPARE(syncs, 1);
        QVERIFY(on_own_thread);
        QCOMPARE(service.calls_for("token-casa"), 1);
        QCOMPARE(service.calls_for("token-pausado"), 0);

        clocks.to_second(61);
        post_from_another_thread();
        QTRY_COMPARE_WITH_TIMEOUT(service.finished(), 2, WAIT_MS);
        QCOMPARE(syncs, 2);
        QVERIFY(on_own_thread);
    }
};

QTEST_GUILESS_MAIN(TestResync)
#include "test_resync.moc"
