#include "service/internet_settings.h"

namespace orvanta {

// Linux keeps no such settings: libproxy and the environment, through Qt, are all there is.
std::optional<InternetSettings> read_internet_settings() {
    return std::nullopt;
}

}  // namespace orvanta
