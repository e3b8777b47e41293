// What the dashboard calls outside itself, one small interface per concern. The desktop's are
// filled in by the dashboard view (views/desktop_services.h) and the platform's by the model;
// tests give their own (tests/model/memory_services.h).
#pragma once

#include <QString>
#include <QTime>
#include <chrono>
#include <memory>
#include <string>

#include "model/token_rounds.h"
#include "state/startup.h"
#include "state/subdomain_entry.h"
#include "sync/clock_reading.h"
#include "sync/sync_engine.h"

namespace orvanta {

// The update call the workers make, and how often.
class SyncCalls {
  public:
    virtual ~SyncCalls() = default;
    // Runs on the workers' threads, several at once, and may outlive the dashboard.
    virtual SyncOutcome update(const std::string& token) = 0;
    virtual std::chrono::milliseconds interval() const = 0;
};

// Where the list is kept.
class ListStorage {
  public:
    virtual ~ListStorage() = default;
    // Throws, with a text the user can read, when the list cannot be written.
    virtual void save(const SubdomainList& list) = 0;
    // Forgets the list and its tokens ("Cambiar de cuenta").
    virtual void clear() = 0;
};

class DashboardClock {
  public:
    virtual ~DashboardClock() = default;
    // The time a result is shown with.
    virtual QTime now() const = 0;
    // What the network-return and wake-up re-sync read the time from.
    virtual ClockReading clocks() const = 0;
};

// Opens a web page in the user's browser.
class Browser {
  public:
    virtual ~Browser() = default;
    virtual void open_url(const QString& url) = 0;
};

// Makes the rounds that ask the vault again for tokens `entries` holds sealed; their threads are
// made with `start`. `entries` outlives the rounds.
class DashboardTokens {
  public:
    virtual ~DashboardTokens() = default;
    virtual std::unique_ptr<TokenRounds> rounds(SubdomainList& entries, ThreadStart start) = 0;
};

// Members left empty get the real ones: the update call and the sync interval, the subdomain
// store (kept alive through a keyring prompt), the start-at-login registration, the system
// clock, the desktop's browser, the vault with the keyring watch, detached threads.
struct DashboardServices {
    std::shared_ptr<SyncCalls> sync;
    std::shared_ptr<ListStorage> storage;
    std::shared_ptr<StartupRegistration> startup;
    std::shared_ptr<DashboardClock> clock;
    std::shared_ptr<Browser> browser;
    std::shared_ptr<DashboardTokens> tokens;
    // Every thread of the dashboard: the workers, "sync everything now", the token rounds.
    ThreadStart start_thread;
    // The first time the dashboard asks for missing tokens: only a dashboard shown at start
    // may let the keyring prompt, as any program reading its secrets at start does.
    Unlock first_token_round = Unlock::never;
};

// The update call of the service, every SYNC_INTERVAL_SECONDS.
class ServiceSyncCalls final : public SyncCalls {
  public:
    SyncOutcome update(const std::string& token) override;
    std::chrono::milliseconds interval() const override;
};

class SystemClock final : public DashboardClock {
  public:
    QTime now() const override;
    ClockReading clocks() const override;
};

// `services` with the members that need no toolkit filled in: the update call, the clock, the
// start-at-login registration and detached threads. The store, the browser and the tokens stay
// as given.
DashboardServices with_platform_services(DashboardServices services);

}  // namespace orvanta
