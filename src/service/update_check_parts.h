// The pieces of UpdateCheck: reading and comparing versions, the request and the reading of its
// reply. Only update_check.cpp, the tests and the fuzz harnesses include this header.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "service/http_client.h"
#include "service/update_source.h"

namespace orvanta {

// One whole number of a version, of any size, so that a huge part still compares correctly.
class VersionNumber {
  public:
    VersionNumber() = default;
    // White space around the text is ignored, a "+" or "-" may lead, and the rest must be one
    // or more ASCII digits. Leading zeros are allowed.
    static std::optional<VersionNumber> parse(std::string_view text);

    std::strong_ordering operator<=>(const VersionNumber& other) const;
    bool operator==(const VersionNumber& other) const = default;
    std::string to_string() const;

  private:
    bool _negative = false;
    std::string _digits = "0";  // without leading zeros
};

using VersionSequence = std::vector<VersionNumber>;

struct UpdateCheckParts {
    // The numbers of a dotted version, in order; the single number 0 for any text that is not
    // a well-formed dotted version. Never fails.
    static VersionSequence _parse_version(std::string_view text);

    // Compared number by number from the left; when one sequence begins the other, the shorter
    // is the older.
    static bool is_newer(std::string_view published, std::string_view current = APP_VERSION);

    // GET base_url/api/desktop-app/version: no query, no cookies, 10-second timeouts and a
    // 30-second limit on the whole call.
    static HttpRequest _version_request(const std::string& base_url);
    // What a reply to that request means: an UpdateInfo when it announces a newer version.
    static std::optional<UpdateInfo> _update_from_reply(const HttpResult& reply,
                                                        const std::string& base_url);
};

}  // namespace orvanta
