// Start at login on freedesktop systems: an autostart entry,
// $XDG_CONFIG_HOME/autostart/orvanta-sync.desktop (default ~/.config/autostart). The entry's
// existence is the whole state, as the Run value is on Windows.
#include <filesystem>
#include <system_error>

#include "state/private_file.h"
#include "state/startup.h"
#include "state/xdg_config_home.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
    return xdg_config_home() / "autostart" / "orvanta-sync.desktop";
}

std::string executable_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// The Exec value is read in two steps, so it is written in two: as one quoted argument of the
// command line (a backslash before ", `, $ and \, and %% for a literal %, which would otherwise
// start a field code), and that line as a desktop-entry string (\\, \n, \t and \r for a
// backslash, a line feed, a tab and a carriage return, which would otherwise end or change the
// line).
std::string quoted_exec_argument(const std::string& path) {
    std::string argument = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            argument += '\\';
        } else if (c == '%') {
            argument += '%';
        }
        argument += c;
    }
    argument += '"';
    return argument;
}

std::string as_desktop_entry_string(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// GLib (GNOME, and every desktop that starts autostart entries through it) looks for the
// entry's program before it reads the field codes, so it would look for a path holding % under
// its %% spelling and refuse the entry. Such a path is handed to a shell as its first argument
// instead, which the rules and GLib both read as the path with its %.
std::string exec_value(const std::string& path) {
    std::string program = quoted_exec_argument(path);
    if (path.find('%') == std::string::npos) return program;
    return "/bin/sh -c " + quoted_exec_argument("exec \"$0\"") + " " + program;
}

std::string entry_text(const std::string& path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanta sync\n"
           "Comment=Mantiene actualizados tus subdominios de Orvanta\n"
           "Exec=" +
           as_desktop_entry_string(exec_value(path)) +
           "\n"
           "Icon=orvanta-sync\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void write_entry(const fs::path& target, const std::string& text) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        throw StartupError("No se pudo crear " + path_text(target.parent_path()) + ": " +
                           error.message());
    }
    try {
        write_file_atomically(target, text);
    } catch (const std::system_error& failure) {
        throw StartupError("No se pudo escribir " + path_text(target) + ": " + failure.what());
    }
}

}  // namespace

std::string PlatformStartupRegistration::_exe_command() {
    return "\"" + executable_path() + "\"";
}

bool PlatformStartupRegistration::is_startup_enabled() const {
    std::error_code error;
    return fs::exists(autostart_entry_path(), error);
}

void PlatformStartupRegistration::set_startup_enabled(bool enabled) {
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

const char* PlatformStartupRegistration::switch_text() const {
    return "Iniciar automáticamente al iniciar sesión";
}

}  // namespace orvanta
