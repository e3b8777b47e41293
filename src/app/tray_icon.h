// The icon in the system tray while the window is hidden: its image, tooltip and two-item menu.
// Menu choices (and a click on the icon itself, which opens) only put a command on the queue;
// the main window carries them out when it polls.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/command_queue.h"

namespace orvanta {

inline constexpr const char* TRAY_NAME = "orvanta-sync";
inline constexpr const char* TRAY_TOOLTIP = "Orvanta — sincronizando";

class TrayIcon : public QObject {
    Q_OBJECT

  public:
    TrayIcon(const QString& icon_path, std::shared_ptr<CommandQueue> commands,
             QObject* parent = nullptr);
    ~TrayIcon() override;

    // The image of icon_path, or a 64 × 64 square of the primary colour when it cannot be read.
    static QIcon tray_image(const QString& icon_path);

    // False when the platform cannot show notifications (no tray, or no balloons).
    bool show_balloon(const QString& title, const QString& text);
    // Takes the icon out of the tray.
    void stop();

    QMenu* menu() { return &_menu; }
    QSystemTrayIcon* icon() { return &_icon; }

  private:
    std::shared_ptr<CommandQueue> _commands;
    QMenu _menu;
    QSystemTrayIcon _icon;
};

}  // namespace orvanta
