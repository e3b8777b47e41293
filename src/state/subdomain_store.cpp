// Only the standard library and nlohmann here: this file is also cross-built for Windows. Where
// the directory is differs between platforms (the helpers at the top); how files are read and
// replaced is private_file.h's.
#include "state/subdomain_store.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "state/config_file.h"
#include "state/private_file.h"
#include "state/sealed_tokens.h"
#include "state/token_vault.h"
#include "state/wipe.h"
#ifndef _WIN32
#include "state/xdg_config_home.h"
#endif

namespace orvanta {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Where the file is

#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";

// _wgetenv, so that a user name outside the ANSI code page still gives the right path.
std::optional<fs::path> env_path(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
    return fs::path(value);
}

fs::path config_base_dir() {
    if (auto appdata = env_path(L"APPDATA")) {
        return *appdata;
    }
    return env_path(L"USERPROFILE").value_or(fs::path{});
}
#else
constexpr std::string_view LINE_END = "\n";

fs::path config_base_dir() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata != nullptr && *appdata != '\0') {
        return fs::path(appdata);
    }
    return xdg_config_home();
}
#endif

// ---------------------------------------------------------------------------------------------
// Writing

std::string render(const ordered_json& document) {
    std::string text;
    try {
        text = document.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::exception& error) {
        throw SaveError(std::string("la lista tiene textos que no se pueden guardar (") +
                        error.what() + ")");
    }
    if (LINE_END == "\n") {
        return text;
    }
    std::string converted;
    converted.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') {
            converted += LINE_END;
        } else {
            converted += c;
        }
    }
    return converted;
}

// What the user reads after "No se pudo guardar la configuración: ": what went wrong and where,
// in words that say what to do.
std::string failure_text(const std::error_code& code, const fs::path& dir,
                         const std::string& what) {
    const std::error_condition condition = code.default_error_condition();
    if (condition == std::errc::permission_denied ||
        condition == std::errc::operation_not_permitted ||
        condition == std::errc::read_only_file_system) {
        return "no se puede escribir en la carpeta " + path_text(dir) +
               ". Comprueba que tu usuario tiene permiso para escribir en ella";
    }
    if (condition == std::errc::no_space_on_device) {
        return "no queda espacio en el disco de la carpeta " + path_text(dir);
    }
    return what;
}

[[noreturn]] void fail_save(const std::system_error& error, const fs::path& dir) {
    throw SaveError(failure_text(error.code(), dir, error.what()));
}

void ensure_directory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw SaveError(failure_text(
            error, dir.parent_path(),
            "no se pudo crear la carpeta " + path_text(dir) + " (" + error.message() + ")"));
    }
}

// The file that a save replaces: the configuration file, or where it leads when it is a link.
fs::path file_to_replace(const fs::path& path) {
    try {
        return link_target(path);
    } catch (const std::system_error& error) {
        fail_save(error, path.parent_path());
    }
}

// A file that could not be read may still hold what the user had; it is kept under a name of
// its own instead of being replaced. Anything but a regular file (a directory, a FIFO, a device)
// is left where it is, and the save then fails: the store moves and replaces only files.
void keep_unreadable(const fs::path& file) {
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(file, ignored))) {
        return;
    }
    try {
        set_aside_unreadable(file, std::time(nullptr));
    } catch (const std::system_error& error) {
        fail_save(error, file.parent_path());
    }
}

// The new content goes to a file beside the old one, which is then renamed over it: a save cut
// short leaves the previous list in place instead of a truncated file.
void replace_file(const fs::path& file, const std::string& text) {
    try {
        write_file_atomically(file, text);
    } catch (const std::system_error& error) {
        fail_save(error, file.parent_path());
    }
}

}  // namespace

const ConfigLocation& config_location() {
    static const ConfigLocation location = [] {
        ConfigLocation where;
        where.dir = config_base_dir() / "orvanta";
        where.path = where.dir / "config.json";
        return where;
    }();
    return location;
}

