// The dashboard's services in memory, as MemoryVault is the vault's: each records what it was
// asked and answers as the test sets it. The update call and the clock are shared with the
// workers' threads, which may still call after the test's dashboard is gone.
#pragma once

#include <QString>
#include <QTime>
#include <chrono>
#include <functional>
#include <map>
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

// Token rounds that answer at once, from the tokens the test keeps: a keyring that never keeps
// anyone waiting. Every question is recorded.
class MemoryTokens final : public DashboardTokens {
  public:
    class Rounds final : public TokenRounds {
      public:
        Rounds(SubdomainList& entries, MemoryTokens& keyring)
            : _entries(entries), _keyring(keyring) {}

        void request(Unlock unlock) override {
            if (_stopped) return;
            _keyring.asked.push_back(unlock);
            _answered = true;
            for (SubdomainEntry& entry : _entries) {
                if (!entry.awaits_token()) continue;
                const auto found = _keyring.secrets.find(entry.sealed_token().dump());
                if (found == _keyring.secrets.end()) continue;
                entry.set_recovered_token(found->second);
                if (on_recovered) on_recovered(entry.fqdn());
            }
            for (const SubdomainEntry& entry : _entries) {
                if (entry.awaits_token() && on_missing) on_missing(entry.fqdn());
            }
        }
        void stop() override { _stopped = true; }
        bool waiting_for_first_answer(const SubdomainEntry& entry) const override {
            return !_answered && entry.awaits_token();
        }

      private:
        SubdomainList& _entries;
        MemoryTokens& _keyring;
        bool _answered = false;
        bool _stopped = false;
    };

    std::unique_ptr<TokenRounds> rounds(SubdomainList& entries, ThreadStart) override {
        return std::make_unique<Rounds>(entries, *this);
    }

    // The token of each sealed form (by its JSON text) the keyring gives back.
    std::map<std::string, std::string> secrets;
    std::vector<Unlock> asked;
};

}  // namespace orvanta
