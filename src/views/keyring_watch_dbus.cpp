// The Secret Service watch: the owner of org.freedesktop.secrets on the session bus, and the
// signals a Secret Service sends when a collection is unlocked ("Locked" in PropertiesChanged;
// gnome-keyring also sends CollectionChanged). Nothing here calls the service: a watch that
// prompted or waited would defeat its purpose.
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "views/keyring_watch.h"

namespace orvanta {
namespace {

const QString SECRETS = QStringLiteral("org.freedesktop.secrets");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
const QString SERVICE = QStringLiteral("org.freedesktop.Secret.Service");
const QString COLLECTION = QStringLiteral("org.freedesktop.Secret.Collection");

class SecretServiceWatch final : public KeyringWatch {
    Q_OBJECT

  public:
    explicit SecretServiceWatch(QObject* parent)
        : KeyringWatch(parent),
          _owner(SECRETS, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange,
                 this) {
        connect(&_owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& new_owner) {
                    if (!new_owner.isEmpty()) emit changed();
                });
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        // An empty path matches every object: collections have paths of their own.
        bus.connect(SECRETS, QString(), PROPERTIES, QStringLiteral("PropertiesChanged"), this,
                    SLOT(_properties_changed(QString, QVariantMap, QStringList)));
        bus.connect(SECRETS, QString(), SERVICE, QStringLiteral("CollectionChanged"), this,
                    SLOT(_collection_changed()));
        bus.connect(SECRETS, QString(), SERVICE, QStringLiteral("CollectionCreated"), this,
                    SLOT(_collection_changed()));
    }

  private slots:
    void _properties_changed(const QString& interface, const QVariantMap& changed_properties,
                             const QStringList& invalidated) {
        if (interface != COLLECTION) return;
        if (changed_properties.contains(QStringLiteral("Locked")) ||
            invalidated.contains(QStringLiteral("Locked"))) {
            emit changed();
        }
    }

    void _collection_changed() { emit changed(); }

  private:
    QDBusServiceWatcher _owner;
};

}  // namespace

KeyringWatch* make_keyring_watch(QObject* parent) {
    return new SecretServiceWatch(parent);
}

}  // namespace orvanta

#include "keyring_watch_dbus.moc"
