#include "sync/worker_roster.h"

#include <set>

namespace orvanta {

namespace {

// The entry that should run for each fqdn: the first enabled one with a recovered token.
std::map<std::string, std::size_t> wanted_workers(const SubdomainList& list) {
    std::map<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SubdomainEntry& entry = list[i];
        if (entry.enabled() && entry.token_recovered()) wanted.emplace(entry.fqdn(), i);
    }
    return wanted;
}

// Whether the list still holds the entry a worker ran for (same fqdn, same token): a paused entry
// is the same one, whose running call may still report; a replaced or removed one is not.
bool still_listed(const SubdomainList& list, const std::string& fqdn, const std::string& token) {
    for (const SubdomainEntry& entry : list) {
        if (entry.fqdn() == fqdn && entry.token_recovered() && entry.token() == token) return true;
    }
    return false;
}

}  // namespace

WorkerChanges plan_worker_changes(const std::map<std::string, std::string>& running,
                                  const SubdomainList& list) {
    const std::map<std::string, std::size_t> wanted = wanted_workers(list);
    WorkerChanges changes;
    std::set<std::string> kept;
    for (const auto& [fqdn, token] : running) {
        const auto found = wanted.find(fqdn);
        if (found != wanted.end() && list[found->second].token() == token) {
            kept.insert(fqdn);
        } else {
            changes.stop.push_back(fqdn);
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto found = wanted.find(list[i].fqdn());
        if (found != wanted.end() && found->second == i && kept.count(found->first) == 0) {
            changes.start.push_back(i);
        }
    }
    return changes;
}

void WorkerRoster::apply(const SubdomainList& list) {
    const WorkerChanges changes = plan_worker_changes(_tokens, list);
    for (const std::string& fqdn : changes.stop) {
        if (still_listed(list, fqdn, _tokens[fqdn])) {
            _engine._stop_worker(fqdn);
        } else {
            _engine.retire(fqdn);
        }
        _tokens.erase(fqdn);
    }
    for (std::size_t index : changes.start) {
        const SubdomainEntry& entry = list[index];
        _engine._start_worker(entry);
        if (_engine.is_running(entry.fqdn())) _tokens[entry.fqdn()] = entry.token();
    }
}

std::vector<std::string> WorkerRoster::running() const {
    std::vector<std::string> fqdns;
    for (const auto& [fqdn, token] : _tokens) fqdns.push_back(fqdn);
    return fqdns;
}

}  // namespace orvanta
