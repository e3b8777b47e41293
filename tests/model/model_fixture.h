// The dashboard model's tests share this: a model over an in-memory list, update call, store,
// keyring and clock, and ways to read what its rows say.
#pragma once

#include <QObject>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "model/dashboard_model.h"
#include "model/fake_update_calls.h"
#include "model/memory_services.h"
#include "support/held_update_service.h"

namespace orvanta::model_test {

// An entry read from the file whose sealed token the keyring would not give back.
inline SubdomainEntry unrecovered(const std::string& fqdn, bool enabled = true) {
    return SubdomainEntry::from_file({{"name", "n"},
                                      {"fqdn", fqdn},
                                      {"token", {{"secret_service", "ref-" + fqdn}}},
                                      {"enabled", enabled},
                                      {"note", "kept"}},
                                     std::nullopt);
}

inline SubdomainEntry paused(const std::string& name, const std::string& fqdn,
                             const std::string& token) {
    SubdomainEntry entry = SubdomainEntry::create(name, fqdn, token);
    entry.set_enabled(false);
    return entry;
}

struct Fixture {
    FakeUpdateService service;
    // When set, answers the calls instead of `service`, with workers that call again at once.
    std::optional<ScriptedCalls> script;
    // When set, answers the calls instead of `service`, holding those of the tokens it is told.
    std::optional<testing::HeldUpdateService> held;
    std::optional<std::chrono::milliseconds> interval;
    SubdomainList list;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<MemoryTokens> keyring = std::make_shared<MemoryTokens>();
    Unlock first_token_round = Unlock::never;
    bool fail_threads = false;
    int threads = 0;
    std::vector<HealthNotice> notices;
    int rows_made = 0;

    DashboardServices services() {
        DashboardServices s;
        std::chrono::milliseconds every = script ? std::chrono::milliseconds(1)
                                                 : std::chrono::milliseconds(std::chrono::hours(1));
        if (interval) every = *interval;
        SyncEngine::Call call = service.call();
        if (script) call = script->call();
        if (held) call = held->call();
        s.sync = std::make_shared<CallSync>(std::move(call), every);
        s.storage = storage;
        s.startup = std::make_shared<MemoryStartup>();
        s.clock = std::make_shared<FixedClock>();
        s.tokens = keyring;
        s.first_token_round = first_token_round;
        s.start_thread = [this](std::function<void()> work) {
            if (fail_threads) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++threads;
            start_detached_thread(std::move(work));
        };
        return s;
    }

    // A started model; `painted` says the view has shown its first frame.
    std::unique_ptr<DashboardModel> make(bool painted = true) {
        auto model = std::make_unique<DashboardModel>(list, services());
        QObject::connect(model.get(), &DashboardModel::notice,
                         [this](const HealthNotice& notice) { notices.push_back(notice); });
        QObject::connect(model.get(), &DashboardModel::rows_changed, [this] { ++rows_made; });
        model->start();
        if (painted) model->painted();
        return model;
    }
};

// What the row says, as it reads: the text and its tail.
inline QString shown(const DashboardModel& model, const std::string& fqdn) {
    const DashboardModel::Status status = model.status(fqdn);
    return status.text + status.tail;
}

inline QString style(const DashboardModel& model, const std::string& fqdn) {
    return model.status(fqdn).style;
}

inline std::vector<std::string> row_fqdns(const DashboardModel& model) {
    std::vector<std::string> fqdns;
    for (const std::size_t index : model.rows()) fqdns.push_back(model.entries()[index].fqdn());
    return fqdns;
}

inline const QString UNREADABLE = QString::fromUtf8(token_unreadable_text());

}  // namespace orvanta::model_test
