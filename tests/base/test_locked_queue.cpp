// The queue that threads hand items over through: nothing is lost or reordered while many put and
// one takes, the receiver is woken once per empty-to-queued change, and a closed queue keeps
// nothing.
#include <QtTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/locked_queue.h"

using orvanta::LockedQueue;

class TestLockedQueue : public QObject {
    Q_OBJECT

  private slots:
    void many_threads_put_while_one_takes() {
        constexpr int THREADS = 8;
        constexpr int PER_THREAD = 2000;
        LockedQueue<std::pair<int, int>> queue;
        std::atomic<int> running{THREADS};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&queue, &running, t] {
                for (int i = 0; i < PER_THREAD; ++i) queue.put({t, i});
                --running;
            });
        }
        std::vector<int> next(THREADS, 0);
        bool in_order = true;
        int taken = 0;
        const auto take_one = [&](const std::pair<int, int>& item) {
            in_order = in_order && item.second == next[item.first];
            ++next[item.first];
            ++taken;
        };
        // Takes one at a time and all at once, both while the threads still put.
        while (running.load() > 0) {
            if (auto item = queue.try_take()) take_one(*item);
            for (const auto& item : queue.take_all()) take_one(item);
        }
        for (auto& thread : threads) thread.join();
        while (auto item = queue.try_take()) take_one(*item);

        QVERIFY(in_order);
        QCOMPARE(taken, THREADS * PER_THREAD);
        QCOMPARE(next, std::vector<int>(THREADS, PER_THREAD));
    }

    // `steps`: p puts, t takes one, a takes all. `wakes`: how often on_first ran.
    void the_receiver_is_woken_when_the_queue_stops_being_empty_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("wakes");
        QTest::newRow("one put") << "p" << 1;
        QTest::newRow("puts into a queue that holds some") << "ppp" << 1;
        QTest::newRow("each put after it was emptied") << "ptptp" << 3;
        QTest::newRow("taking one of two leaves it queued") << "pptp" << 1;
        QTest::newRow("taking all empties it") << "ppapp" << 2;
        QTest::newRow("taking from an empty queue") << "ttap" << 1;
    }
    void the_receiver_is_woken_when_the_queue_stops_being_empty() {
        QFETCH(QString, steps);
        QFETCH(int, wakes);
        LockedQueue<int> queue;
        int woken = 0;
        int put = 0;
        std::vector<int> taken;
        for (const QChar step : steps) {
            if (step == u'p') QVERIFY(queue.put(put++, [&woken] { ++woken; }));
            if (step == u't') {
                if (auto item = queue.try_take()) taken.push_back(*item);
            }
            if (step == u'a') {
                for (int item : queue.take_all()) taken.push_back(item);
            }
        }
        for (int item : queue.take_all()) taken.push_back(item);
        QCOMPARE(woken, wakes);
        std::vector<int> all(static_cast<std::size_t>(put));
        for (int i = 0; i < put; ++i) all[static_cast<std::size_t>(i)] = i;
        QCOMPARE(taken, all);
    }

    // Closing hands back what was queued; a later put is refused, wakes no one and does not
    // keep what it was given.
    void a_closed_queue_keeps_nothing() {
        LockedQueue<std::shared_ptr<std::string>> queue;
        QVERIFY(queue.put(std::make_shared<std::string>("a")));
        QVERIFY(queue.put(std::make_shared<std::string>("b")));

        const auto left = queue.close();
        QCOMPARE(left.size(), std::size_t(2));
        QCOMPARE(*left.front(), std::string("a"));
        QCOMPARE(*left.back(), std::string("b"));

        auto late = std::make_shared<std::string>("late");
        const std::weak_ptr<std::string> watch = late;
        bool woken = false;
        QVERIFY(!queue.put(std::move(late), [&woken] { woken = true; }));
        QVERIFY(!woken);
        QVERIFY(watch.expired());
        QVERIFY(!queue.try_take());
        QVERIFY(queue.take_all().empty());
    }
};

QTEST_GUILESS_MAIN(TestLockedQueue)
#include "test_locked_queue.moc"
