// Start at login on freedesktop systems: an autostart entry,
// $XDG_CONFIG_HOME/autostart/orvanta-sync.desktop (default ~/.config/autostart). The entry's
// existence is the whole state, as the Run value is on Windows.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "state/startup.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (config_home != nullptr && *config_home == '/') {
        base = config_home;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr ? home : "") / ".config";
    }
    return base / "autostart" / "orvanta-sync.desktop";
}

std::string executable_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// Inside a quoted argument of Exec, ", `, $ and \ are escaped with a backslash; the desktop-entry
// string rules then double every backslash.
std::string quoted_exec_argument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\\') {
            quoted += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string entry_text(const std::string& path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanta sync\n"
           "Comment=Mantiene actualizados tus subdominios de Orvanta\n"
           "Exec=" +
           quoted_exec_argument(path) +
           "\n"
           "Icon=orvanta-sync\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void write_entry(const fs::path& target, const std::string& text) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        throw StartupError("No se pudo crear " + target.parent_path().string() + ": " +
                           error.message());
    }
    const fs::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            throw StartupError("No se pudo escribir " + target.string());
        }
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw StartupError("No se pudo escribir " + target.string() + ": " + error.message());
    }
}

}  // namespace

std::string StartupRegistration::_exe_command() {
    return "\"" + executable_path() + "\"";
}

bool StartupRegistration::is_startup_enabled() {
    std::error_code error;
    return fs::exists(autostart_entry_path(), error);
}

void StartupRegistration::set_startup_enabled(bool enabled) {
    const fs::path entry = autostart_entry_path();
    if (enabled) {
        const std::string path = executable_path();
        if (path.empty()) throw StartupError("No se pudo saber la ruta del programa");
        write_entry(entry, entry_text(path));
    } else {
        std::error_code ignored;
        fs::remove(entry, ignored);
    }
}

}  // namespace orvanta
