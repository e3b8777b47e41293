// A first-in, first-out queue that threads hand items over through: any thread may put and take,
// and nobody waits for anything but the queue's own lock, held only to move an item in or out.
// The sync workers' reports, the tray's commands and the calls posted to the UI thread travel in
// one each.
//
// A queue can be closed for good, when its receiver goes: an item put after that is dropped, so a
// thread that outlives the receiver has nothing to check before it puts.
#pragma once

#include <concepts>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvanta {

template <class T>
class LockedQueue {
  public:
    // Appends `item`; drops it and returns false once the queue is closed.
    bool put(T item) {
        return put(std::move(item), [] {});
    }

    // As put(item), and runs `on_first` when `item` is the only one queued, while the lock is
    // still held: a receiver's wake-up, which therefore never runs after close() has returned.
    template <std::invocable OnFirst>
    bool put(T item, OnFirst&& on_first) {
        std::lock_guard lock(_mutex);
        if (_closed) return false;
        _items.push_back(std::move(item));
        if (_items.size() == 1) std::forward<OnFirst>(on_first)();
        return true;
    }

    // Never waits for an item.
    std::optional<T> try_take() {
        std::lock_guard lock(_mutex);
        if (_items.empty()) return std::nullopt;
        std::optional<T> item(std::move(_items.front()));
        _items.pop_front();
        return item;
    }

    // Everything queued, oldest first; the queue is left empty.
    std::deque<T> take_all() {
        std::deque<T> items;
        std::lock_guard lock(_mutex);
        items.swap(_items);
        return items;
    }

    // Refuses every later put and hands back what was still queued, for the caller to drop
    // outside the lock (an item may own much).
    std::deque<T> close() {
        std::deque<T> items;
        std::lock_guard lock(_mutex);
        _closed = true;
        items.swap(_items);
        return items;
    }

  private:
    std::mutex _mutex;
    std::deque<T> _items;
    bool _closed = false;
};

}  // namespace orvanta
