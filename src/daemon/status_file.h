// The last result of each subdomain as the running service recorded it, for `list`: a small
// JSON file beside config.json ({"fqdn": {"ok": …, "message": "…", "time": seconds since
// 1970}}), replaced atomically after every round of results. Only the service writes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace orvanta {

inline constexpr const char* STATUS_FILE_NAME = "status.json";

struct LastResult {
    bool ok = false;
    std::string message;
    std::int64_t time = 0;  // seconds since 1970, UTC

    bool operator==(const LastResult&) const = default;
};

using LastResults = std::map<std::string, LastResult>;

// Never fails: a missing or unreadable file, or one of another shape, gives no results; members
// that do not describe a result are left out.
LastResults read_status_file(const std::filesystem::path& path);

// Throws std::system_error when it cannot be written; the old file then stays.
void write_status_file(const std::filesystem::path& path, const LastResults& results);

}  // namespace orvanta
