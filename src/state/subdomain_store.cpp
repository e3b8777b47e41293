// Only the standard library and nlohmann here: this file is also cross-built for Windows. What
// differs between platforms (where the directory is, how a private file is created) sits in the
// small helpers at the top.
#include "state/subdomain_store.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "state/token_vault.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvanta {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Platform helpers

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

std::optional<fs::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return fs::path(value);
}

fs::path config_base_dir() {
    if (auto appdata = env_path("APPDATA")) {
        return *appdata;
    }
    if (auto xdg = env_path("XDG_CONFIG_HOME")) {
        return *xdg;
    }
    return env_path("HOME").value_or(fs::path{}) / ".config";
}
#endif

std::string display(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string failure(const std::string& what, const fs::path& path, int error_number) {
    return what + " " + display(path) + ": " + std::generic_category().message(error_number);
}

#ifdef _WIN32
int open_new_private(const fs::path& path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
int write_some(int fd, const char* data, std::size_t size) {
    constexpr std::size_t CHUNK = 1 << 20;
    return _write(fd, data, static_cast<unsigned int>(size < CHUNK ? size : CHUNK));
}
int flush_to_disk(int fd) {
    return _commit(fd);
}
int close_file(int fd) {
    return _close(fd);
}
#else
int open_new_private(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
int write_some(int fd, const char* data, std::size_t size) {
    return static_cast<int>(::write(fd, data, size));
}
int flush_to_disk(int fd) {
    return ::fsync(fd);
}
int close_file(int fd) {
    return ::close(fd);
}
#endif

// Creates `path` (which must not exist) readable by the owner only and writes `bytes` to disk.
void write_new_private_file(const fs::path& path, const std::string& bytes) {
    const int fd = open_new_private(path);
    if (fd < 0) {
        throw SaveError(failure("cannot create", path, errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int written = write_some(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int error_number = written < 0 ? errno : EIO;
            close_file(fd);
            throw SaveError(failure("cannot write", path, error_number));
        }
        done += static_cast<std::size_t>(written);
    }
    if (flush_to_disk(fd) != 0) {
        const int error_number = errno;
        close_file(fd);
        throw SaveError(failure("cannot write", path, error_number));
    }
    if (close_file(fd) != 0) {
        throw SaveError(failure("cannot write", path, errno));
    }
}

// ---------------------------------------------------------------------------------------------
// Small shared pieces

// Overwrites a plaintext copy before its memory is given back.
void wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = '\0';
    }
    text.clear();
}

void wipe_if_text(ordered_json& value) {
    if (value.is_string()) {
        wipe(value.get_ref<std::string&>());
    }
}

// {"vault": KIND, HANDLE_KEY: "…"} of this vault.
bool is_sealed_by(const ordered_json& token, const TokenVault& vault) {
    if (!token.is_object()) {
        return false;
    }
    const auto kind = token.find("vault");
    const auto handle = token.find(vault.handle_key());
    return kind != token.end() && kind->is_string() && kind->get<std::string>() == vault.kind() &&
           handle != token.end() && handle->is_string();
}

std::string handle_of(const ordered_json& token, const TokenVault& vault) {
    return token.at(vault.handle_key()).get<std::string>();
}

ordered_json sealed_form(const std::string& handle, const TokenVault& vault) {
    ordered_json form = ordered_json::object();
    form["vault"] = vault.kind();
    form[vault.handle_key()] = handle;
    return form;
}

// ---------------------------------------------------------------------------------------------
// Reading

// A read error (the path is a directory, the disk fails) may surface as an exception from the
// stream buffer even though the stream was not asked for exceptions.
std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content;
    try {
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        wipe(content);
        return std::nullopt;
    }
    if (in.bad()) {
        wipe(content);
        return std::nullopt;
    }
    return content;
}

// The parser would skip a byte-order mark silently; the file format does not allow one.
bool starts_with_bom(const std::string& text) {
    return text.rfind("\xEF\xBB\xBF", 0) == 0;
}

// The parser rejects invalid UTF-8 and invalid JSON alike; both read as no file at all.
std::optional<ordered_json> read_document(const fs::path& path) {
    std::optional<std::string> text = read_whole_file(path);
    if (!text) {
        return std::nullopt;
    }
    std::optional<ordered_json> document;
    if (!starts_with_bom(*text)) {
        ordered_json parsed = ordered_json::parse(*text, nullptr, false);
        if (!parsed.is_discarded()) {
            document = std::move(parsed);
        }
    }
    wipe(*text);
    return document;
}

ordered_json member_or_empty_text(const ordered_json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? ordered_json("") : *found;
}

// The older single-subdomain form becomes one entry shaped like a created one; whatever else
// the old object held (its "enabled" included) is not carried over.
ordered_json entry_from_older_form(const ordered_json& top) {
    ordered_json entry = ordered_json::object();
    entry["name"] = member_or_empty_text(top, "name");
    entry["fqdn"] = member_or_empty_text(top, "fqdn");
    entry["token"] = top.at("token");
    entry["enabled"] = true;
    return entry;
}

// The entries of a document, each as the members it is carried with. Elements of "subdomains"
// that are not objects cannot describe a subdomain and are left out.
std::vector<ordered_json> entries_of(const ordered_json& top) {
    std::vector<ordered_json> entries;
    if (!top.is_object()) {
        return entries;
    }
    if (top.contains("token")) {
        entries.push_back(entry_from_older_form(top));
        return entries;
    }
    const auto list = top.find("subdomains");
    if (list == top.end() || !list->is_array()) {
        return entries;
    }
    for (const ordered_json& element : *list) {
        if (element.is_object()) {
            entries.push_back(element);
        }
    }
    return entries;
}

// One token per entry: a plain text token as it is, a sealed one recovered through a single
// vault call for all of them, anything else nullopt.
std::vector<std::optional<std::string>> recover_tokens(const std::vector<ordered_json>& entries,
                                                       TokenVault& vault) {
    std::vector<std::optional<std::string>> tokens(entries.size());
    std::vector<std::string> handles;
    std::vector<std::size_t> sealed_at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto token = entries[i].find("token");
        if (token == entries[i].end()) {
            continue;
        }
        if (token->is_string()) {
            tokens[i] = token->get<std::string>();
        } else if (is_sealed_by(*token, vault)) {
            handles.push_back(handle_of(*token, vault));
            sealed_at.push_back(i);
        }
    }
    if (handles.empty()) {
        return tokens;
    }
    std::vector<std::optional<std::string>> recovered = vault.unseal(handles);
    for (std::size_t k = 0; k < sealed_at.size() && k < recovered.size(); ++k) {
        tokens[sealed_at[k]] = std::move(recovered[k]);
    }
    for (auto& leftover : recovered) {
        if (leftover) {
            wipe(*leftover);
        }
    }
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// Writing

// Turns plain tokens into sealed forms. A token that the file being replaced already keeps
// sealed gets that same form back, so saving a list again does not add a keyring item for an
// entry created earlier in this run.
class TokenSealer {
  public:
    TokenSealer(const ConfigLocation& where, TokenVault& vault) : _where(where), _vault(vault) {}
    TokenSealer(const TokenSealer&) = delete;
    TokenSealer& operator=(const TokenSealer&) = delete;
    ~TokenSealer() {
        for (auto& known : _known) {
            wipe(known.first);
        }
    }

    ordered_json seal(const std::string& token, const std::string& label) {
        _learn_existing();
        for (const auto& known : _known) {
            if (known.first == token) {
                return known.second;
            }
        }
        try {
            ordered_json form = sealed_form(_vault.seal(token, label), _vault);
            _known.emplace_back(token, form);
            return form;
        } catch (const VaultError& error) {
            throw SaveError(std::string("cannot protect the token of ") + label + ": " +
                            error.what());
        }
    }

  private:
    void _learn_existing() {
        if (_learned) {
            return;
        }
        _learned = true;
        const std::optional<ordered_json> document = read_document(_where.path);
        if (!document) {
            return;
        }
        const std::vector<ordered_json> entries = entries_of(*document);
        std::vector<std::optional<std::string>> tokens = recover_tokens(entries, _vault);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!tokens[i]) {
                continue;
            }
            const auto stored = entries[i].find("token");
            if (stored != entries[i].end() && is_sealed_by(*stored, _vault)) {
                _known.emplace_back(*tokens[i], *stored);
            }
            wipe(*tokens[i]);
        }
    }

    const ConfigLocation& _where;
    TokenVault& _vault;
    bool _learned = false;
    std::vector<std::pair<std::string, ordered_json>> _known;
};

