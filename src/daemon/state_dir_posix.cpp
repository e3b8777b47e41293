#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "daemon/state_dir.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or empty.
fs::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return {};
    return fs::path(value);
}

fs::path home_dir() {
    fs::path home = absolute_env("HOME");
    if (!home.empty()) return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? fs::path(entry->pw_dir) : fs::path("/");
}

void make_dir(const fs::path& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) == 0) {
        // The umask may have taken bits away, never added them; the mode is set exactly.
        ::chmod(dir.c_str(), mode);
        return;
    }
    if (errno == EEXIST) return;
    throw std::runtime_error("no se pudo crear la carpeta " + dir.string() + ": " +
                             std::strerror(errno));
}

// Changes the owner of `path` (never through a link) when it differs.
void give(const fs::path& path, uid_t uid, gid_t gid) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (info.st_uid != uid || info.st_gid != gid) ::lchown(path.c_str(), uid, gid);
}

}  // namespace

fs::path default_state_dir() {
    const char* systemd = std::getenv("STATE_DIRECTORY");
    if (systemd != nullptr && *systemd == '/') {
        const std::string first = std::string(systemd).substr(0, std::string(systemd).find(':'));
        return fs::path(first);
    }
    if (::geteuid() == 0) return "/var/lib/orvanta-sync";
    fs::path base = absolute_env("XDG_STATE_HOME");
    if (base.empty()) base = home_dir() / ".local" / "state";
    return base / "orvanta-sync";
}

void prepare_state_dir(const fs::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            throw std::runtime_error(dir.string() + " existe y no es una carpeta");
        }
        return;
    }
    // The parents as any folder (~/.local/state, /var/lib), the state folder itself private.
    std::error_code error;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), error);
    if (error) {
        throw std::runtime_error("no se pudo crear la carpeta " + dir.parent_path().string() +
                                 ": " + error.message());
    }
    make_dir(dir, 0700);
}

void hand_to_state_owner(const fs::path& dir) {
    struct stat info {};
    if (::geteuid() != 0 || ::stat(dir.c_str(), &info) != 0 || info.st_uid == 0) return;
    const fs::path list = dir / "config.json";
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path() != list) give(it->path(), info.st_uid, info.st_gid);
    }
    // The list last: once the service can read it, it can read every token it names.
    give(list, info.st_uid, info.st_gid);
}

}  // namespace orvanta
