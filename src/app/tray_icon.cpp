/*
 * Shows the program's icon in the system tray and turns clicks and menu choices into "open" and
 * "quit" on a shared command queue, so nothing here touches the window. The menu and the image are
 * made once, while the tray icon itself is replaced when the tray's watcher gets a new owner: the
 * watch starts a timer, and its timeout rebuilds the icon. After stop() no rebuild takes place.
 */
#include "app/tray_icon.h"

#include <QAction>
#include <QImage>
#include <QPixmap>

#include "app/icon_file.h"
#include "views/theme.h"

namespace orvanta {

QIcon TrayIcon::tray_image(const QString& icon_path) {
    const QImage image = first_icon_image(icon_path);
    if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
    QImage square(64, 64, QImage::Format_RGB32);
    square.fill(theme_colours().primary);
    return QIcon(QPixmap::fromImage(square));
}

TrayIcon::TrayIcon(const QString& icon_path, std::shared_ptr<CommandQueue> commands,
                   QObject* parent)
    : QObject(parent),
      _commands(std::move(commands)),
      _image(tray_image(icon_path)),
      _host_watch(this, [this] { _remake_timer.start(); }) {
    _menu.setObjectName(QLatin1String(TRAY_NAME));
    apply_theme_sheet(&_menu);
    QAction* open = _menu.addAction(QStringLiteral("Abrir Orvanta"));
    open->setObjectName(QStringLiteral("tray_open"));
    _menu.setDefaultAction(open);
    QAction* quit = _menu.addAction(QStringLiteral("Salir"));
    quit->setObjectName(QStringLiteral("tray_quit"));
    connect(open, &QAction::triggered, this, [this] { _commands->put("open"); });
    connect(quit, &QAction::triggered, this, [this] { _commands->put("quit"); });

    // Starting a running timer restarts its countdown, so several owner changes in quick
    // succession end in one rebuild.
    _remake_timer.setSingleShot(true);
    _remake_timer.setInterval(TRAY_REMAKE_DELAY_MS);
    connect(&_remake_timer, &QTimer::timeout, this, &TrayIcon::_remake_icon);
    _make_icon();
}

TrayIcon::~TrayIcon() {
    stop();
}

void TrayIcon::_make_icon() {
    _icon = std::make_unique<QSystemTrayIcon>();
    _icon->setObjectName(QLatin1String(TRAY_NAME));
    _icon->setIcon(_image);
    _icon->setToolTip(QString::fromUtf8(TRAY_TOOLTIP));
    // The icon does not take ownership of the menu, so the same menu serves each icon made here.
    _icon->setContextMenu(&_menu);
    connect(_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    _commands->put("open");
                }
            });
    _icon->show();
}

void TrayIcon::_remake_icon() {
    // Making an icon also shows it, which would undo the hide() in stop().
    if (_stopped) return;
    // A new QSystemTrayIcon is a new StatusNotifierItem, which Qt registers afresh; the old one
    // leaves the bus as it goes.
    _icon.reset();
    _make_icon();
}

bool TrayIcon::show_balloon(const QString& title, const QString& text) {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
        return false;
    }
    _icon->showMessage(title, text, _icon->icon());
    return true;
}

// May be called more than once: the destructor calls it again.
void TrayIcon::stop() {
    _stopped = true;
    _remake_timer.stop();
    _icon->hide();
}

}  // namespace orvanta
