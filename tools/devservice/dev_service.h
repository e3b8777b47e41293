// The development service's endpoints and the state behind them.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "demo_account.h"
#include "google_stand_in.h"
#include "options.h"
#include "session_registry.h"
#include "shutdown_gate.h"
#include "update_registry.h"

namespace devservice {

// Handlers run on the server's worker threads, so several may use these members at the same
// moment.
class DevService {
  public:
    // extra_tokens: further tokens that /api/update accepts (from --tokens-file).
    DevService(const DevServiceOptions& options, const std::vector<std::string>& extra_tokens,
               std::string base_url, ShutdownGate& gate);

    // Call before the server starts listening. The routes keep a pointer to this object, which
    // must outlive the serving.
    void install(httplib::Server& server);

  private:
    using Handler = httplib::Server::Handler;

    // Adds the configured delay in front of a handler.
    Handler _api(Handler handler);

    void _login(const httplib::Request& request, httplib::Response& response);
    void _google_login(const httplib::Request& request, httplib::Response& response);
    void _list_subdomains(const httplib::Request& request, httplib::Response& response);
    void _update(const httplib::Request& request, httplib::Response& response);
    void _version(const httplib::Request& request, httplib::Response& response);
    void _google_authorize(const httplib::Request& request, httplib::Response& response);
    void _google_token(const httplib::Request& request, httplib::Response& response);

    void _start_session(httplib::Response& response);
    // True if any cookie header names an open session.
    bool _has_session(const httplib::Request& request) const;

    // A copy, so handlers can read it without a lock.
    const DevServiceOptions _options;
    const std::string _base_url;
    // Borrowed: the creator owns the gate and must keep it alive longer than this object.
    ShutdownGate& _gate;
    // Must stay above _updates, whose constructor argument reads the subdomains from it.
    DemoAccount _account;
    SessionRegistry _sessions;
    UpdateRegistry _updates;
    GoogleStandIn _google;
};

}  // namespace devservice
