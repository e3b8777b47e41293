// Threads that nobody joins: each one runs its work, also when many start and end at once, and
// lets go of what the work holds when it ends.
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/detached_thread.h"

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

// Counts finished work; shared with threads that may outlive a failed test.
struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;

    void add() {
        {
            std::lock_guard lock(mutex);
            ++done;
        }
        changed.notify_all();
    }
    // The count once it reaches `expected`, or as far as it got within `limit`.
    int wait_for(int expected, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return done >= expected; });
        return done;
    }
};

}  // namespace

class TestDetachedThread : public QObject {
    Q_OBJECT

  private slots:
    // Work that ends at once, started from several threads together. A detached std::thread of
    // the MinGW runtime, in its place, now and then never runs or crashes here.
    void every_thread_runs_its_work_data() {
        QTest::addColumn<int>("starters");
        QTest::addColumn<int>("each");
        QTest::newRow("one starter") << 1 << 200;
        QTest::newRow("four starters at once") << 4 << 500;
    }
    void every_thread_runs_its_work() {
        QFETCH(int, starters);
        QFETCH(int, each);
        auto tally = std::make_shared<Tally>();
        std::vector<std::thread> starting;
        for (int s = 0; s < starters; ++s) {
            starting.emplace_back([tally, each] {
                for (int i = 0; i < each; ++i) start_detached_thread([tally] { tally->add(); });
            });
        }
        for (std::thread& starter : starting) starter.join();

        // A bound, not a figure: all of them end within a second or two even under Wine.
        QCOMPARE(tally->wait_for(starters * each, 60s), starters * each);
    }

    // The thread owns its work: what the work holds is let go once it has run.
    void work_is_released_when_it_ends() {
        auto held = std::make_shared<int>(7);
        auto tally = std::make_shared<Tally>();
        start_detached_thread([held, tally] { tally->add(); });
        QCOMPARE(tally->wait_for(1, 60s), 1);
        QTRY_COMPARE_WITH_TIMEOUT(held.use_count(), 1L, 60000);
    }
};

QTEST_GUILESS_MAIN(TestDetachedThread)
#include "test_detached_thread.moc"
