/*
 * A one-way gate: the flag only goes from open to closed, and waits test it under the mutex, so a
 * wait that starts after close returns at once.
 */
#include "shutdown_gate.h"

namespace devservice {

void ShutdownGate::close() {
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _closed_changed.notify_all();
}

bool ShutdownGate::is_closed() const {
    std::lock_guard lock(_mutex);
    return _closed;
}

void ShutdownGate::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(_mutex);
    _closed_changed.wait_for(lock, duration, [this] { return _closed; });
}

void ShutdownGate::wait_until_closed() {
    std::unique_lock lock(_mutex);
    _closed_changed.wait(lock, [this] { return _closed; });
}

}  // namespace devservice
