// The program's tunable values, in one place. Build-time choices come from CMake; for development
// and tests ORVANTA_BASE_URL, ORVANTA_GOOGLE_AUTH_ENDPOINT and ORVANTA_GOOGLE_TOKEN_ENDPOINT
// override the three URLs when they are set and non-empty. They are read once, at start.
#pragma once

#include <string>

#include "build_settings.h"

namespace orvanta {

inline constexpr const char* APP_VERSION = ORVANTA_APP_VERSION;
inline constexpr int SYNC_INTERVAL_SECONDS = ORVANTA_SYNC_INTERVAL_SECONDS;

// Connection set-up and every wait for reply data; not the whole call.
inline constexpr int SERVICE_TIMEOUT_SECONDS = 15;
inline constexpr int VERSION_CHECK_TIMEOUT_SECONDS = 10;
inline constexpr int GOOGLE_TOKEN_TIMEOUT_SECONDS = 15;

inline constexpr const char* GOOGLE_SCOPES = "openid email profile";
inline constexpr int GOOGLE_LOGIN_TIMEOUT_SECONDS = 180;

extern const std::string BASE_URL;
extern const std::string GOOGLE_AUTH_ENDPOINT;
extern const std::string GOOGLE_TOKEN_ENDPOINT;

// "orvanta-sync/1.2.0"
std::string user_agent();

}  // namespace orvanta
