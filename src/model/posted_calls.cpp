#include "model/posted_calls.h"

#include <QPointer>
#include <utility>

namespace orvanta {

PostedCalls::Inbox::Inbox() : _receiver(nullptr) {
    _calls.close();
}

void PostedCalls::Inbox::post(std::function<void()> call) {
    // One wake-up drains everything queued before it runs. It is sent under the queue's lock, so
    // the receiver cannot close and go in between.
    _calls.put(std::move(call), [this] {
        QMetaObject::invokeMethod(_receiver, "_run_posted", Qt::QueuedConnection);
    });
}

PostedCalls::PostedCalls(QObject* owner)
    : QObject(owner), _inbox(std::shared_ptr<Inbox>(new Inbox(this))) {}

PostedCalls::~PostedCalls() {
    close();
}

void PostedCalls::close() {
    // The calls dropped here are destroyed outside the lock: a call's captures may be heavy.
    _inbox->_calls.close();
}

void PostedCalls::_run_posted() {
    auto calls = _inbox->_calls.take_all();
    // A call may destroy the owner and with it this object; the calls left are then dropped,
    // as they would have been had they not yet been taken.
    QPointer<PostedCalls> alive(this);
    for (auto& call : calls) {
        if (!alive) return;
        call();
    }
}

}  // namespace orvanta
