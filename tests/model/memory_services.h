// The dashboard's services in memory, as MemoryVault is the vault's: each records what it was
// asked and answers as the test sets it. The update call and the clock are shared with the
// workers' threads, which may still call after the test's dashboard is gone.
#pragma once

#include <QString>
#include <QTime>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/dashboard_services.h"
#include "state/startup.h"

namespace orvanta {

// The update call as a function, every `interval`.
class CallSync final : public SyncCalls {
  public:
    CallSync(std::function<SyncOutcome(const std::string&)> call,
             std::chrono::milliseconds interval)
        : _call(std::move(call)), _interval(interval) {}

    SyncOutcome update(const std::string& token) override { return _call(token); }
    std::chrono::milliseconds interval() const override { return _interval; }

  private:
    std::function<SyncOutcome(const std::string&)> _call;
    std::chrono::milliseconds _interval;
};

class MemoryStorage final : public ListStorage {
  public:
    void save(const SubdomainList& list) override {
        if (before_save) before_save(list);
        if (failure) throw std::runtime_error(*failure);
        saves.push_back(list);
    }
    void clear() override { ++clears; }

    // Runs inside every save, first (a keyring prompt keeping it waiting, say).
    std::function<void(const SubdomainList&)> before_save;
    // Set, every save fails with this text.
    std::optional<std::string> failure;
    std::vector<SubdomainList> saves;
    int clears = 0;
};

// Start at login in memory, with the platform's switch text.
class MemoryStartup final : public StartupRegistration {
  public:
    const char* switch_text() const override { return PlatformStartupRegistration().switch_text(); }
    bool is_startup_enabled() const override { return enabled; }
    void set_startup_enabled(bool on) override {
        sets.push_back(on);
        if (fails) throw StartupError("sin acceso");
        enabled = on;
    }

    bool enabled = false;
    bool fails = false;
    std::vector<bool> sets;
};

// Always the same time of day; the re-sync's clocks are the system's unless told.
class FixedClock final : public DashboardClock {
  public:
    explicit FixedClock(QTime time = QTime(9, 5, 7), ClockSource source = read_clocks)
        : _time(time), _source(std::move(source)) {}

    QTime now() const override { return _time; }
    ClockReading clocks() const override { return _source(); }

  private:
    QTime _time;
    ClockSource _source;
};

class RecordingBrowser final : public Browser {
  public:
    void open_url(const QString& url) override { opened.push_back(url); }

    std::vector<QString> opened;
};

}  // namespace orvanta
