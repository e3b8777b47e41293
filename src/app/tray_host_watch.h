// Tells when the desktop's StatusNotifierItem watcher (org.kde.StatusNotifierWatcher: the tray
// of KDE, xfce4-panel, gtk-sni-tray…) gets a new owner, as when the panel restarts. Linux only;
// elsewhere it never calls.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace orvanta {

class TrayHostWatch {
  public:
    // `on_new_watcher` runs on the calling (UI) thread, with `context`'s lifetime.
    TrayHostWatch(QObject* context, std::function<void()> on_new_watcher);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  private:
    std::unique_ptr<QObject> _watcher;
};

}  // namespace orvanta