// The entry as the file keeps it. An entry whose token could not be recovered, or is already
// sealed by this vault, is written exactly as it was read: rewriting it would destroy a token
// that may well be recoverable later (another session, an unlocked keyring).
ordered_json stored_entry(const SubdomainEntry& entry, TokenSealer& sealer,
                          const TokenVault& vault) {
    ordered_json stored = entry.members();
    if (!entry.token_recovered()) {
        return stored;
    }
    ordered_json& token = stored["token"];
    if (is_sealed_by(token, vault)) {
        return stored;
    }
    wipe_if_text(token);
    token = sealer.seal(entry.token(), entry.fqdn());
    return stored;
}

std::vector<std::string> handles_in(const ordered_json& entries, const TokenVault& vault) {
    std::vector<std::string> handles;
    for (const ordered_json& entry : entries) {
        const auto token = entry.find("token");
        if (token != entry.end() && is_sealed_by(*token, vault)) {
            handles.push_back(handle_of(*token, vault));
        }
    }
    return handles;
}

std::string render(const ordered_json& document) {
    std::string text;
    try {
        text = document.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::exception& error) {
        throw SaveError(std::string("cannot write the list: ") + error.what());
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

void ensure_directory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw SaveError("cannot create " + display(dir) + ": " + error.message());
    }
}

