// Brings back the tokens the keyring did not give: a locked keyring whose prompt was dismissed,
// a password manager still locked, no Secret Service on the bus yet. While any token of the list
// is missing it asks again without prompting whenever the keyring watch says something changed,
// and every retry interval as a fallback; a caller may ask at once, prompting (the start,
// "Sincronizar todo ahora"). The vault is only ever asked on a thread of its own, since a
// keyring can keep a call waiting for as long as its prompt stays open.
//
// Entries are found again by their stored token form, so an entry removed meanwhile is simply
// not there to take its token. Nothing is written: the file keeps the sealed forms as they were.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/token_rounds.h"
#include "state/subdomain_entry.h"
#include "state/token_vault.h"
#include "sync/sync_engine.h"

namespace orvanta {

class KeyringWatch;
class PostedCalls;

inline constexpr std::chrono::seconds TOKEN_RETRY_INTERVAL{30};

class TokenRecovery : public QObject, public TokenRounds {
    Q_OBJECT

  public:
    // Asks the vault for sealed token forms: one result per form. Runs on a background thread.
    using Recover = std::function<std::vector<std::optional<std::string>>(
        const std::vector<nlohmann::ordered_json>& stored, Unlock unlock)>;

    // Makes the keyring watch, a child of `parent`; null for none.
    using MakeWatch = std::function<KeyringWatch*(QObject* parent)>;

    // `entries` is the list the dashboard works on; it outlives this object. The watch is made
    // with the first round that has a token to ask for: a list whose tokens all came with it
    // never reaches for the session bus.
    TokenRecovery(SubdomainList& entries, Recover recover, ThreadStart start,
                  std::chrono::milliseconds retry_interval, MakeWatch make_watch,
                  QObject* parent = nullptr);
    ~TokenRecovery() override;

    void request(Unlock unlock) override;
    void stop() override;
    bool waiting_for_first_answer(const SubdomainEntry& entry) const override;

  private:
    void _start_round(Unlock unlock);
    void _watch_keyring();
    void _apply(const std::vector<nlohmann::ordered_json>& stored,
                std::vector<std::optional<std::string>> tokens);
    bool _any_missing() const;

    SubdomainList& _entries;
    Recover _recover;
    ThreadStart _start;
    MakeWatch _make_watch;
    KeyringWatch* _watch = nullptr;
    QTimer _retry;
    PostedCalls* _posted;
    bool _running = false;
    bool _stopped = false;
    bool _answered = false;
    std::optional<Unlock> _queued;
};

}  // namespace orvanta
