// The hand-over of background threads' calls to the UI thread: every call posted while the
// owner lives runs there, in order; none runs once the owner is gone.
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "model/posted_calls.h"

using orvanta::PostedCalls;

class TestPostedCalls : public QObject {
    Q_OBJECT

  private slots:
    void calls_from_many_threads_run_on_the_ui_thread_in_order() {
        QObject owner;
        auto* calls = new PostedCalls(&owner);
        constexpr int THREADS = 8;
        constexpr int PER_THREAD = 200;
        std::vector<std::vector<int>> seen(THREADS);
        std::atomic<int> off_ui_thread{0};
        const auto ui_thread = std::this_thread::get_id();

        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([inbox = calls->inbox(), t, &seen, &off_ui_thread, ui_thread] {
                for (int i = 0; i < PER_THREAD; ++i) {
                    inbox->post([t, i, &seen, &off_ui_thread, ui_thread] {
                        if (std::this_thread::get_id() != ui_thread) ++off_ui_thread;
                        seen[t].push_back(i);
                    });
                }
            });
        }
        for (auto& thread : threads) thread.join();
        QTRY_VERIFY([&] {
            for (const auto& one : seen) {
                if (one.size() != PER_THREAD) return false;
            }
            return true;
        }());
        QCOMPARE(off_ui_thread.load(), 0);
        for (const auto& one : seen) {
            for (int i = 0; i < PER_THREAD; ++i) QCOMPARE(one[i], i);
        }
    }

    // A call still waiting when its owner goes is dropped, and a thread that posts afterwards
    // reaches nothing; what it captured is still released.
    void nothing_runs_once_the_owner_is_gone_data() {
        QTest::addColumn<bool>("posted_before_the_owner_went");
        QTest::newRow("waiting when the owner went") << true;
        QTest::newRow("posted after the owner went") << false;
    }
    void nothing_runs_once_the_owner_is_gone() {
        QFETCH(bool, posted_before_the_owner_went);
        auto owner = std::make_unique<QObject>();
        auto inbox = (new PostedCalls(owner.get()))->inbox();
        bool ran = false;
        auto capture = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = capture;
        std::function<void()> call = [&ran, capture = std::move(capture)] { ran = true; };

        if (posted_before_the_owner_went) inbox->post(call);
        owner.reset();
        if (!posted_before_the_owner_went) inbox->post(call);
        call = {};
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();

        QVERIFY(!ran);
        QVERIFY(watch.expired());
    }

    // A call may destroy the owner (a view replaced by another); the ones behind it are dropped.
    void a_call_that_destroys_the_owner_stops_the_rest() {
        auto* owner = new QObject;
        auto inbox = (new PostedCalls(owner))->inbox();
        QPointer<QObject> watch(owner);
        int later_calls = 0;
        inbox->post([owner] { delete owner; });
        inbox->post([&later_calls] { ++later_calls; });
        QTRY_VERIFY(watch.isNull());
        QCoreApplication::processEvents();
        QCOMPARE(later_calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestPostedCalls)
#include "test_posted_calls.moc"
