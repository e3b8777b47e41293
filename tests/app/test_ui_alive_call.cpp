// A blocking call made through run_keeping_ui_alive: it runs on another thread, its result and
// its exception come back, and while the UI thread waits for it timers fire and widgets repaint,
// but no user input reaches a widget and nothing deleted later goes away.
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "state/subdomain_store.h"
#include "views/ui_alive_call.h"

namespace orvanta {

namespace {

using namespace std::chrono_literals;

// Waits on the helper thread until `ready` holds, for a few seconds at most: the UI thread has
// to do something for the call to end early.
template <typename Condition>
bool wait_until(Condition ready) {
    // The deadline is set once, on the steady clock, so a change of the system time can neither
    // shorten nor stretch the wait.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!ready()) {
        // Giving up returns false instead of looping on: the UI thread is held by the call that
        // runs this loop, so an endless wait would hang the test rather than fail it. The
        // condition is tested first, so one that already holds never looks at the clock.
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Counts what reaches it while `counting` is set; a posted QEvent::User is the marker that
// everything posted before it has had its turn.
class Target : public QWidget {
  public:
    // `counting` and `inputs` are touched on the UI thread only and stay plain. `paints` and
    // `marker` are atomic because the helper thread polls them while the UI thread writes them.
    bool counting = false;
    int inputs = 0;
    std::atomic<int> paints{0};
    std::atomic<bool> marker{false};
    // Starts as a lambda that does nothing, because event() calls it unchecked and an empty
    // std::function would throw.
    std::function<void()> on_marker = [] {};

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            // The callback has to run before `marker` is set: the helper thread may end the wait
            // as soon as it sees the flag, and the test then reads what the callback stored.
            on_marker();
            marker = true;
            return true;
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override { ++paints; }
    // Presses alone are counted, so one QTest::keyClick, a press and a release, adds 1 and not 2.
    void keyPressEvent(QKeyEvent*) override { inputs += counting ? 1 : 0; }
    void mousePressEvent(QMouseEvent*) override { inputs += counting ? 1 : 0; }
};

}  // namespace

// Qt Test runs the slots on the application's own thread, so a call made directly in a slot is a
// call from the UI thread. The last slot starts a thread of its own to get the other case.
class TestUiAliveCall : public QObject {
    Q_OBJECT

  private slots:
    void the_call_runs_elsewhere_and_its_result_comes_back() {
        const std::thread::id ui = std::this_thread::get_id();
        std::thread::id ran_on;
        const std::string result = run_keeping_ui_alive([&ran_on] {
            ran_on = std::this_thread::get_id();
            return std::string("hecho");
        });
        QCOMPARE(result, std::string("hecho"));
        // A default-made id belongs to no thread. Without this check, a lambda that never ran
        // would leave `ran_on` empty and still pass the comparison with `ui`.
        QVERIFY(ran_on != std::thread::id());
        QVERIFY(ran_on != ui);

        bool done = false;
        // This lambda returns nothing, so the void form is covered too. The sleep makes an early
        // return visible: `done` would still be false when it is read.
        run_keeping_ui_alive([&done] {
            std::this_thread::sleep_for(50ms);
            done = true;
        });
        QVERIFY(done);
    }

    void the_calls_exception_comes_back_data() {
        QTest::addColumn<int>("kind");
        // Each kind is also the number that the matching catch block stores, so one comparison
        // shows that the exception kept its type.
        QTest::newRow("save failure") << 0;
        QTest::newRow("other standard exception") << 1;
        QTest::newRow("not a standard exception") << 2;
    }

    void the_calls_exception_comes_back() {
        QFETCH(int, kind);
        // -1 means that nothing was caught, which no row expects, so a call that swallows the
        // exception fails.
        int caught = -1;
        std::string message;
        try {
            // The return type is spelled out because a lambda without a return statement would be
            // void; this way the form with a result has to carry exceptions.
            run_keeping_ui_alive([kind]() -> int {
                if (kind == 0) throw SaveError("cannot replace config.json: No space left");
                if (kind == 1) throw std::out_of_range("fuera");
                throw 42;
            });
        } catch (const SaveError& error) {
            caught = 0;
            message = error.what();
        } catch (const std::out_of_range& error) {
            caught = 1;
            message = error.what();
        } catch (int value) {
            // An int other than 42 becomes -2, which matches no row: the value has to survive, not
            // just the type.
            caught = value == 42 ? 2 : -2;
        }
        QCOMPARE(caught, kind);
        if (kind == 0) QCOMPARE(message, std::string("cannot replace config.json: No space left"));
        if (kind == 1) QCOMPARE(message, std::string("fuera"));
    }

