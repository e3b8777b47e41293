// The check for a newer published version of the program: one plain request, no cookies. Any
// failure simply means that there is nothing to announce.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/settings.h"
#include "service/update_source.h"

namespace orvanta {

class UpdateCheck final : public UpdateSource {
  public:
    explicit UpdateCheck(std::string base_url = BASE_URL) : base_url(std::move(base_url)) {}

    // GET base_url/api/desktop-app/version, then what its reply means.
    std::optional<UpdateInfo> check_for_update() const override;

    const std::string base_url;
};

}  // namespace orvanta
