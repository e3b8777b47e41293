#include "views/ui_alive_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace orvanta {

namespace {

bool is_user_input(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
            return true;
        default:
            return false;
    }
}

// Watches every event of the UI thread for the length of one wait. The loop's own flag leaves
// the desktop's input queued until the wait is over; input that reaches a widget by any other
// way (sent or posted straight to it) is dropped here, so no click or key acts half-way through
// the call. A deleteLater() asked for during the wait would otherwise be carried out by the local
// loop, under a caller that still uses the object once the call returns: it is asked for again
// when the wait ends, and then happens once control is back in the caller's event loop.
class WaitGuard : public QObject {
  public:
    WaitGuard() { QCoreApplication::instance()->installEventFilter(this); }

    ~WaitGuard() override {
        QCoreApplication::instance()->removeEventFilter(this);
        for (const QPointer<QObject>& object : _doomed) {
            if (object) object->deleteLater();
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DeferredDelete) {
            if (std::find(_doomed.begin(), _doomed.end(), watched) == _doomed.end()) {
                _doomed.emplace_back(watched);
            }
            return true;
        }
        return is_user_input(event->type());
    }

  private:
    std::vector<QPointer<QObject>> _doomed;
};

bool on_ui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

void wait_keeping_ui_alive(const std::function<void()>& work) {
    if (!on_ui_thread()) {
        work();
        return;
    }
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread helper;
    try {
        helper = std::thread([&work, &failure, &loop] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // By name: no functor made on this thread travels through Qt's event queue.
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the call blocks this thread, as it would without the helper.
        work();
        return;
    }
    {
        WaitGuard guard;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Quitting the program ends every event loop, this one too, possibly before the call
        // is over; its outcome still has to be waited for. Otherwise the call has already ended.
        helper.join();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orvanta
