// The desktop's notification service over the session bus (the freedesktop.org notification
// protocol), which every Linux desktop and stand-alone daemon (dunst, xfce4-notifyd, mako)
// serves.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QImage>
#include <QStandardPaths>
#include <QVariantMap>
#include <QtDebug>
#include <vector>

#include "app/desktop_notifier.h"
#include "app/icon_file.h"

namespace orvanta {

namespace {

const QString NOTIFICATIONS = QStringLiteral("org.freedesktop.Notifications");
const QString NOTIFICATIONS_PATH = QStringLiteral("/org/freedesktop/Notifications");
// Also the desktop's own expiry: the daemon, not the program, decides how long a notice stays.
constexpr int SERVER_DEFAULT_TIMEOUT = -1;
constexpr int IMAGE_SIDE = 64;

// The image-data hint: width, height, row stride, alpha, bits per sample, channels, RGBA bytes.
struct NoticeImage {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool has_alpha = true;
    int bits_per_sample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const NoticeImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowstride << image.has_alpha
             << image.bits_per_sample << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NoticeImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowstride >> image.has_alpha >>
        image.bits_per_sample >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

}  // namespace

}  // namespace orvanta

Q_DECLARE_METATYPE(orvanta::NoticeImage)

namespace orvanta {

namespace {

// The daemon finds the program's icon by name when the package installed it (it looks in the
// same XDG data directories, hicolor being every icon theme's fallback).
bool icon_installed() {
    const QString name = QLatin1String(DESKTOP_ENTRY_NAME);
    for (const char* size : {"48x48", "64x64", "32x32", "128x128", "256x256", "24x24", "16x16"}) {
        const QString file =
            QStringLiteral("icons/hicolor/%1/apps/%2.png").arg(QLatin1String(size), name);
        if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, file).isEmpty()) {
            return true;
        }
    }
    return false;
}

// The icon file's own image of that size when it has one, drawn for it, else its first image.
QImage source_image(const QString& icon_path) {
    for (const QImage& image : read_ico_images(icon_path)) {
        if (image.width() == IMAGE_SIDE && image.height() == IMAGE_SIDE) return image;
    }
    return first_icon_image(icon_path);
}

NoticeImage notice_image(const QString& icon_path) {
    QImage image = source_image(icon_path);
    if (image.isNull()) return {};
    if (image.width() > IMAGE_SIDE || image.height() > IMAGE_SIDE) {
        image = image.scaled(IMAGE_SIDE, IMAGE_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_RGBA8888);
    NoticeImage made;
    made.width = image.width();
    made.height = image.height();
    made.rowstride = static_cast<int>(image.bytesPerLine());
    made.data = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                           static_cast<qsizetype>(image.sizeInBytes()));
    return made;
}

// A service that reads markup would otherwise format, or drop, what a reply happens to hold.
// Only these three characters matter to such a service; the rest is shown as it is.
QString markup_escaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) {
            escaped += QLatin1String("&amp;");
        } else if (c == QLatin1Char('<')) {
            escaped += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            escaped += QLatin1String("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

class DesktopNotifier::Service : public QObject {
  public:
    explicit Service(QString icon_path)
        : _icon_path(std::move(icon_path)), _bus(QDBusConnection::sessionBus()) {
        qDBusRegisterMetaType<NoticeImage>();
    }

    bool send(const DesktopNotice& notice) {
        if (!_bus.isConnected()) return false;
        const QDBusReply<QString> owner = _bus.interface()->serviceOwner(NOTIFICATIONS);
        if (!owner.isValid() || owner.value().isEmpty()) return false;
        if (owner.value() == _answered_owner) {
            _notify(notice);
            return true;
        }
        // A new server (the first, or a daemon that restarted or was replaced): what it reads is
        // asked once, and notices wait for the answer rather than guess.
        _waiting.push_back(notice);
        if (owner.value() != _asked_owner) _ask_capabilities(owner.value());
        return true;
    }

  private:
    void _ask_capabilities(const QString& owner) {
        _asked_owner = owner;
        const QDBusMessage call = QDBusMessage::createMethodCall(
            owner, NOTIFICATIONS_PATH, NOTIFICATIONS, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, owner](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<QStringList> reply = *finished;
                    if (owner != _asked_owner) return;  // a later server is being asked
                    // A server that cannot say gets plain text, which every server shows.
                    _body_markup =
                        !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
                    _answered_owner = owner;
                    std::vector<DesktopNotice> waiting = std::move(_waiting);
                    _waiting.clear();
                    for (const DesktopNotice& notice : waiting) _notify(notice);
                });
    }

    void _notify(const DesktopNotice& notice) {
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QLatin1String(DESKTOP_ENTRY_NAME));
        hints.insert(QStringLiteral("urgency"),
                     QVariant::fromValue(static_cast<uchar>(notice.urgency)));
        QString app_icon;
        if (icon_installed()) {
            app_icon = QLatin1String(DESKTOP_ENTRY_NAME);
        } else if (const NoticeImage image = notice_image(_icon_path); image.width > 0) {
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
        }
        QDBusMessage call = QDBusMessage::createMethodCall(_answered_owner, NOTIFICATIONS_PATH,
                                                           NOTIFICATIONS, QStringLiteral("Notify"));
        call << QString::fromUtf8(NOTICE_APP_NAME) << uint(0) << app_icon << notice.title
             << (_body_markup ? markup_escaped(notice.text) : notice.text) << QStringList() << hints
             << SERVER_DEFAULT_TIMEOUT;
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    if (finished->isError()) {
                        qWarning("The notification service refused a notice: %s",
                                 qPrintable(finished->error().message()));
                    }
                });
    }

    QString _icon_path;
    QDBusConnection _bus;
    QString _asked_owner;     // the server whose capabilities were last asked for
    QString _answered_owner;  // the server they describe
    bool _body_markup = false;
    std::vector<DesktopNotice> _waiting;
};

DesktopNotifier::DesktopNotifier(QString icon_path)
    : _service(std::make_unique<Service>(std::move(icon_path))) {}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::send(const DesktopNotice& notice) {
    return _service->send(notice);
}

}  // namespace orvanta
