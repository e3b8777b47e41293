// Where App learns of a newer published version of the program. The real one is UpdateCheck
// (update_check.h); tests hand in their own.
#pragma once

#include <optional>
#include <string>

namespace orvanta {

struct UpdateInfo {
    std::string version;       // exactly as the service sent it, not trimmed
    std::string download_url;  // the page that the notice's button opens
};

class UpdateSource {
  public:
    virtual ~UpdateSource() = default;

    // Blocks while it asks, on whatever thread calls it (App calls it on a background thread of
    // its own, so never the UI thread). Never fails: a newer published version gives its
    // UpdateInfo, everything else nothing.
    virtual std::optional<UpdateInfo> check_for_update() const = 0;
};

}  // namespace orvanta
