// Lets request handlers wait (a reply delay, a hung update) without holding up the shutdown:
// the server joins its worker threads when it stops, so every wait must end once it closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devservice {

class ShutdownGate {
  public:
    // Wakes every waiter, now and later.
    void close();
    bool is_closed() const;

    // Returns early when the gate closes.
    void wait_for(std::chrono::milliseconds duration);
    void wait_until_closed();

  private:
    mutable std::mutex _mutex;
    std::condition_variable _closed_changed;
    bool _closed = false;
};

}  // namespace devservice
