// Keeps a SyncEngine's workers in step with a list that changes under it (the headless service
// reads config.json again when another command edits it): exactly the enabled entries whose
// token was recovered have a worker, each with the token the list holds now. Lives on the
// engine's thread, like the engine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "state/subdomain_entry.h"
#include "sync/sync_engine.h"

namespace orvanta {

struct WorkerChanges {
    std::vector<std::string> stop;   // fqdns
    std::vector<std::size_t> start;  // positions in the list
};

// `running` maps each running worker's fqdn to its token. A worker whose entry is gone, paused,
// without a recovered token or with another token now stops; one with a changed token stops and
// starts again. An fqdn saved twice is run once, by its first usable entry.
WorkerChanges plan_worker_changes(const std::map<std::string, std::string>& running,
                                  const SubdomainList& list);

class WorkerRoster {
  public:
    explicit WorkerRoster(SyncEngine& engine) : _engine(engine) {}

    // Starts and stops workers as plan_worker_changes says. A worker whose entry is gone or holds
    // another token now is retired, so that the call it is still in reports as not current. A
    // worker whose thread could not be made (the engine then reports it) is tried again at the
    // next call.
    void apply(const SubdomainList& list);
    // The fqdns with a worker now.
    std::vector<std::string> running() const;

  private:
    SyncEngine& _engine;
    std::map<std::string, std::string> _tokens;
};

}  // namespace orvanta
