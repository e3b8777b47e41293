// The program's tunable values, in one place. Build-time choices come from CMake; for development
// and tests ORVANTA_BASE_URL, ORVANTA_GOOGLE_AUTH_ENDPOINT and ORVANTA_GOOGLE_TOKEN_ENDPOINT
// override the three URLs when they are set and non-empty. They are read once, at start.
#pragma once

#include <cstddef>
#include <string>

#include "build_settings.h"

namespace orvanta {

inline constexpr const char* APP_VERSION = ORVANTA_APP_VERSION;
inline constexpr int SYNC_INTERVAL_SECONDS = ORVANTA_SYNC_INTERVAL_SECONDS;

// Connection set-up and every wait for reply data; not the whole call.
inline constexpr int SERVICE_TIMEOUT_SECONDS = 15;
inline constexpr int VERSION_CHECK_TIMEOUT_SECONDS = 10;
inline constexpr int GOOGLE_TOKEN_TIMEOUT_SECONDS = 15;
// The whole call, however steadily the server trickles its reply.
inline constexpr int SERVICE_CALL_LIMIT_SECONDS = 60;
inline constexpr int VERSION_CHECK_CALL_LIMIT_SECONDS = 30;
inline constexpr int GOOGLE_TOKEN_CALL_LIMIT_SECONDS = 60;

// The most reply body a call keeps; a longer reply fails the call. The update reply is one short
// line; every JSON reply (the service's and Google's token reply) is a small object.
inline constexpr std::size_t MAX_UPDATE_REPLY_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_JSON_REPLY_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_GOOGLE_TOKEN_REPLY_BYTES = 1024 * 1024;

inline constexpr const char* GOOGLE_SCOPES = "openid email profile";
inline constexpr int GOOGLE_LOGIN_TIMEOUT_SECONDS = 180;

extern const std::string BASE_URL;
extern const std::string GOOGLE_AUTH_ENDPOINT;
extern const std::string GOOGLE_TOKEN_ENDPOINT;

// "orvanta-sync/1.2.0"
std::string user_agent();

}  // namespace orvanta
