// A login session with the service: its own cookie store, shared between every thread that calls
// through it (a picker left while loading and a new one may call at once). Created empty for
// every login attempt and held through std::shared_ptr by each user.
#pragma once

#include <memory>

#include "service/http_client.h"

namespace orvanta {

class ServiceSession {
  public:
    ServiceSession();
    ~ServiceSession();
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // Like http_perform, but sends the cookies of this session and keeps the ones the reply sets.
    HttpResult perform(const HttpRequest& request);

  private:
    struct Shared;
    std::unique_ptr<Shared> _shared;
};

}  // namespace orvanta
