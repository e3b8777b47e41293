/*
 * Fixes the three URLs during static initialisation, each from its environment variable or the
 * build's default.
 */
#include "base/settings.h"

#include <cstdlib>

namespace orvanta {
namespace {

std::string overridden(const char* variable, const char* built_in) {
    const char* value = std::getenv(variable);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(built_in);
}

}  // namespace

// These are built at run time, so no global in another source file may read them in its own
// initialiser.
const std::string BASE_URL = overridden("ORVANTA_BASE_URL", ORVANTA_DEFAULT_BASE_URL);
const std::string GOOGLE_AUTH_ENDPOINT =
    overridden("ORVANTA_GOOGLE_AUTH_ENDPOINT", ORVANTA_DEFAULT_GOOGLE_AUTH_ENDPOINT);
const std::string GOOGLE_TOKEN_ENDPOINT =
    overridden("ORVANTA_GOOGLE_TOKEN_ENDPOINT", ORVANTA_DEFAULT_GOOGLE_TOKEN_ENDPOINT);

std::string user_agent() {
    return std::string("orvanta-sync/") + APP_VERSION;
}

}  // namespace orvanta
