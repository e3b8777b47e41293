// The configuration file as a whole: read into a document when it holds a list the program can
// read, and moved aside, never overwritten, when it holds anything else. The list itself (tokens,
// entries) is the store's business.
#pragma once

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace orvanta {

struct ConfigFile {
    enum class State {
        Missing,
        // There, but not a list the program can read: not a regular file, too large, not UTF-8,
        // a byte-order mark, not JSON, nested too deep, or JSON of another shape.
        Unreadable,
        Readable,
    };
    State state = State::Missing;
    // Readable only: an object in the current form (its "subdomains" is an array) or in the
    // older single-subdomain form (it has a "token").
    nlohmann::ordered_json document;
};

ConfigFile read_config_file(const std::filesystem::path& path);

// The entries of a Readable document in their order, each as the members it is carried with,
// moved out of it (a deep value is never copied). Elements of "subdomains" that are not objects
// cannot describe a subdomain and are left out. The older form gives one entry shaped like a
// created one; whatever else the old object held ("enabled" included) is not carried over.
std::vector<nlohmann::ordered_json> take_entries(nlohmann::ordered_json& document);

// Moves the regular file `file` to "<name>.unreadable-YYYYMMDD-HHMMSS" in its directory, local
// time of `now`, or to that name with "-2", "-3", … when it is taken; returns the new path.
// Nothing reads it back. Throws std::system_error when it cannot be moved or is no regular file.
std::filesystem::path set_aside_unreadable(const std::filesystem::path& file, std::time_t now);

// Whether a file moved aside from `file` is still in its directory.
bool has_set_aside_files(const std::filesystem::path& file);

}  // namespace orvanta