namespace {

// The list of the file, its sealed tokens recovered through `vault` (left for later without one).
SubdomainList read_list(const ConfigLocation& where, TokenVault* vault) {
    try {
        ConfigFile file = read_config_file(where.path);
        if (file.state != ConfigFile::State::Readable) {
            return {};
        }
        std::vector<ordered_json> entries = take_entries(file.document);
        std::vector<std::optional<std::string>> tokens =
            recover_tokens(entries, vault, Unlock::ask);
        SubdomainList list;
        list.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            list.push_back(SubdomainEntry::from_file(std::move(entries[i]), tokens[i]));
            if (tokens[i]) {
                wipe(*tokens[i]);
            }
        }
        return list;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::string keyring_label(const std::string& fqdn) {
    return "Orvanta sync: token de " + fqdn;
}

std::string vault_scope(const ConfigLocation& where) {
    std::error_code ignored;
    const fs::path canonical = fs::weakly_canonical(where.path, ignored);
    return path_text(canonical.empty() ? where.path : canonical);
}

SubdomainList load_config(const ConfigLocation& where, TokenVault& vault) {
    return read_list(where, &vault);
}

SubdomainList load_config_without_vault(const ConfigLocation& where) {
    return read_list(where, nullptr);
}

std::vector<std::optional<std::string>> recover_sealed_tokens(
    const std::vector<ordered_json>& stored, TokenVault& vault, Unlock unlock) {
    std::vector<ordered_json> entries;
    entries.reserve(stored.size());
    for (const ordered_json& token : stored) {
        ordered_json entry = ordered_json::object();
        // Only sealed forms: a plain text would be "recovered" as itself.
        entry["token"] = token.is_object() ? token : ordered_json();
        entries.push_back(std::move(entry));
    }
    return recover_tokens(entries, &vault, unlock);
}

void save_config(const SubdomainList& list, const ConfigLocation& where, TokenVault& vault) {
    ensure_directory(where.dir);
    const fs::path file = file_to_replace(where.path);
    ConfigFile existing = read_config_file(file);
    ordered_json entries = stored_entries(list, existing, vault);
    const std::vector<std::string> referenced = handles_in(entries, vault);
    ordered_json document = ordered_json::object();
    document["subdomains"] = std::move(entries);
    const std::string text = render(document);
    if (existing.state == ConfigFile::State::Unreadable) {
        keep_unreadable(file);
    }
    replace_file(file, text);
    // A file set aside may refer to secrets that no readable file names; while one is there,
    // nothing is forgotten, so that putting it back (once mended) loses no token.
    if (!has_set_aside_files(file)) {
        vault.forget_all_except(referenced);
    }
}

// A configuration file that is a link stays one: what it leads to is deleted. The secrets that
// a file set aside may name stay, as saves keep them: the user may still mend that file.
void clear_config(const ConfigLocation& where, TokenVault& vault) {
    std::error_code ignored;
    fs::path file = where.path;
    try {
        file = link_target(where.path);
    } catch (const std::system_error&) {
    }
    std::vector<std::string> named;
    try {
        ConfigFile current = read_config_file(file);
        if (current.state == ConfigFile::State::Readable) {
            ordered_json entries = ordered_json(take_entries(current.document));
            named = handles_in(entries, vault);
        }
    } catch (const std::exception&) {
    }
    const bool set_aside = has_set_aside_files(file);
    fs::remove(file, ignored);
    try {
        // By handle first: an item found by its id alone lies outside this file's scope.
        vault.forget(named);
        if (!set_aside) {
            vault.forget_all_except({});
        }
    } catch (...) {
        // Clearing never fails; a vault that breaks its promise not to throw changes nothing.
    }
}

namespace {

std::unique_ptr<TokenVault> platform_vault() {
    return make_platform_vault(vault_scope(config_location()));
}

}  // namespace

SubdomainList load_config() {
    return load_config(config_location(), *platform_vault());
}

SubdomainList load_config_without_vault() {
    return load_config_without_vault(config_location());
}

std::vector<std::optional<std::string>> recover_sealed_tokens(
    const std::vector<nlohmann::ordered_json>& stored, Unlock unlock) {
    return recover_sealed_tokens(stored, *platform_vault(), unlock);
}

void save_config(const SubdomainList& list) {
    save_config(list, config_location(), *platform_vault());
}

void clear_config() {
    clear_config(config_location(), *platform_vault());
}

}  // namespace orvanta
