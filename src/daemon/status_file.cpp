/*
 * Turns the map of last results into a JSON object keyed by fqdn, and back. Reading goes through a
 * size limit, a parse and a check of each member, so damaged content costs results and raises no
 * exception.
 */
#include "daemon/status_file.h"

#include <nlohmann/json.hpp>

#include "base/json_limits.h"
#include "state/private_file.h"

namespace orvanta {

namespace {

// A status file holds a line per subdomain; a much larger one is not ours.
constexpr std::size_t MAX_STATUS_FILE_BYTES = 4 * 1024 * 1024;

// Presence and type are tested before any get: a get of the wrong type throws, and the catch in
// read_status_file would then drop every result instead of this one. A time of 12.5 is refused,
// being no integer.
std::optional<LastResult> read_result(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto ok = value.find("ok");
    const auto message = value.find("message");
    const auto time = value.find("time");
    if (ok == value.end() || !ok->is_boolean() || message == value.end() || !message->is_string() ||
        time == value.end() || !time->is_number_integer()) {
        return std::nullopt;
    }
    return LastResult{ok->get<bool>(), message->get<std::string>(), time->get<std::int64_t>()};
}

}  // namespace

LastResults read_status_file(const std::filesystem::path& path) {
    LastResults results;
    try {
        const FileRead read = read_regular_file(path, MAX_STATUS_FILE_BYTES);
        if (read.outcome != FileRead::Outcome::Read) return results;
        const nlohmann::json document = parse_json_limited<nlohmann::json>(read.bytes);
        if (!document.is_object()) return results;
        for (const auto& [fqdn, value] : document.items()) {
            if (std::optional<LastResult> result = read_result(value)) results[fqdn] = *result;
        }
    } catch (const std::exception&) {
        // A fresh empty map, so nothing gathered before the exception is returned.
        return {};
    }
    return results;
}

void write_status_file(const std::filesystem::path& path, const LastResults& results) {
    // Made an object explicitly, so that an empty map is written as {} and not as null.
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [fqdn, result] : results) {
        document[fqdn] = {{"ok", result.ok}, {"message", result.message}, {"time", result.time}};
    }
    // Replacement characters instead of a failure: a reply's odd byte must not stop the record.
    write_file_atomically(
        path, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace orvanta
