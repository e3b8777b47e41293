// Notices through the desktop's own notification service, so that they reach its history and
// follow its do-not-disturb: org.freedesktop.Notifications on Linux, whatever the tray. Windows
// has no such service for this program; its notices are the tray icon's Shell balloons.
#pragma once

#include <QString>
#include <memory>

namespace orvanta {

// The name the desktop shows for the program's notices.
inline constexpr const char* NOTICE_APP_NAME = "Orvanta sync";
// The desktop entry (orvanta-sync.desktop) and the hicolor icon it installs share this name.
inline constexpr const char* DESKTOP_ENTRY_NAME = "orvanta-sync";

struct DesktopNotice {
    enum class Urgency { low = 0, normal = 1 };
    QString title;
    QString text;  // plain text; escaped on the way for a service that reads markup
    Urgency urgency = Urgency::low;
};

class DesktopNotifier {
  public:
    // icon_path: the image a notice carries when no installed icon of the program's name exists.
    explicit DesktopNotifier(QString icon_path);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Hands the notice to the desktop's notification service. False when there is none (nothing
    // owns its bus name, or the platform has none): the caller shows the tray's balloon then.
    bool send(const DesktopNotice& notice);

  private:
    class Service;
    std::unique_ptr<Service> _service;
};

}  // namespace orvanta
