// The icon in the system tray while the window is hidden: its image, tooltip and two-item menu.
// Menu choices (and a click on the icon itself, which opens) only put a command on the queue;
// the main window carries them out when it polls.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "app/command_queue.h"
#include "app/tray_host_watch.h"

namespace orvanta {

inline constexpr const char* TRAY_NAME = "orvanta-sync";
inline constexpr const char* TRAY_TOOLTIP = "Orvanta — sincronizando";
// A StatusNotifierItem watcher that has just taken its bus name may not answer yet: the icon
// is made again this long after it did.
inline constexpr int TRAY_REMAKE_DELAY_MS = 1000;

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
    // The current icon: a new one after the tray's watcher restarted.
    QSystemTrayIcon* icon() { return _icon.get(); }

  private:
    void _make_icon();
    void _remake_icon();

    std::shared_ptr<CommandQueue> _commands;
    QMenu _menu;
    QIcon _image;
    std::unique_ptr<QSystemTrayIcon> _icon;
    bool _stopped = false;
    // Qt registers its icon with a restarted watcher at once, and a watcher that is not ready
    // refuses it for good: the icon would be gone although the window hides to it.
    QTimer _remake_timer;
    TrayHostWatch _host_watch;
};

}  // namespace orvanta
