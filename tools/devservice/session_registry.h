// Login sessions, named by the orvanta_session cookie.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace devservice {

inline constexpr const char* SESSION_COOKIE = "orvanta_session";

class SessionRegistry {
  public:
    // A new session id.
    std::string open();
    bool is_open(const std::string& id) const;

  private:
    mutable std::mutex _mutex;
    std::unordered_set<std::string> _ids;
};

// The Set-Cookie value that hands a session to the client.
std::string session_set_cookie(const std::string& id);

// The session id in one Cookie header ("a=1; orvanta_session=…"), empty when absent.
std::string session_id_from_cookie_header(std::string_view header);

}  // namespace devservice
