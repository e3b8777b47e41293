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
    : QObject(parent), _commands(std::move(commands)) {
    _menu.setObjectName(QLatin1String(TRAY_NAME));
    apply_theme_sheet(&_menu);
    QAction* open = _menu.addAction(QStringLiteral("Abrir Orvanta"));
    open->setObjectName(QStringLiteral("tray_open"));
    _menu.setDefaultAction(open);
    QAction* quit = _menu.addAction(QStringLiteral("Salir"));
    quit->setObjectName(QStringLiteral("tray_quit"));
    connect(open, &QAction::triggered, this, [this] { _commands->put("open"); });
    connect(quit, &QAction::triggered, this, [this] { _commands->put("quit"); });

    _icon.setObjectName(QLatin1String(TRAY_NAME));
    _icon.setIcon(tray_image(icon_path));
    _icon.setToolTip(QString::fromUtf8(TRAY_TOOLTIP));
    _icon.setContextMenu(&_menu);
    connect(&_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    _commands->put("open");
                }
            });
    _icon.show();
}

TrayIcon::~TrayIcon() {
    stop();
}

bool TrayIcon::show_balloon(const QString& title, const QString& text) {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
        return false;
    }
    _icon.showMessage(title, text, _icon.icon());
    return true;
}

void TrayIcon::stop() {
    _icon.hide();
}

}  // namespace orvanta
