// An unbounded FIFO of SyncReports: many threads put, only the UI thread takes.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace orvanta {

struct SyncReport {
    std::string fqdn;
    bool ok = false;
    std::string message;  // without the time: the dashboard adds it when it shows the report
};

class ReportQueue {
  public:
    void put(SyncReport report) {
        std::lock_guard lock(_mutex);
        _items.push_back(std::move(report));
    }

    // Never waits.
    std::optional<SyncReport> try_take() {
        std::lock_guard lock(_mutex);
        if (_items.empty()) return std::nullopt;
        SyncReport report = std::move(_items.front());
        _items.pop_front();
        return report;
    }

  private:
    std::mutex _mutex;
    std::deque<SyncReport> _items;
};

}  // namespace orvanta