// The new content goes to a file beside the old one, which is then renamed over it: a save cut
// short leaves the previous list in place instead of a truncated file.
void replace_file(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    temporary += ".tmp";
    std::error_code ignored;
    fs::remove(temporary, ignored);  // left behind by a save that was cut short
    try {
        write_new_private_file(temporary, text);
    } catch (...) {
        fs::remove(temporary, ignored);
        throw;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, ignored);
        throw SaveError("cannot replace " + display(path) + ": " + error.message());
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

SubdomainList load_config(const ConfigLocation& where, TokenVault& vault) {
    try {
        const std::optional<ordered_json> document = read_document(where.path);
        if (!document) {
            return {};
        }
        std::vector<ordered_json> entries = entries_of(*document);
        std::vector<std::optional<std::string>> tokens = recover_tokens(entries, vault);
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

void save_config(const SubdomainList& list, const ConfigLocation& where, TokenVault& vault) {
    ensure_directory(where.dir);
    ordered_json entries = ordered_json::array();
    {
        TokenSealer sealer(where, vault);
        for (const SubdomainEntry& entry : list) {
            entries.push_back(stored_entry(entry, sealer, vault));
        }
    }
    const std::vector<std::string> referenced = handles_in(entries, vault);
    ordered_json document = ordered_json::object();
    document["subdomains"] = std::move(entries);
    replace_file(where.path, render(document));
    vault.forget_all_except(referenced);
}

void clear_config(const ConfigLocation& where, TokenVault& vault) {
    std::error_code ignored;
    fs::remove(where.path, ignored);
    try {
        vault.forget_all_except({});
    } catch (...) {
        // Clearing never fails; a vault that breaks its promise not to throw changes nothing.
    }
}

SubdomainList load_config() {
    const ConfigLocation& where = config_location();
    const std::unique_ptr<TokenVault> vault = make_platform_vault(display(where.path));
    return load_config(where, *vault);
}

void save_config(const SubdomainList& list) {
    const ConfigLocation& where = config_location();
    const std::unique_ptr<TokenVault> vault = make_platform_vault(display(where.path));
    save_config(list, where, *vault);
}

void clear_config() {
    const ConfigLocation& where = config_location();
    const std::unique_ptr<TokenVault> vault = make_platform_vault(display(where.path));
    clear_config(where, *vault);
}

}  // namespace orvanta
