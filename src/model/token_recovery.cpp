/*
 * Asks for missing tokens in rounds, one at a time: request() starts a round, a thread runs
 * _recover on copies of the sealed tokens, and _apply() puts the answers into the entries back on
 * this object's thread. While tokens are still missing, a round ends by starting a queued request
 * or else the retry timer, and a keyring change also asks again. _running and _queued keep rounds
 * from overlapping, and stop() ends the cycle.
 */
#include "model/token_recovery.h"

#include <utility>

#include "model/keyring_watch.h"
#include "model/posted_calls.h"
#include "state/wipe.h"

namespace orvanta {

TokenRecovery::TokenRecovery(SubdomainList& entries, Recover recover, ThreadStart start,
                             std::chrono::milliseconds retry_interval, MakeWatch make_watch,
                             QObject* parent)
    : QObject(parent),
      _entries(entries),
      _recover(std::move(recover)),
      _start(std::move(start)),
      _make_watch(std::move(make_watch)),
      _posted(new PostedCalls(this)) {
    _retry.setSingleShot(true);
    _retry.setInterval(retry_interval);
    connect(&_retry, &QTimer::timeout, this, [this] { request(Unlock::never); });
}

void TokenRecovery::_watch_keyring() {
    if (_watch != nullptr || !_make_watch) return;
    _watch = _make_watch(this);
    if (_watch == nullptr) return;
    connect(_watch, &KeyringWatch::changed, this, [this] {
        if (_any_missing()) request(Unlock::never);
    });
}

TokenRecovery::~TokenRecovery() {
    _posted->close();
}

void TokenRecovery::request(Unlock unlock) {
    if (_stopped) return;
    if (_running) {
        // Requests made during a round merge into one, and ask wins: ask followed by never stays
        // ask.
        if (!_queued || unlock == Unlock::ask) _queued = unlock;
        return;
    }
    _start_round(unlock);
}

void TokenRecovery::stop() {
    _stopped = true;
    _retry.stop();
    _posted->close();
}

bool TokenRecovery::waiting_for_first_answer(const SubdomainEntry& entry) const {
    return !_answered && entry.awaits_token();
}

bool TokenRecovery::_any_missing() const {
    for (const SubdomainEntry& entry : _entries) {
        if (entry.awaits_token()) return true;
    }
    return false;
}

void TokenRecovery::_start_round(Unlock unlock) {
    std::vector<nlohmann::ordered_json> stored;
    for (const SubdomainEntry& entry : _entries) {
        if (entry.awaits_token()) stored.push_back(entry.sealed_token());
    }
    _retry.stop();
    if (stored.empty()) {
        // With nothing to ask for, the first answer counts as given, and neither a watch nor a
        // thread is made.
        _answered = true;
        return;
    }
    // Before the question: a keyring that appears while it is asked still counts.
    _watch_keyring();
    _running = true;
    // The thread only carries self along; the posted call is what uses it, and that call is
    // dropped once _posted is closed.
    const std::optional<std::string> failed = start_thread(
        _start, [recover = _recover, stored, unlock, inbox = _posted->inbox(), self = this] {
            std::vector<std::optional<std::string>> tokens = recover(stored, unlock);
            inbox->post([self, stored, tokens = std::move(tokens)]() mutable {
                self->_apply(stored, std::move(tokens));
            });
        });
    if (failed) {
        // No thread now: as if the keyring had not answered; the retry tries again.
        _apply(stored, {});
    }
}

void TokenRecovery::_apply(const std::vector<nlohmann::ordered_json>& stored,
                           std::vector<std::optional<std::string>> tokens) {
    _running = false;
    _answered = true;
    for (std::size_t k = 0; k < stored.size() && k < tokens.size(); ++k) {
        if (!tokens[k]) continue;
        for (SubdomainEntry& entry : _entries) {
            // Matched by sealed value, not by position, because the list may have changed during
            // the round; entries sharing a sealed token all receive it.
            if (!entry.awaits_token() || entry.sealed_token() != stored[k]) continue;
            entry.set_recovered_token(*tokens[k]);
            if (on_recovered) on_recovered(entry.fqdn());
        }
        wipe(*tokens[k]);
    }
    for (const SubdomainEntry& entry : _entries) {
        if (entry.awaits_token() && on_missing) {
            on_missing(entry.fqdn());
        }
    }
    if (_stopped) return;
    if (_queued) {
        const Unlock next = *_queued;
        _queued.reset();
        // This round may have found everything, which makes the queued request pointless.
        if (_any_missing()) {
            _start_round(next);
            return;
        }
    }
    if (_any_missing()) _retry.start();
}

}  // namespace orvanta
