/*
 * Listens on the session bus for owner changes of one service name and passes on those that bring
 * a new owner, until this object or `context` is destroyed.
 */
#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include "app/tray_host_watch.h"

namespace orvanta {

TrayHostWatch::TrayHostWatch(QObject* context, std::function<void()> on_new_watcher) {
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange);
    _watcher.reset(watcher);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, context,
                     [on_new_watcher = std::move(on_new_watcher)](const QString&, const QString&,
                                                                  const QString& new_owner) {
                         // An empty new owner means the service has left the bus, so there is
                         // nothing to register with yet.
                         if (!new_owner.isEmpty()) on_new_watcher();
                     });
}

TrayHostWatch::~TrayHostWatch() = default;

}  // namespace orvanta
