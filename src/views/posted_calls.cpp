#include "views/posted_calls.h"

#include <QPointer>
#include <utility>

namespace orvanta {

void PostedCalls::Inbox::post(std::function<void()> call) {
    std::lock_guard lock(_mutex);
    if (_receiver == nullptr) return;
    const bool wake = _calls.empty();
    _calls.push_back(std::move(call));
    // One wake-up drains everything queued before it runs.
    if (wake) QMetaObject::invokeMethod(_receiver, "_run_posted", Qt::QueuedConnection);
}

PostedCalls::PostedCalls(QObject* owner) : QObject(owner), _inbox(std::make_shared<Inbox>()) {
    _inbox->_receiver = this;
}

PostedCalls::~PostedCalls() {
    close();
}

void PostedCalls::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(_inbox->_mutex);
        _inbox->_receiver = nullptr;
        dropped.swap(_inbox->_calls);
    }
    // `dropped` is destroyed here, outside the lock: a call's captures may be heavy.
}

void PostedCalls::_run_posted() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(_inbox->_mutex);
        calls.swap(_inbox->_calls);
    }
    // A call may destroy the owner and with it this object; the calls left are then dropped,
    // as they would have been had they not yet been taken.
    QPointer<PostedCalls> alive(this);
    for (auto& call : calls) {
        if (!alive) return;
        call();
    }
}

}  // namespace orvanta
