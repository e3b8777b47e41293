// A thread-safe FIFO of tray command texts ("open", "quit"): the tray's menu puts, the UI
// thread's poll takes without waiting.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace orvanta {

class CommandQueue {
  public:
    void put(std::string command) {
        std::lock_guard lock(_mutex);
        _items.push_back(std::move(command));
    }

    std::optional<std::string> try_take() {
        std::lock_guard lock(_mutex);
        if (_items.empty()) return std::nullopt;
        std::string command = std::move(_items.front());
        _items.pop_front();
        return command;
    }

  private:
    std::mutex _mutex;
    std::deque<std::string> _items;
};

}  // namespace orvanta