    void timers_fire_and_widgets_repaint_while_waiting() {
        Target target;
        target.resize(80, 40);
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        // Read only once the window is exposed, so paints caused by showing it up to then are not
        // taken for repaints during the wait.
        const int painted_before = target.paints;
        std::atomic<int> ticks{0};
        QTimer timer;
        connect(&timer, &QTimer::timeout, &target, [&] {
            ++ticks;
            // update() merely asks for a repaint. `paints` grows only if the waiting UI thread
            // also handles the paint request.
            target.update();
        });
        timer.start(20);
        const bool lived = run_keeping_ui_alive([&] {
            // Three ticks at 20 ms take about 60 ms, far below the limit of wait_until, so false
            // means that the UI thread stood still.
            return wait_until([&] { return ticks >= 3 && target.paints > painted_before; });
        });
        QVERIFY(lived);
    }

    void no_user_input_reaches_a_widget_while_waiting() {
        Target target;
        target.resize(80, 40);
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        target.setFocus();
        // A zero timer fires only when events are processed. That first happens inside the wait
        // below, so all this input arises while the call is running.
        QTimer::singleShot(0, &target, [&target] {
            // One key press goes through the event queue, where Qt owns and deletes it; the other
            // key and the click are simulated by QTest. Both routes have to be blocked.
            QCoreApplication::postEvent(
                &target, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
            QTest::keyClick(&target, Qt::Key_B);
            QTest::mouseClick(&target, Qt::LeftButton);
            // Posted last, so it arrives after the posted key press had its turn. A count of 0
            // then means that the key was dropped, not that it was still queued.
            QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        });
        target.counting = true;
        const bool marker_seen =
            run_keeping_ui_alive([&] { return wait_until([&] { return target.marker.load(); }); });
        QVERIFY(marker_seen);
        QCOMPARE(target.inputs, 0);
        // Once the wait is over, input reaches the widget again.
        QTest::keyClick(&target, Qt::Key_C);
        // This also proves the 0 above: the widget can receive keys, so it was the wait that kept
        // them out.
        QCOMPARE(target.inputs, 1);
    }

    void an_object_deleted_later_meanwhile_outlives_the_wait() {
        Target target;
        // QPointer turns null when the object is destroyed, so the test can ask about the object
        // without touching freed memory.
        QPointer<QObject> doomed = new QObject;
        bool alive_at_marker = false;
        target.on_marker = [&] { alive_at_marker = !doomed.isNull(); };
        QTimer::singleShot(0, &target, [&] {
            // Deletion is requested before the marker is posted, so on_marker looks at the object
            // when its deletion is already pending.
            doomed->deleteLater();
            QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        });
        const bool marker_seen =
            run_keeping_ui_alive([&] { return wait_until([&] { return target.marker.load(); }); });
        QVERIFY(marker_seen);
        QVERIFY(alive_at_marker);
        QVERIFY(!doomed.isNull());
        // QTRY_VERIFY processes events until the pointer is null: the deletion was put off, not
        // lost.
        QTRY_VERIFY(doomed.isNull());
    }

    void away_from_the_ui_thread_the_call_runs_in_place() {
        std::thread::id caller;
        std::thread::id ran_on;
        std::thread([&] {
            caller = std::this_thread::get_id();
            // `caller` is filled in before this call, so the two ids cannot match merely by both
            // being empty. The join below makes them readable from the test's thread.
            run_keeping_ui_alive([&ran_on] { ran_on = std::this_thread::get_id(); });
        }).join();
        QCOMPARE(ran_on, caller);
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestUiAliveCall)
#include "test_ui_alive_call.moc"
