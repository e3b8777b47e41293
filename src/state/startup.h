// Start at login: whether the program is registered to start when the user logs in, and turning
// that on and off. Windows: the value "OrvantaSync" under HKCU\...\CurrentVersion\Run. Linux: an
// XDG autostart entry. The registration is the only state; nothing is cached.
#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

inline constexpr const char* RUN_KEY_NAME = "OrvantaSync";

class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the dashboard's switch is handed; tests give one in memory.
class StartupRegistration {
  public:
    virtual ~StartupRegistration() = default;

    // The dashboard switch's text: it names the platform's moment ("con Windows", or logging in
    // on Linux desktops).
    virtual const char* switch_text() const = 0;

    // True when the registration exists, whatever it holds. Never fails.
    virtual bool is_startup_enabled() const = 0;

    // True writes (or overwrites) the registration with the current launch command; false
    // deletes it, ignoring one that does not exist. Throws StartupError when the registration
    // cannot be written (or, on Windows, the Run key cannot be opened).
    virtual void set_startup_enabled(bool enabled) = 0;
};

// The registration of the platform the program was built for (startup_win.cpp,
// startup_xdg.cpp).
class PlatformStartupRegistration final : public StartupRegistration {
  public:
    const char* switch_text() const override;
    bool is_startup_enabled() const override;
    void set_startup_enabled(bool enabled) override;

    // The launch command: a double quote, the running executable's full path as the system
    // reports it, a double quote. Computed afresh at every call.
    static std::string _exe_command();
};

}  // namespace orvanta
