/*
 * Loads the configuration file as JSON, takes the subdomain entries out of it, and moves an
 * unreadable file to a time-stamped name. read_config_file accepts only a document that
 * has_known_form recognises, and take_entries applies the same test before it moves the entries
 * out, which leaves the document hollowed. The names that set_aside_unreadable gives are found
 * again by has_set_aside_files through a shared mark.
 */
#include "state/config_file.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "base/json_limits.h"
#include "state/private_file.h"
#include "state/wipe.h"

namespace orvanta {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Part of names already on disk: with another value, has_set_aside_files would no longer find
// files moved aside earlier.
constexpr const char* SET_ASIDE_MARK = ".unreadable-";
// Far more than one start can produce in one second; beyond it something is wrong.
constexpr int MAX_SET_ASIDE_TRIES = 1000;

// The parser would skip a byte-order mark silently; the file format does not allow one.
bool starts_with_bom(const std::string& text) {
    return text.rfind("\xEF\xBB\xBF", 0) == 0;
}

bool has_known_form(const ordered_json& top) {
    if (!top.is_object()) {
        return false;
    }
    // The mere presence of "token" marks the older form, whatever its type, and take_entries then
    // ignores a "subdomains" beside it.
    if (top.contains("token")) {
        return true;
    }
    const auto list = top.find("subdomains");
    return list != top.end() && list->is_array();
}

ordered_json take_member_or_empty_text(ordered_json& object, const char* key) {
    const auto found = object.find(key);
    // Only a missing member becomes ""; one of another type is carried over unchanged.
    return found == object.end() ? ordered_json("") : std::move(*found);
}

ordered_json entry_from_older_form(ordered_json& top) {
    ordered_json entry = ordered_json::object();
    entry["name"] = take_member_or_empty_text(top, "name");
    entry["fqdn"] = take_member_or_empty_text(top, "fqdn");
    // at() throws when the member is missing, so the caller must have checked for "token" first.
    entry["token"] = std::move(top.at("token"));
    entry["enabled"] = true;
    return entry;
}

// "<name>.unreadable-YYYYMMDD-HHMMSS", then with "-2", "-3", … Only ASCII is added to the name.
fs::path set_aside_path(const fs::path& file, std::time_t now, int attempt) {
    const std::tm local = local_calendar_time(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    fs::path aside = file;
    // += extends the file name itself, where /= would start a new path component.
    aside += std::string(SET_ASIDE_MARK) + stamp;
    if (attempt > 1) {
        aside += "-" + std::to_string(attempt);
    }
    return aside;
}

}  // namespace

ConfigFile read_config_file(const fs::path& path) {
    ConfigFile file;
    FileRead read = read_regular_file(path);
    if (read.outcome == FileRead::Outcome::Missing) {
        return file;
    }
    // Set before any check, so every later exit reports Unreadable unless the document is accepted
    // below.
    file.state = ConfigFile::State::Unreadable;
    if (read.outcome != FileRead::Outcome::Read || starts_with_bom(read.bytes)) {
        wipe(read.bytes);
        return file;
    }
    // Invalid UTF-8, invalid JSON and too deep a nesting are all parse errors.
    try {
        ordered_json document = parse_json_limited<ordered_json>(read.bytes);
        if (has_known_form(document)) {
            file.document = std::move(document);
            file.state = ConfigFile::State::Readable;
        }
    } catch (const nlohmann::json::exception&) {
    }
    // Also reached after a parse error, since the handler above swallows it; the raw bytes may
    // hold tokens.
    wipe(read.bytes);
    return file;
}

std::vector<ordered_json> take_entries(ordered_json& document) {
    std::vector<ordered_json> entries;
    if (!has_known_form(document)) {
        // Past this test, a document without "token" is sure to have an array under "subdomains",
        // so the indexing below neither inserts a member nor throws.
        return entries;
    }
    if (document.contains("token")) {
        entries.push_back(entry_from_older_form(document));
        return entries;
    }
    for (ordered_json& element : document["subdomains"]) {
        if (element.is_object()) {
            entries.push_back(std::move(element));
        }
    }
    return entries;
}

fs::path set_aside_unreadable(const fs::path& file, std::time_t now) {
    std::error_code error;
    // symlink_status does not follow links, so a link is refused even when it points to a regular
    // file. A failed query is not a regular file either and ends in the same exception.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "cannot move aside " + path_text(file) + ", not a regular file");
    }
    for (int attempt = 1; attempt <= MAX_SET_ASIDE_TRIES; ++attempt) {
        fs::path aside = set_aside_path(file, now, attempt);
        // A false result leads to the next name: first no suffix, then "-2", "-3" and so on, with
        // the same time stamp throughout.
        if (move_without_replacing(file, aside)) {
            return aside;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "cannot move aside " + path_text(file));
}

bool has_set_aside_files(const fs::path& file) {
    const std::string prefix = path_text(file.filename()) + SET_ASIDE_MARK;
    std::error_code error;
    // An error while opening or stepping through the directory ends the loop, and the answer is
    // then false.
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (path_text(it->path().filename()).rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace orvanta
